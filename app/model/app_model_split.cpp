/*
 * Splits the focused pane of a terminal by putting a new pane below it in its column or a new
 * column to its right, then focuses the new pane.
 */
#include "model/app_model.hpp"

namespace orvanel {

void AppModel::split(TerminalItem& terminal, bool down) {
  const QUuid focused = terminal.focusedPanelID();
  const auto position = terminal.position(focused);
  if (!position) return;
  const QUuid fresh = QUuid::createUuid();
  if (splitUsesCurrentPath_) {
    if (auto pane = surfaces_.existing(focused)) {
      // Recorded under the new id before setColumns brings the pane into the layout.
      if (const QString dir = pane->workingDirectory(); !dir.isEmpty()) terminal.setPanelWorkingDir(fresh, dir);
    }
  }
  auto columns = terminal.columns();
  if (down) {
    auto& panels = columns[position->column].panels;
    panels.insert(panels.begin() + position->row + 1, Panel{fresh});
  } else {
    columns.insert(columns.begin() + position->column + 1, PanelColumn{QUuid::createUuid(), {Panel{fresh}}});
  }
  terminal.setColumns(std::move(columns));
  terminal.setFocusedPanelID(fresh);
}

}  // namespace orvanel
