// The main window, for the parts that only need a window to alert, place beside or hand the
// keyboard back to, without depending on the window code.
#pragma once

class QWidget;

namespace orvanel {

// The top-level widget named "main" (the main window names itself so, and tests name a plain
// widget so), or null.
QWidget* findMainWindow();

}  // namespace orvanel
