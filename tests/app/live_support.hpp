// Helpers for tests that run a real login shell on a real pty through the core.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "control/control_methods.hpp"
#include "model/app_model.hpp"
#include "pane/kel_engine.hpp"
#include "pane/panel_session.hpp"
#include "pane/workspace_bridge.hpp"
#include "platform/app_build.hpp"

namespace orvanel::testing {

// One model for the whole program, with a quiet home so every shell starts the same way.
class LiveEnvironment {
 public:
  static LiveEnvironment& get() {
    static LiveEnvironment* env = new LiveEnvironment();
    return *env;
  }
  AppModel& model() { return *model_; }
  SurfaceRegistry& surfaces() { return surfaces_; }
  QString home() const { return home_.path(); }

 private:
  LiveEnvironment() {
    // This environment is never destroyed, and neither would its home be: every run of every live
    // test would leave one in the temporary folder. It goes when the program ends, not when a
    // forked child exits.
    static const std::string* home = new std::string(QFile::encodeName(home_.path()).toStdString());
    static const pid_t owner = ::getpid();
    std::atexit([] {
      std::error_code ignored;
      if (::getpid() == owner) std::filesystem::remove_all(*home, ignored);
    });
    qputenv("HOME", QFile::encodeName(home_.path()));
    // The control socket goes into the quiet home too.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path() + QStringLiteral("/.local/share")));
    qputenv("SHELL", "/bin/bash");
    QFile profile(home_.path() + QStringLiteral("/.bash_profile"));
    profile.open(QIODevice::WriteOnly);
    profile.write("PS1='$ '\nunset PROMPT_COMMAND\nHISTFILE=/dev/null\n");
    profile.close();
    QFile rc(home_.path() + QStringLiteral("/.bashrc"));
    rc.open(QIODevice::WriteOnly);
    rc.write("PS1='$ '\nunset PROMPT_COMMAND\n");
    rc.close();
    prepareProcessEnvironment(QStringLiteral(ORVANEL_BINARY_DIR), QStringLiteral("0.0.1"));
    settings_ = std::make_unique<QSettings>(home_.path() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    settings_->setValue(QStringLiteral("fontFamily"), QStringLiteral("DejaVu Sans Mono"));
    model_ = std::make_unique<AppModel>(*settings_, surfaces_);
    connectPanesToModel(*model_);
    startControlServer(*model_, surfaces_);
  }
  QTemporaryDir home_;
  std::unique_ptr<QSettings> settings_;
  SurfaceRegistry surfaces_;
  std::unique_ptr<AppModel> model_;
};

// A top-level window holding one pane view.
struct PaneWindow {
  explicit PaneWindow(const std::shared_ptr<PanelSession>& session, QSize size = QSize(800, 600)) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(session->hostView());
    window->resize(size);
    window->show();
    window->activateWindow();
    session->hostView()->setFocus();
  }
  ~PaneWindow() {
    // The pane view belongs to its session; keep it out of the window's destruction.
    for (auto* child : window->findChildren<PanelHostView*>()) child->setParent(nullptr);
  }
  std::unique_ptr<QWidget> window;
};

inline bool waitFor(const std::function<bool()>& pred, int ms = 20000) { return QTest::qWaitFor(pred, ms); }

inline int rowEndingWith(const QStringList& rows, const QString& text) {
  for (int i = 0; i < rows.size(); ++i) {
    if (rows[i].endsWith(text)) return i;
  }
  return -1;
}

inline int rowEqualTo(const QStringList& rows, const QString& text) {
  for (int i = 0; i < rows.size(); ++i) {
    if (rows[i] == text) return i;
  }
  return -1;
}

// Waits for the shell's first prompt.
inline bool waitForPrompt(PanelSession& s) {
  return waitFor([&] { return rowEndingWith(s.visibleTextRows(), QStringLiteral("$")) >= 0; }, 20000);
}

// The session of a terminal's focused pane once its shell has prompted; null when either fails.
inline std::shared_ptr<PanelSession> promptedSession(const TerminalItem& terminal) {
  auto session = LiveEnvironment::get().surfaces().existingSession(terminal.focusedPanelID());
  return session && waitForPrompt(*session) ? session : nullptr;
}

}  // namespace orvanel::testing
