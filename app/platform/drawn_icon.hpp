// Small icons drawn in code, for the tray and the status item.
#pragma once

#include <QColor>
#include <QIcon>

#include <functional>

class QPainter;

namespace orvanel {

// A 32-pixel icon: `paint` draws on a transparent pixmap with antialiasing on.
QIcon drawnIcon(const std::function<void(QPainter&)>& paint);

// A rounded window with a prompt in it.
QIcon terminalMark(const QColor& window, const QColor& prompt);

}  // namespace orvanel
