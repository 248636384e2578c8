/*
 * Ties the main window to the model: its title follows the selected terminal, and the model's
 * alerts and worktree questions open as modal boxes over it. The constructor installs the model's
 * callbacks and signal connections, then runs followSelection once for the starting state. From
 * then on a change of selection or items runs followSelection, which rewires the per-terminal
 * signals and ends in refreshTitle; other changes go straight to refreshTitle. The model is held
 * by reference and must outlive the window.
 */
#include "window/main_window.hpp"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "agents/worktree_landing.hpp"
#include "model/app_model.hpp"
#include "pane/image_peek_overlay.hpp"
#include "window/chrome_theme.hpp"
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

  // git's messages and the paths and branch names in them come from outside: never read as markup.
  auto plain = [](QMessageBox& box, const QString& informative) {
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informative);
    // Setting a non-empty informative text is what creates this label, so the lookup has to come
    // after it. The box's own text format covers the main text.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) label->setTextFormat(Qt::PlainText);
  };
  model_.showAlert = [this, plain](const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok, this);
    plain(box, informative);
    box.exec();
  };
  model_.confirmWorktreeRemoval = [this, plain](const WorktreeInfo& worktree) {
    QMessageBox box(QMessageBox::Question, LandWorktree::cleanupQuestion(worktree), LandWorktree::cleanupQuestion(worktree),
                    QMessageBox::NoButton, this);
    plain(box, LandWorktree::cleanupDetail(worktree));
    QPushButton* remove = box.addButton(QStringLiteral("Remove"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Keep"), QMessageBox::RejectRole);
    box.setDefaultButton(remove);
    box.exec();
    // Only a click on Remove, or Return on it as the default, gives true; Escape counts as Keep.
    return box.clickedButton() == remove;
  };

  connect(&model_, &AppModel::selectedTerminalIDChanged, this, [this] { followSelection(); });
  connect(&model_, &AppModel::itemsChanged, this, [this] { followSelection(); });
  for (auto signal : {&AppModel::panelProgramsChanged, &AppModel::panelPathsChanged, &AppModel::tabTitleTemplateChanged}) {
    connect(&model_, signal, this, [this] { refreshTitle(); });
  }
  ImagePeekOverlay::symbols = [](const QString& name) {
    return QIcon(ChromeTheme::icon(name, 11, QColor(255, 255, 255, 217)));
  };
  followImagePeek(model_, this, [this](QWidget* overlay) {
    content_->setOverlayContent(ContentView::Overlay::imagePeek, overlay);
  });
  followSelection();
}

PaneGridView* MainWindow::paneGrid() const { return content_->paneGrid(); }

MainWindow::~MainWindow() {
  // Both callbacks capture this window, so the model must not keep them past its life.
  model_.showAlert = nullptr;
  model_.confirmWorktreeRemoval = nullptr;
}

void MainWindow::followSelection() {
  // With no terminal left the window stays, showing its empty state: closing it would end the app
  // where there is no tray, and with it the chance to reopen what was closed.
  shown_ = model_.selectedTerminal();
  // An items change can arrive with the same terminal still selected; without dropping the old
  // connections each pass would add another set, and a terminal no longer selected would go on
  // refreshing the title.
  for (const auto& c : titleConnections_) disconnect(c);
  titleConnections_.clear();
  if (shown_) {
    for (auto signal : {&TerminalItem::nameChanged, &TerminalItem::customTitleChanged, &TerminalItem::panelTitlesChanged,
                        &TerminalItem::focusedPanelIDChanged, &TerminalItem::panelWorkingDirsChanged}) {
      titleConnections_.push_back(connect(shown_.get(), signal, this, [this] { refreshTitle(); }));
    }
  }
  refreshTitle();
}

void MainWindow::refreshTitle() {
  setWindowTitle(shown_ ? shown_->displayTitle() + QStringLiteral(" \u2014 Orvanel") : QStringLiteral("Orvanel"));
}

}  // namespace orvanel
