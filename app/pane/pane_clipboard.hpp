// The pane's clipboard: copying the selection, pasting, and text or files dropped on the pane.
// Main thread only.
#pragma once

#include <QString>

#include <optional>

#include "capi/kel.h"

class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace orvanel {

class PanelSession;

// A path as a shell word that means exactly that path: unchanged when every character is plainly
// safe, else single-quoted ('a'\''b'); a name with control characters uses $'...' with octal
// escapes, so no byte of a name can reach the shell's line editor or terminal as a key.
QString shellEscapePath(const QString& path);

// What pasting or dropping `data` types: the escaped paths of local files, else the text; joined
// with single spaces. None when there is nothing to type.
std::optional<QString> terminalText(const QMimeData* data);

// The selection onto the clipboard (and the X11 selection when `alsoSelection`); false, leaving
// the clipboards as they are, when nothing or an empty text is selected.
bool copySelectionToClipboard(kel_surface_t* surface, bool alsoSelection);

// A program's clipboard write (OSC 52): kind 0 to the clipboard, 1 to the X11 selection; a
// selection write where there is no selection is dropped rather than put on the clipboard.
void storeProgramClipboard(uint8_t kind, const QString& text);

// The text as a paste: bracketed when the program turned bracketed paste on. A paste the pane
// refuses (its program does not read) beeps and answers false; the clipboard still holds it.
bool pasteText(PanelSession& session, const QString& text);
void pasteMimeData(PanelSession& session, const QMimeData* data);

// The private type a sidebar terminal row's drag carries beside the terminal's id as plain text.
inline const QString kTerminalRowMimeType = QStringLiteral("application/x-orvanel-terminal");

// Drag and drop onto a pane view. A sidebar row's drag is refused: its id is nothing to type.
void acceptDrag(QDragMoveEvent* event);
void performDrop(PanelSession* session, QDropEvent* event);

}  // namespace orvanel
