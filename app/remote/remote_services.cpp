/*
 * Joins the app's links, intents, updates and command install, mostly by passing each call on to
 * the class that does the work. Links reach DeepLink by two routes: this launch's own arguments go
 * through start, and those received from elsewhere go through the handoff callback.
 */
#include "remote/remote_services.hpp"

#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include "model/app_model.hpp"
#include "platform/app_build.hpp"
#include "remote/cli_installer.hpp"
#include "remote/deep_link.hpp"
#include "remote/update_pill.hpp"

namespace orvanel {

namespace {


QStringList links(const QStringList& arguments) {
  QStringList out;
  const QString prefix = AppBuild::urlScheme() + QLatin1Char(':');
  // The first argument is the program itself, so the search starts after it.
  for (const QString& a : arguments.mid(1)) {
    if (a.startsWith(prefix)) out << a;
  }
  return out;
}

}  // namespace

LinkHandoff::Launch RemoteServices::handOffToRunningInstance(const QStringList& arguments, const QString& supportPath) {
  return LinkHandoff::handOff(supportPath, links(arguments));
}

RemoteServices::RemoteServices(AppModel& model, QSettings& defaults, QMainWindow& window, const QString& supportPath,
                               UpdateSettings update)
    : model_(model),
      defaults_(defaults),
      window_(window),
      intents_(model),
      handoff_(supportPath,
               [this](const QStringList& received) {
                 // A plain launch comes to the front; a link does so itself, except the quick
                 // terminal's, which leaves the main window where it is.
                 if (received.isEmpty()) model_.revealMainWindow();
                 for (const QString& link : received) DeepLink::handle(link, model_);
               }),
      updater_(std::move(update), defaults),
      pill_(new UpdatePillView(updater_, &window)) {
  intents_.exportObject();
}

QWidget* RemoteServices::updatePill() const { return pill_; }

void RemoteServices::start(const QStringList& arguments) {
  for (const QString& link : links(arguments)) {
    // Each link waits for the event loop instead of running inside start. The link is captured by
    // value, since the loop variable is gone by then, and window_ as context drops the call if the
    // window is destroyed first.
    QTimer::singleShot(0, &window_, [this, link] { DeepLink::handle(link, model_); });
  }
}

void RemoteServices::autoInstallCommandLineTool() { CLIInstaller::forThisApp().autoInstall(); }

void RemoteServices::installCommandLineTool() {
  const CLIInstaller::Alert alert = CLIInstaller::forThisApp().installInteractively();
  QMessageBox box(alert.warning ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Orvanel"), alert.title,
                  QMessageBox::Ok, &window_);
  // Plain text keeps Qt from guessing that a message with angle brackets or tags in it is rich
  // text.
  box.setTextFormat(Qt::PlainText);
  box.setInformativeText(alert.text);
  box.exec();
}

}  // namespace orvanel
