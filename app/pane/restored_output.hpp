// Output the app feeds a fresh pane itself: the text a pane had when it was saved, and the echo
// of the command a new pane runs. Neither comes from the program in the pane, so neither may act
// on the terminal the way a program's output can.
#pragma once

#include <QByteArray>
#include <QString>

namespace orvanel {

// The saved text with only what the session writer itself emits: printable text, CR, LF, tab,
// SGR, cursor to column (CHA), erase characters (ECH) and OSC 8 links. Every other control or
// escape sequence goes, whole: a file edited by someone else must not write the clipboard, set a
// title, switch modes or screens, or move the cursor over earlier lines.
QByteArray restorableOutput(const QByteArray& saved);

// The command as the terminal shows it: line breaks as new lines, other controls in caret
// notation (^[ for ESC, ^? for DEL) and C1 controls as U+FFFD, so the line shown is the command
// that runs.
QByteArray visibleCommand(const QString& command);

}  // namespace orvanel
