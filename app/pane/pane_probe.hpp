// What the control methods and hook events ask of a live pane's process, cached per output
// generation so that a burst of requests costs one look-up. Main thread only.
#pragma once

#include <QString>

namespace orvanel {

class PanelSession;

// The foreground process's working directory; empty when the pane has no surface or the core
// cannot tell.
QString paneWorkingDirectory(PanelSession& session);
// The foreground process's name; empty likewise.
QString paneProcessName(PanelSession& session);

}  // namespace orvanel
