// Output the app feeds a fresh pane itself: the text a pane had when it was saved, and the echo
// of the command a new pane runs. Neither comes from the program in the pane, so neither may act
// on the terminal the way a program's output can.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvanel {

// The saved text with only what the session writer itself emits: printable text, CR, LF, tab,
// SGR, cursor to column (CHA), erase characters (ECH), OSC 8 links and the mark of the width the
// text was written at (which the core reads). Every other control or
// escape sequence goes, whole: a file edited by someone else must not write the clipboard, set a
// title, switch modes or screens, or move the cursor over earlier lines.
QByteArray restorableOutput(const QByteArray& saved);

// The last line of a restored text, where the cursor stood when it was saved, and how many line
// breaks come before it.
struct RestoredTail {
  qsizetype breaks = 0;
  QByteArray text;  // as shown: without its styles
};

// The tail of `fed`, the restored text as the pane was given it with the line break that puts the
// new shell below it; none when it has no such last line or one holding more than text and styles.
std::optional<RestoredTail> restoredTail(const QByteArray& fed);

// `live`, a restored pane's saved text, without the old last line when the new shell's first line
// repeats it (its prompt, maybe with a command typed after it): each restart would otherwise add
// that line once more. The old line's styles stay, for the text after it.
QByteArray withoutRepeatedTail(const QByteArray& live, const RestoredTail& tail);

// The command as the terminal shows it: line breaks as new lines, other controls in caret
// notation (^[ for ESC, ^? for DEL) and C1 controls as U+FFFD, so the line shown is the command
// that runs.
QByteArray visibleCommand(const QString& command);

}  // namespace orvanel
