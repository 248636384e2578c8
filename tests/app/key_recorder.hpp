// A pane whose program records every byte it reads from a raw tty into a file, for tests of
// what keys send.
#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "keys/key_sequence.hpp"
#include "live_support.hpp"

namespace orvanel::testing {

inline std::string hex(const QByteArray& bytes) { return KeySequence::hexPreview(bytes).toStdString(); }

class KeyRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { LiveEnvironment::get(); }
  void TearDown() override {
    for (auto& s : sessions_) s->shutdown();
  }

  std::shared_ptr<PanelSession> started() {
    auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
    auto s = registry_.session(terminal->panelIDs().at(0), terminal);
    sessions_.push_back(s);
    windows_.push_back(std::make_unique<PaneWindow>(s));
    EXPECT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
    EXPECT_TRUE(waitForPrompt(*s));
    return s;
  }

  // Puts the tty in raw mode, lets the program set `modes` with printf, then records every byte
  // the pane sends into a file. Returns once the modes are in force.
  std::shared_ptr<PanelSession> recorder(const char* modes) {
    auto s = started();
    path_ = files_.filePath(QStringLiteral("keys-%1.bin").arg(++fileCount_));
    s->sendText(QStringLiteral("stty raw -echo; printf '%1READY%d' 42; exec cat > '%2'\n")
                    .arg(QString::fromLatin1(modes), path_)
                    .toUtf8());
    EXPECT_TRUE(waitFor(
        [&] { return s->visibleTextRows().join(QLatin1Char('\n')).contains(QStringLiteral("READY42")); }, 10000));
    seen_ = 0;
    return s;
  }

  QByteArray recorded() const {
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }

  // What the program read after `keys`: a sentinel key follows them, and the bytes up to its own
  // are theirs, so keys that send nothing show as nothing.
  QByteArray bytesOf(const std::function<void()>& keys, const std::function<void()>& sentinel,
                     const QByteArray& sentinelBytes) {
    keys();
    sentinel();
    QByteArray fresh;
    waitFor([&] {
      fresh = recorded().mid(seen_);
      return fresh.endsWith(sentinelBytes);
    });
    seen_ += fresh.size();
    fresh.chop(sentinelBytes.size());
    return fresh;
  }

  SurfaceRegistry registry_;
  std::vector<std::shared_ptr<PanelSession>> sessions_;
  std::vector<std::unique_ptr<PaneWindow>> windows_;
  QString path_;
  qsizetype seen_ = 0;
  QTemporaryDir files_;
  int fileCount_ = 0;
};

}  // namespace orvanel::testing
