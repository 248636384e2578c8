/*
 * Turns a termination signal or a lost display connection into ordinary code on the application's
 * thread. A signal travels from its handler through a pipe to a socket notifier, which quits the
 * event loop; display loss is recognised by the text of Qt's warning, in a message handler chained
 * to the previous one. The two paths share no state and are installed separately.
 */
#include "platform/termination_signal.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace orvanel {
namespace {

int g_pipe[2] = {-1, -1};

QtMessageHandler g_previousHandler = nullptr;
std::function<void()>* g_beforeExit = nullptr;
std::atomic<bool> g_displayLost{false};

bool isConnectionLoss(QtMsgType type, const QString& message) {
  return type == QtWarningMsg && (message.startsWith(QLatin1String("The X11 connection broke")) ||
                                  message.startsWith(QLatin1String("The Wayland connection broke")));
}

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  g_previousHandler(type, context, message);
  const QCoreApplication* app = QCoreApplication::instance();
  // A warning from another thread is passed over without using up the one run.
  if (!g_beforeExit || !isConnectionLoss(type, message) || !app || QThread::currentThread() != app->thread()) return;
  // The exchange comes before the call, so a matching warning logged by the callback itself cannot
  // start it again.
  if (!g_displayLost.exchange(true)) (*g_beforeExit)();
}

// Only async-signal-safe work is allowed here; errno is put back because the interrupted code may
// be about to read it.
void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_pipe[1], &byte, 1);  // a full pipe already holds a wake-up
  errno = saved;
}

}  // namespace

void quitOnTerminationSignal() {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    qWarning("orvanel: no pipe for the termination signals; they end the app without the termination path");
    return;
  }
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char bytes[16];
    // The read end is nonblocking, so this loop empties the pipe and stops; several signals
    // waiting together become one quit.
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  // The terminal the app was started from closing, or Ctrl+C there, ends it the same way, unless
  // the app was started to ignore them (nohup, a background job).
  for (const int signal : {SIGHUP, SIGINT}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      ::sigaction(signal, &action, nullptr);
    }
  }
}

void onDisplayConnectionLoss(std::function<void()> beforeExit) {
  if (g_beforeExit) return;
  g_beforeExit = new std::function<void()>(std::move(beforeExit));
  g_previousHandler = qInstallMessageHandler(&watchMessages);
}

}  // namespace orvanel
