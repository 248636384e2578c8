/*
 * Joins the quick terminal and picture-in-picture behind the one interface the model calls,
 * registering with the model on construction and withdrawing on destruction. Pop-out requests pass
 * a check against the quick terminal's panes before they reach picture-in-picture.
 */
#include "commandbar/floating_windows.hpp"

#include <algorithm>

#include "model/app_model.hpp"

namespace orvanel {

FloatingWindows::FloatingWindows(AppModel& model, SurfaceRegistry& surfaces, bool withHotKey)
    : model_(model), quick_(model, surfaces, withHotKey), pip_(model, surfaces) {
  model_.setFloatingPanes(this);
}

FloatingWindows::~FloatingWindows() {
  // Another instance may have registered since; its pointer must stay.
  if (model_.floatingPanes() == this) model_.setFloatingPanes(nullptr);
}

bool FloatingWindows::handleClosedSession(const TerminalItem& terminal, const QUuid& panelID) {
  return quick_.handleClosedSession(terminal, panelID);
}

void FloatingWindows::popOut(const QUuid& panelID) {
  // Bring-back re-embeds into a tile, and the quick terminal's pane has none.
  if (const auto& quick = quick_.terminal()) {
    const auto ids = quick->panelIDs();
    if (std::find(ids.begin(), ids.end(), panelID) != ids.end()) return;
  }
  pip_.popOut(panelID);
}

}  // namespace orvanel
