#include "window/main_window.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {

PaneGridView::PaneGridView(SurfaceRegistry& surfaces, QWidget* parent) : QWidget(parent), surfaces_(surfaces) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void PaneGridView::showTerminal(const std::shared_ptr<TerminalItem>& terminal) {
  if (terminal == terminal_) return;
  disconnect(columnsConnection_);
  terminal_ = terminal;
  if (terminal_) columnsConnection_ = connect(terminal_.get(), &TerminalItem::columnsChanged, this, [this] { rebuild(); });
  rebuild();
}

// Pane views belong to their sessions and move between layouts; they must outlive the containers.
void PaneGridView::detachPanes() {
  if (!content_) return;
  for (PanelHostView* host : content_->findChildren<PanelHostView*>()) {
    host->hide();
    host->setParent(nullptr);
  }
  delete content_;
}

void PaneGridView::rebuild() {
  detachPanes();
  if (!terminal_) return;
  content_ = new QWidget(this);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  for (const PanelColumn& column : terminal_->columns()) {
    auto* stack = new QVBoxLayout();
    stack->setSpacing(1);
    for (const Panel& panel : column.panels) {
      auto session = surfaces_.session(panel.id, terminal_);
      const double weight = terminal_->panelWeights().value(panel.id, 1.0);
      stack->addWidget(session->hostView(), std::max(1, static_cast<int>(weight * 100)));
    }
    row->addLayout(stack, 1);
  }
  layout()->addWidget(content_);
  content_->show();
  for (PanelHostView* host : content_->findChildren<PanelHostView*>()) {
    host->show();
    if (auto session = host->session.lock(); session && session->panelID == terminal_->focusedPanelID()) {
      host->setFocus();
    }
  }
}

MainWindow::MainWindow(AppModel& model, SurfaceRegistry& surfaces)
    : model_(model), grid_(new PaneGridView(surfaces, this)) {
  setWindowTitle(QStringLiteral("Orvanel"));
  setObjectName(QStringLiteral("main"));
  setMinimumSize(kMinWidth, kMinHeight);
  setCentralWidget(grid_);
  auto follow = [this] { grid_->showTerminal(model_.selectedTerminal()); };
  connect(&model_, &AppModel::selectedTerminalIDChanged, this, follow);
  connect(&model_, &AppModel::itemsChanged, this, follow);
  follow();
}

}  // namespace orvanel
