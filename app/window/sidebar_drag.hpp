// Reordering terminals by dragging their sidebar rows. Rows, folder rows and the sidebar move the
// marked terminal as the pointer enters them; a drop only ends the drag.
#pragma once

#include <QUuid>

class QDropEvent;
class QMimeData;
class QObject;

namespace orvanel {

class AppModel;

namespace SidebarDrag {

// What a terminal row's drag carries: the id as plain text (36 characters, upper case) and the
// same under a private type that only our rows write.
QMimeData* payload(const QUuid& terminalID);
// A drag the sidebar takes: one of our rows' payloads naming the marked terminal. Anything else
// (text from another program above all) is refused, so no source deletes what it dragged.
bool isOurs(const AppModel& model, const QDropEvent& event);
// Accepts an event isOurs() passed as a move.
void acceptMove(QDropEvent& event);
// Runs the drag with an invisible preview; the mark is cleared however the drag ended.
void run(AppModel& model, QObject* source, QMimeData* payload);

}  // namespace SidebarDrag
}  // namespace orvanel
