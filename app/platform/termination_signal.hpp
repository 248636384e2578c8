// SIGTERM (what a desktop session sends at logout), SIGHUP and SIGINT (the starting terminal
// closing, Ctrl+C in it) end the app the way a quit does: the handler writes one byte into a
// pipe, and the Qt loop reading it quits, so the termination path runs on the main thread instead
// of the process dying in the handler's default action.
#pragma once

namespace orvanel {

// Installs the handler; call once, with the application object made.
void quitOnTerminationSignal();

}  // namespace orvanel
