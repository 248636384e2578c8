#include "model/app_model.hpp"

#include "capi/kel.h"

namespace orvanel {

void AppModel::split(TerminalItem& terminal, bool down) {
  const QUuid focused = terminal.focusedPanelID();
  const auto position = terminal.position(focused);
  if (!position) return;
  const QUuid fresh = QUuid::createUuid();
  if (splitUsesCurrentPath) {
    if (auto session = surfaces.existingSession(focused); session && session->surface()) {
      if (char* dir = kel_surface_working_dir(session->surface())) {
        if (*dir) terminal.setPanelWorkingDir(fresh, QString::fromUtf8(dir));
        kel_text_free(dir);
      }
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
