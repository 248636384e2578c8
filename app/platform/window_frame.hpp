// The main window's place and size between runs.
#pragma once

#include <QByteArray>

class QWidget;

namespace orvanel {

// Puts `window`, not yet shown, where the frame saved by QWidget::saveGeometry was, as large.
// Qt's own restore keeps room above the window for a title bar: a window that was at the top of
// a screen without a window manager, or a frameless one, came back lower each first restart. A
// saved frame on no screen of this run is still brought onto one. False for a blob that does
// not read.
bool restoreWindowFrame(QWidget& window, const QByteArray& saved);

}  // namespace orvanel
