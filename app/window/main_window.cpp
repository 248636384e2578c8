#include "window/main_window.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {

PaneGridView::PaneGridView(SurfaceRegistry& surfaces, QWidget* parent) : QWidget(parent), surfaces_(surfaces) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { takeFocusFrom(now); });
}

void PaneGridView::showTerminal(const std::shared_ptr<TerminalItem>& terminal) {
  if (terminal == terminal_) return;
  disconnect(columnsConnection_);
  disconnect(focusConnection_);
  terminal_ = terminal;
  if (terminal_) {
    columnsConnection_ = connect(terminal_.get(), &TerminalItem::columnsChanged, this, [this] { scheduleRebuild(); });
    focusConnection_ = connect(terminal_.get(), &TerminalItem::focusedPanelIDChanged, this, [this] { focusModelPane(); });
  }
  scheduleRebuild();
}

// A split changes the columns first and the new pane's entries (its directory) after, and a new
// worktree terminal is selected before it learns its folder: panes are laid out, and their
// shells started, once the operation is over.
void PaneGridView::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QMetaObject::invokeMethod(this, [this] {
    if (rebuildPending_) rebuild();
  }, Qt::QueuedConnection);
}

// Pane views belong to their sessions and move between layouts; they must outlive the containers.
// (Kept in a list: the pane view class has no meta-object of its own, so a search of the children
// by its type would find every widget inside it too.)
void PaneGridView::detachPanes() {
  for (const QPointer<PanelHostView>& host : hosts_) {
    if (!host) continue;
    host->hide();
    host->setParent(nullptr);
  }
  hosts_.clear();
  delete content_;
}

void PaneGridView::rebuild() {
  rebuildPending_ = false;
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
      hosts_.push_back(session->hostView());
      stack->addWidget(session->hostView(), std::max(1, static_cast<int>(terminal_->weight(panel.id) * 100)));
    }
    row->addLayout(stack, 1);
  }
  layout()->addWidget(content_);
  content_->show();
  for (const QPointer<PanelHostView>& host : hosts_) host->show();
  focusModelPane();
}

void PaneGridView::focusModelPane() {
  if (!content_ || !terminal_) return;
  if (auto session = surfaces_.existingSession(terminal_->focusedPanelID())) {
    if (PanelHostView* host = session->hostView(); host && host->parent()) host->setFocus();
  }
}

void PaneGridView::takeFocusFrom(QWidget* now) {
  if (!content_ || !terminal_ || !now) return;
  for (QWidget* w = now; w && w != content_; w = w->parentWidget()) {
    if (auto* host = dynamic_cast<PanelHostView*>(w)) {
      // A closed pane's view lingers until the next layout; it never takes the focus back.
      if (auto session = host->session.lock();
          session && session->terminal == terminal_ && terminal_->position(session->panelID)) {
        terminal_->setFocusedPanelID(session->panelID);
      }
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------

MainWindow::MainWindow(AppModel& model, SurfaceRegistry& surfaces)
    : model_(model), grid_(new PaneGridView(surfaces, this)) {
  setWindowTitle(QStringLiteral("Orvanel"));
  setObjectName(QStringLiteral("main"));
  setMinimumSize(kMinWidth, kMinHeight);
  setCentralWidget(grid_);

  model_.showAlert = [this](const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok, this);
    box.setInformativeText(informative);
    box.exec();
  };
  model_.confirmWorktreeRemoval = [this](const WorktreeInfo& worktree) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Worktree"),
                    QStringLiteral("Remove the worktree \"%1\"?").arg(worktree.branch), QMessageBox::NoButton, this);
    box.setInformativeText(QStringLiteral("Its working copy at %1 has no changes. The branch stays.").arg(worktree.path));
    QPushButton* remove = box.addButton(QStringLiteral("Remove"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Keep"), QMessageBox::RejectRole);
    box.setDefaultButton(remove);
    box.exec();
    return box.clickedButton() == remove;
  };

  connect(&model_, &AppModel::selectedTerminalIDChanged, this, [this] { followSelection(); });
  connect(&model_, &AppModel::itemsChanged, this, [this] { followSelection(); });
  for (auto signal : {&AppModel::panelProgramsChanged, &AppModel::panelPathsChanged, &AppModel::tabTitleTemplateChanged}) {
    connect(&model_, signal, this, [this] { refreshTitle(); });
  }
  followSelection();
}

MainWindow::~MainWindow() {
  model_.showAlert = nullptr;
  model_.confirmWorktreeRemoval = nullptr;
}

void MainWindow::followSelection() {
  const bool hasTerminal = !model_.flattenedTerminals().empty();
  // The last terminal closing (its shell exited, or it was closed) ends the window, as a terminal
  // window does; a workspace that starts without one keeps the window for the menu's commands.
  if (hadTerminal_ && !hasTerminal) {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
  hadTerminal_ = hasTerminal;
  shown_ = model_.selectedTerminal();
  grid_->showTerminal(shown_);
  for (const auto& c : titleConnections_) disconnect(c);
  titleConnections_.clear();
  if (shown_) {
    for (auto signal : {&TerminalItem::nameChanged, &TerminalItem::customTitleChanged, &TerminalItem::panelTitlesChanged,
                        &TerminalItem::focusedPanelIDChanged}) {
      titleConnections_.push_back(connect(shown_.get(), signal, this, [this] { refreshTitle(); }));
    }
  }
  refreshTitle();
}

void MainWindow::refreshTitle() {
  setWindowTitle(shown_ ? shown_->displayTitle() + QStringLiteral(" \u2014 Orvanel") : QStringLiteral("Orvanel"));
}

}  // namespace orvanel
