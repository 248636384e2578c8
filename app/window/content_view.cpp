#include "window/content_view.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <functional>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "window/chrome_theme.hpp"
#include "window/collapsed_strip.hpp"
#include "window/hover_peeks.hpp"
#include "window/pane_grid.hpp"
#include "window/sidebar_view.hpp"
#include "window/terminal_row.hpp"
#include "window/window_chrome.hpp"

namespace orvanel {

using ChromeTheme::faded;

namespace {

// A layer's slot lets the pointer through wherever its content does not cover.
class OverlaySlot final : public QWidget {
 public:
  explicit OverlaySlot(QWidget* parent) : QWidget(parent) { hide(); }
};

}  // namespace

EmptyStateView::EmptyStateView(AppModel& model, QWidget* parent)
    : QWidget(parent), button_(new CapsuleButton(QStringLiteral("New Terminal  Super+T"), {12, QFont::Medium, 28, 14, 0.16, 1.0}, this)) {
  button_->setAccessibleName(QStringLiteral("New Terminal"));
  setAccessibleName(QStringLiteral("No terminal open"));
  connect(static_cast<QAbstractButton*>(button_), &QAbstractButton::clicked, this, [&model] { model.createTerminal(); });
}

void EmptyStateView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -3), 12, 12);
  QPainterPath shadow;
  shadow.addRoundedRect(QRectF(rect()).adjusted(0, 3, 0, 0), 12, 12);
  p.fillPath(shadow.subtracted(card), QColor::fromRgbF(0, 0, 0, 0.22f));  // 3 points down
  p.fillPath(card, QColor::fromRgbF(0, 0, 0, 0.82f));
  const int top = button_->y() - 12 - 18 - 12 - 34;
  ChromeTheme::paintIcon(p, QStringLiteral("terminal"), QRectF(0, top, width(), 34), 34, faded(Qt::white, 0.5));
  p.setFont(ChromeTheme::uiFont(14, QFont::Medium));
  p.setPen(faded(Qt::white, 0.6));
  p.drawText(QRect(0, top + 34 + 12, width(), 18), Qt::AlignCenter, QStringLiteral("No terminal open"));
}

void EmptyStateView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void EmptyStateView::resizeEvent(QResizeEvent*) {
  const int columnHeight = 34 + 12 + 18 + 12 + button_->height();
  button_->move((width() - button_->width()) / 2, (height() - columnHeight) / 2 + columnHeight - button_->height());
}

// ---------------------------------------------------------------------------------------------

ContentView::ContentView(AppModel& model, SurfaceRegistry& surfaces, QWidget* parent)
    : QWidget(parent), model_(model), surfaces_(surfaces), background_(new ChromeBackground(this)),
      // Hands the keyboard back to the focused pane (after a rename, for instance).
      sidebar_(new SidebarView(model, [this] { grid_->focusModelPane(); }, this)),
      strip_(new CollapsedSidebarStrip(model, this)), grid_(new PaneGridView(model, surfaces, this)),
      empty_(new EmptyStateView(model, this)), handle_(new SidebarResizeHandle(model, this)),
      lights_(new TrafficLights(this)), toggle_(new SidebarToggleButton(model, this)),
      accessoryRow_(new QWidget(this)),
      peek_(new SidebarPeekPanel(model, new SidebarView(model, [this] { grid_->focusModelPane(); }, nullptr))) {
  setMouseTracking(true);
  for (auto& slot : overlays_) slot = new OverlaySlot(this);
  auto makeSession = [this](const QUuid& panelID, const std::shared_ptr<TerminalItem>& terminal) {
    surfaces_.session(panelID, terminal);
  };
  sidebar_->setSessionMaker(makeSession);
  peek_->sidebar()->setSessionMaker(makeSession);
  strip_->onEntered = [this] { setSidebarPeeking(true); };
  peek_->onLeft = [this] { setSidebarPeeking(false); };
  setOverlayContent(Overlay::sidebarPeek, peek_);
  // The card never takes the pointer: what lies beneath keeps it.
  overlaySlot(Overlay::panePeek)->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(&model_, &AppModel::peekedPanelIDChanged, this, [this] { refreshPanePeek(); });
  connect(&model_, &AppModel::peekedRowIDChanged, this, [this] { refreshPanePeek(); });

  connect(&model_, &AppModel::selectedTerminalIDChanged, this, [this] { followSelection(); });
  connect(&model_, &AppModel::itemsChanged, this, [this] {
    followTree();
    followSelection();
  });
  connect(&model_, &AppModel::chromeColorChanged, this, [this] { background_->setBase(model_.chromeColor()); });
  connect(&model_, &AppModel::isSidebarCollapsedChanged, this, [this] {
    isSidebarPeeking_ = false;
    relayout();
    refreshPanePeek();
  });
  connect(&model_, &AppModel::sidebarWidthChanged, this, [this] { relayout(); });
  for (auto signal : {&AppModel::isCommandBarVisibleChanged, &AppModel::isThemePickerVisibleChanged,
                      &AppModel::themeStudioSeedChanged}) {
    connect(&model_, signal, this, [this] { refreshOverlays(); });
  }
  background_->setBase(model_.chromeColor());
  followTree();
  followSelection();
}

std::optional<int> ContentView::selectedSpaceIndex() const {
  const auto& id = model_.selectedTerminalID();
  if (!id) return std::nullopt;
  if (auto folder = model_.rootFolder(*id)) return folder->colorIndex();
  return std::nullopt;
}

void ContentView::followSelection() {
  auto terminal = model_.selectedTerminal();
  grid_->showTerminal(terminal);
  grid_->setVisible(terminal != nullptr);
  empty_->setVisible(terminal == nullptr);
  background_->setSpaceIndex(selectedSpaceIndex());
}

// The selected terminal can move into a folder, or out of one, without the selection or the root
// list changing (a routing rule files it, a drag drops it): the grid follows every folder too.
void ContentView::followTree() {
  for (const auto& c : folderConnections_) disconnect(c);
  folderConnections_.clear();
  std::function<void(const SidebarItems&)> watch = [&](const SidebarItems& list) {
    for (const SidebarItem& item : list) {
      if (!item.folder) continue;
      folderConnections_ << connect(item.folder.get(), &Folder::childrenChanged, this, [this] {
        followTree();
        followSelection();
      });
      watch(item.folder->children());
    }
  };
  watch(model_.items());
}

QRect ContentView::terminalArea() const {
  const bool collapsed = model_.isSidebarCollapsed();
  const int left = (collapsed ? kStripWidth + kLeadingCollapsed
                              : static_cast<int>(model_.sidebarWidth()) + kLeadingExpanded);
  return QRect(left, kAreaInset, std::max(0, width() - left - kAreaInset), std::max(0, height() - 2 * kAreaInset));
}

void ContentView::relayout() {
  const bool collapsed = model_.isSidebarCollapsed();
  background_->setGeometry(rect());
  sidebar_->setVisible(!collapsed);
  strip_->setVisible(collapsed);
  handle_->setVisible(!collapsed);
  toggle_->setVisible(!collapsed);
  // A collapsed sidebar hides the window buttons, as the title bar's own would be.
  lights_->setVisible(!collapsed);
  const int sidebarWidth = static_cast<int>(model_.sidebarWidth());
  sidebar_->setGeometry(0, 0, sidebarWidth, height());
  strip_->setGeometry(0, 0, kStripWidth, height());
  refreshOverlays();
  const QRect area = terminalArea();
  grid_->setGeometry(area);
  empty_->setGeometry(area);
  handle_->setGeometry(sidebarWidth - SidebarResizeHandle::kBand / 2, 0, SidebarResizeHandle::kBand, height());
  lights_->move(kLightsPosition);
  toggle_->move(kTogglePosition);
  accessoryRow_->setVisible(!collapsed);
  const QSize accessory = accessory_ && accessory_->isVisibleTo(accessoryRow_) ? accessory_->size() : QSize();
  accessoryRow_->setGeometry(kTogglePosition.x() + SidebarToggleButton::kSide + kAccessorySpacing,
                             kTogglePosition.y() + (SidebarToggleButton::kSide - accessory.height()) / 2,
                             accessory.width(), accessory.height());
  lights_->setWindow(window());
  for (QWidget* slot : overlays_) slot->setGeometry(rect());
  // The floating sidebar's slot is only as wide as the panel and its shadow, so the content
  // beside it keeps the pointer.
  overlaySlot(Overlay::sidebarPeek)
      ->setGeometry(0, 0, SidebarPeekPanel::kLeadingInset + sidebarWidth + SidebarPeekPanel::kShadowRoom, height());
  placePanePeek();
  // Bottom to top: sidebar and area, handle, buttons, then the layers in their order.
  handle_->raise();
  lights_->raise();
  toggle_->raise();
  accessoryRow_->raise();
  // The layers keep the order they are in: one opened later may have come in front.
  std::array<QWidget*, kOverlayCount> stack = overlays_;
  const QObjectList& children = this->children();
  std::sort(stack.begin(), stack.end(),
            [&](QWidget* a, QWidget* b) { return children.indexOf(a) < children.indexOf(b); });
  for (QWidget* slot : stack) slot->raise();
}

void ContentView::setToggleAccessory(QWidget* accessory) {
  if (accessory_) accessory_->removeEventFilter(this);
  accessory_ = accessory;
  accessory->setParent(accessoryRow_);
  accessory->move(0, 0);
  accessory->installEventFilter(this);
  relayout();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == accessory_ &&
      (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Resize)) {
    relayout();
  }
  return QWidget::eventFilter(watched, event);
}

void ContentView::setOverlayContent(Overlay overlay, QWidget* content) {
  const auto i = static_cast<size_t>(overlay);
  overlayContent_[i] = content;
  if (content) {
    content->setParent(overlays_[i]);
    auto* fill = overlays_[i]->layout() ? overlays_[i]->layout() : new QVBoxLayout(overlays_[i]);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(content);
  }
  refreshOverlays();
}

bool ContentView::isOverlayShown(Overlay overlay) const {
  if (overlay == Overlay::panePeek) return card_ != nullptr;
  if (!overlayContent_[static_cast<size_t>(overlay)]) return false;
  switch (overlay) {
    case Overlay::commandBar: return model_.isCommandBarVisible();
    // The picker never shows while a studio is open.
    case Overlay::themePicker: return model_.isThemePickerVisible() && !model_.themeStudioSeed();
    case Overlay::themeStudio: return model_.themeStudioSeed().has_value();
    case Overlay::sidebarPeek: return model_.isSidebarCollapsed() && isSidebarPeeking_;
    default: return true;  // the image viewer shows while it has content
  }
}

void ContentView::refreshOverlays() {
  for (int i = 0; i < kOverlayCount; ++i) {
    QWidget* slot = overlays_[static_cast<size_t>(i)];
    const bool shown = isOverlayShown(Overlay(i));
    // A floating layer opened over another comes in front of it: the command bar asked for over
    // the theme studio would otherwise take the keyboard from beneath it. The peeks stay below.
    if (shown && slot->isHidden() && Overlay(i) != Overlay::sidebarPeek && Overlay(i) != Overlay::panePeek) {
      slot->raise();
    }
    slot->setVisible(shown);
  }
}

void ContentView::setSidebarPeeking(bool peeking) {
  if (isSidebarPeeking_ == peeking) return;
  isSidebarPeeking_ = peeking;
  refreshOverlays();
  refreshPanePeek();  // the row that asked may have gone with the panel
}

// The card shows while the peeked row is on screen, a pane is named and it has a live session;
// it is made anew for another pane, so each peek starts with no image.
void ContentView::refreshPanePeek() {
  const auto& pane = model_.peekedPanelID();
  auto session = peekAnchor() && pane ? surfaces_.existingSession(*pane) : nullptr;
  if (card_ && card_->session() != session) {
    // Possibly from the card's own tick.
    card_->hide();
    card_->deleteLater();
    card_ = nullptr;
  }
  if (session && !card_) {
    card_ = new PanePeekView(model_, session, overlaySlot(Overlay::panePeek));
    // Each tick also checks that the row and the session are still there.
    card_->onTick = [this] { refreshPanePeek(); };
    card_->show();
  }
  placePanePeek();
  refreshOverlays();
}

PanePeekView* ContentView::panePeek() const { return card_; }

// The first sidebar on screen that shows the peeked row.
QWidget* ContentView::peekAnchor() const {
  const auto& row = model_.peekedRowID();
  if (!row) return nullptr;
  if (QWidget* anchor = sidebar_->peekAnchor(*row)) return anchor;
  return isOverlayShown(Overlay::sidebarPeek) ? peek_->sidebar()->peekAnchor(*row) : nullptr;
}

void ContentView::placePanePeek() {
  QWidget* anchor = peekAnchor();
  if (!card_ || !anchor) return;
  const QRectF row(anchor->mapTo(this, QPoint(0, 0)), anchor->size());
  card_->centreAt(panePeekCentre(row, height()));
}

void ContentView::resizeEvent(QResizeEvent*) { relayout(); }

void ContentView::showEvent(QShowEvent*) { relayout(); }

Qt::Edges ContentView::edgesAt(const QPoint& pos) const {
  Qt::Edges edges;
  if (pos.x() < kEdgeGrip) edges |= Qt::LeftEdge;
  if (pos.x() >= width() - kEdgeGrip) edges |= Qt::RightEdge;
  if (pos.y() < kEdgeGrip) edges |= Qt::TopEdge;
  if (pos.y() >= height() - kEdgeGrip) edges |= Qt::BottomEdge;
  return edges;
}

// The window has no title bar: its background moves it and its edges resize it.
void ContentView::mousePressEvent(QMouseEvent* event) {
  QWindow* handle = window()->windowHandle();
  if (event->button() != Qt::LeftButton || !handle || window()->isMaximized()) return;
  if (const Qt::Edges edges = edgesAt(event->position().toPoint())) {
    handle->startSystemResize(edges);
  } else {
    handle->startSystemMove();
  }
}

void ContentView::mouseMoveEvent(QMouseEvent* event) {
  const Qt::Edges edges = edgesAt(event->position().toPoint());
  if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) || (edges & Qt::RightEdge && edges & Qt::BottomEdge)) {
    setCursor(Qt::SizeFDiagCursor);
  } else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) || (edges & Qt::LeftEdge && edges & Qt::BottomEdge)) {
    setCursor(Qt::SizeBDiagCursor);
  } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
    setCursor(Qt::SizeHorCursor);
  } else if (edges) {
    setCursor(Qt::SizeVerCursor);
  } else {
    unsetCursor();
  }
}

}  // namespace orvanel
