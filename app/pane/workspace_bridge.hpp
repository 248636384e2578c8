// Where the pane layer meets the workspace model: the engine's reports go to the model, and the
// model's settings become the defaults panes start with, followed through their change signals.
#pragma once

namespace orvanel {

class AppModel;

// Installs the engine's title, progress and close handlers (each holding the model weakly), gives
// the core the model's scheme, and follows the model's applied fonts and schemes (engine
// defaults and every live pane), its selection setting and the screens' changes.
void connectPanesToModel(AppModel& model);

}  // namespace orvanel
