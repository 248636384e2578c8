#include "window/main_window.hpp"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include "model/app_model.hpp"
#include "window/content_view.hpp"

namespace orvanel {

MainWindow::MainWindow(AppModel& model, SurfaceRegistry& surfaces)
    : model_(model), content_(new ContentView(model, surfaces, this)) {
  setWindowTitle(QStringLiteral("Orvanel"));
  setObjectName(QStringLiteral("main"));
  setMinimumSize(kMinWidth, kMinHeight);
  // The content draws the window's buttons and moves and resizes it.
  setWindowFlag(Qt::FramelessWindowHint);
  setCentralWidget(content_);
  buildMenus();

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

PaneGridView* MainWindow::paneGrid() const { return content_->paneGrid(); }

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

void MainWindow::buildMenus() {
  auto add = [this](QMenu* menu, const QString& text, const QString& keys, auto run) {
    QAction* action = menu->addAction(text);
    if (!keys.isEmpty()) action->setShortcut(QKeySequence(keys));
    connect(action, &QAction::triggered, this, run);
    return action;
  };
  // Meta is the Super key: chords with it never reach the shell.
  QMenu* shell = menuBar()->addMenu(QStringLiteral("&Shell"));
  add(shell, QStringLiteral("New Terminal"), QStringLiteral("Meta+T"), [this] { model_.createTerminal(); });
  add(shell, QStringLiteral("New Worktree Terminal"), QString(), [this] { model_.createWorktreeTerminal(); });
  shell->addSeparator();
  add(shell, QStringLiteral("Split Right"), QStringLiteral("Meta+D"), [this] { model_.splitRightInSelected(); });
  add(shell, QStringLiteral("Split Down"), QStringLiteral("Meta+Shift+D"), [this] { model_.splitDownInSelected(); });
  shell->addSeparator();
  add(shell, QStringLiteral("Close Pane"), QStringLiteral("Meta+W"), [this] { model_.closeFocusedPanel(); });
  add(shell, QStringLiteral("Close Terminal"), QStringLiteral("Meta+Shift+W"), [this] {
    if (auto terminal = model_.selectedTerminal()) model_.closeTerminal(terminal->id());
  });

  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  QAction* reopen = add(edit, QStringLiteral("Reopen Closed"), QStringLiteral("Meta+Z"), [this] { model_.reopenClosed(); });
  QAction* redo = add(edit, QStringLiteral("Redo Close"), QStringLiteral("Meta+Shift+Z"), [this] { model_.redoClose(); });
  auto enable = [this, reopen, redo] {
    reopen->setEnabled(model_.canReopenClosed());
    redo->setEnabled(model_.canRedoClose());
  };
  connect(&model_, &AppModel::canReopenClosedChanged, this, enable);
  connect(&model_, &AppModel::canRedoCloseChanged, this, enable);
  enable();

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  auto focus = [this](PanelDirection direction) {
    return [this, direction] {
      if (auto terminal = model_.selectedTerminal()) terminal->focusPanel(direction);
    };
  };
  add(view, QStringLiteral("Next Pane"), QStringLiteral("Meta+]"), focus(PanelDirection::next));
  add(view, QStringLiteral("Previous Pane"), QStringLiteral("Meta+["), focus(PanelDirection::previous));
  add(view, QStringLiteral("Pane Left"), QStringLiteral("Meta+Alt+Left"), focus(PanelDirection::left));
  add(view, QStringLiteral("Pane Right"), QStringLiteral("Meta+Alt+Right"), focus(PanelDirection::right));
  add(view, QStringLiteral("Pane Above"), QStringLiteral("Meta+Alt+Up"), focus(PanelDirection::up));
  add(view, QStringLiteral("Pane Below"), QStringLiteral("Meta+Alt+Down"), focus(PanelDirection::down));
  view->addSeparator();
  add(view, QStringLiteral("Next Terminal"), QStringLiteral("Meta+Shift+]"), [this] { model_.selectAdjacentRootItem(1); });
  add(view, QStringLiteral("Previous Terminal"), QStringLiteral("Meta+Shift+["), [this] { model_.selectAdjacentRootItem(-1); });
}

}  // namespace orvanel
