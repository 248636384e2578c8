// SIGTERM (what a desktop session sends at logout), SIGHUP and SIGINT (the starting terminal
// closing, Ctrl+C in it) end the app the way a quit does: the handler writes one byte into a
// pipe, and the Qt loop reading it quits, so the termination path runs on the main thread instead
// of the process dying in the handler's default action.
#pragma once

#include <functional>

namespace orvanel {

// Installs the handler; call once, with the application object made.
void quitOnTerminationSignal();

// Qt ends the app with exit(1), past the quit and its termination path, when the connection to the
// display server breaks (the X server or compositor ends with the desktop session). Its warning is
// the last moment the app still stands: `beforeExit` runs then, once, on the main thread.
void onDisplayConnectionLoss(std::function<void()> beforeExit);

}  // namespace orvanel
