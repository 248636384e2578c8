#include "window/sidebar_drag.hpp"

#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>

#include "model/app_model.hpp"
#include "pane/pane_clipboard.hpp"

namespace orvanel::SidebarDrag {

namespace {
QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
}  // namespace

QMimeData* payload(const QUuid& terminalID) {
  auto* data = new QMimeData;
  data->setText(idText(terminalID));
  data->setData(kTerminalRowMimeType, idText(terminalID).toLatin1());
  return data;
}

bool isOurs(const AppModel& model, const QDropEvent& event) {
  const QMimeData* data = event.mimeData();
  const auto& mark = model.draggingTerminalID();
  return data && mark && data->text() == idText(*mark) && data->data(kTerminalRowMimeType) == idText(*mark).toLatin1();
}

void acceptMove(QDropEvent& event) {
  event.setDropAction(Qt::MoveAction);
  event.accept();
}

void run(AppModel& model, QObject* source, QMimeData* payload) {
  // Qt deletes the drag once it is over.
  QPointer<QDrag> drag = new QDrag(source);
  drag->setMimeData(payload);
  QPixmap preview(1, 1);
  preview.fill(QColor::fromRgbF(0, 0, 0, 0.001f));
  drag->setPixmap(preview);
  drag->exec(Qt::MoveAction, Qt::MoveAction);
  // A drag cancelled or dropped elsewhere must not leave a terminal that a later drag would move.
  model.setDraggingTerminalID(std::nullopt);
}

}  // namespace orvanel::SidebarDrag
