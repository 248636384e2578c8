/*
 * Builds the menu for a point of a pane and carries out the item the user picks. popup maps the
 * event into the surface view and calls menuFor, which tries an inline image first and otherwise
 * hands over to textMenu. Building a menu stores the link, image hit or watch pattern in members,
 * and the handlers read these when triggered, so they act on what was there when the menu opened.
 * Handlers that need the session lock it again, since it may have ended meanwhile. Forking,
 * popping out and opening links go through the shared PaneMenuHooks.
 */
#include "pane/pane_context_menu.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTextBoundaryFinder>

#include "model/app_model.hpp"
#include "model/floating_panes.hpp"
#include "pane/link_finder.hpp"
#include "pane/pane_mouse.hpp"
#include "pane/panel_session.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {

PaneMenuHooks& PaneMenuHooks::shared() {
  // Built on the first call with defaults for popOut and openLink only; the fork hooks start
  // empty, so their users test them before calling. The reference is mutable, and a hook replaced
  // later counts from the next use.
  static PaneMenuHooks hooks = [] {
    PaneMenuHooks h;
    h.popOut = [](const QUuid& panelID) {
      if (AppModel* model = AppModel::shared()) model->popOut(panelID);
    };
    h.openLink = [](const QUrl& url) { return UrlOpener::openIfAllowed(url); };
    return h;
  }();
  return hooks;
}

namespace panemenu {

namespace {

// CR lies in the first range, so a line ending in CR LF stops before the CR and the pattern does
// not carry it.
bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Unicode files the tab under control characters, so it is named here; the category covers the
// no-break space too.
bool isHorizontalSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

constexpr int kLabelCharacters = 24;

}  // namespace

// A menu reads a lone '&' as the mark of a mnemonic and shows "&&" as one '&'.
QString menuItemText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Narrows [first, end) over the first line only. For "  make test \nok" the line ends at 12, the
// spaces move first to 2 and end to 11, and "make test" is left. A selection that starts with a
// line break has an empty first line and gives none, whatever follows.
std::optional<QString> watchPattern(const QString& selection) {
  qsizetype end = 0;
  while (end < selection.size() && !isLineBreak(selection.at(end))) ++end;
  qsizetype first = 0;
  while (first < end && isHorizontalSpace(selection.at(first))) ++first;
  while (end > first && isHorizontalSpace(selection.at(end - 1))) --end;
  if (first == end) return std::nullopt;
  return selection.mid(first, end - first);
}

// Counts graphemes rather than UTF-16 units, so the cut never splits an emoji or a letter from its
// accents. The ellipsis needs text after the 24th: a pattern of exactly 24 comes back whole, one
// of 25 as its first 24 and "…".
QString watchLabel(const QString& pattern) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, pattern);
  int count = 0;
  for (qsizetype at = graphemes.toNextBoundary(); at >= 0; at = graphemes.toNextBoundary()) {
    if (++count == kLabelCharacters && at < pattern.size()) return pattern.left(at) + QStringLiteral("…");
  }
  return pattern;
}

// Fully encoded, an international host name appears in its ASCII form. A URL without a host, such
// as mailto, gets the general title.
QString openLinkTitle(const QUrl& url) {
  const QString host = url.host(QUrl::FullyEncoded);
  return QStringLiteral("Open ") + (host.isEmpty() ? QStringLiteral("link") : host);
}

}  // namespace panemenu

PaneContextMenu::PaneContextMenu(PanelHostView* view) : QObject(view), view_(view) {}

QMenu* PaneContextMenu::menuFor(QPointF p) {
  auto s = view_->session.lock();
  if (!s) return nullptr;
  if (auto hit = imageAt(*s, p)) {
    // The hit carries the pixels themselves, so copying or saving still works after the image has
    // scrolled away or been replaced on the screen.
    menuImageHit_ = std::move(hit);
    auto* menu = new QMenu(view_);
    menu->addAction(QStringLiteral("Copy Image"), this, &PaneContextMenu::copyImageFromMenu);
    menu->addAction(QStringLiteral("Save to Downloads"), this, &PaneContextMenu::saveImageFromMenu);
    menu->addAction(QStringLiteral("Open in Preview"), this, &PaneContextMenu::openImageInPreviewFromMenu);
    return menu;
  }
  return textMenu(p);
}

// Expects a live session: menuFor holds it locked across this call, and it is not tested again
// here.
QMenu* PaneContextMenu::textMenu(QPointF p) {
  auto s = view_->session.lock();
  auto* menu = new QMenu(view_);
  // Cleared first, or a point without a link would offer the link of the previous menu.
  menuLink_.reset();
  // The same links as hover and hints see, wrapped ones included.
  if (auto link = s->link(p)) menuLink_ = link->url;
  if (menuLink_) {
    menu->addAction(panemenu::menuItemText(panemenu::openLinkTitle(*menuLink_)), this,
                    &PaneContextMenu::openLinkFromMenu);
    menu->addAction(QStringLiteral("Copy Link"), this, &PaneContextMenu::copyLinkFromMenu);
    menu->addSeparator();
  }
  // The text belongs to the library: it is copied into a QString and given back at once, before
  // any branch can leave it behind.
  if (char* raw = s->surface() ? kel_surface_selection_text(s->surface()) : nullptr) {
    const QString selection = QString::fromUtf8(raw);
    kel_text_free(raw);
    if (auto pattern = panemenu::watchPattern(selection)) {
      // The watcher gets the whole pattern; only the label in the menu is shortened.
      pendingWatchPattern_ = pattern;
      menu->addAction(panemenu::menuItemText(QStringLiteral("Watch for “") + panemenu::watchLabel(*pattern) +
                                             QStringLiteral("”")),
                      this, &PaneContextMenu::addWatcherFromMenu);
      menu->addSeparator();
    }
  }
  const PaneMenuHooks& hooks = PaneMenuHooks::shared();
  if (AppModel::shared() && hooks.canForkPane) addForkItems(menu, *s);
  // The quick terminal's pane has no tile to come back to, so it is never popped out.
  AppModel* model = AppModel::shared();
  FloatingPanes* floating = model ? model->floatingPanes() : nullptr;
  if (!floating || floating->quickTerminal() != s->terminal) {
    menu->addAction(QStringLiteral("Pop Out Panel"), this, &PaneContextMenu::popOutFromMenu);
  }
  return menu;
}

// The hook's first answer decides: false adds nothing, true adds enabled items, none adds them
// disabled until the callback reports. The list is shared with the callback because it has to
// outlive this call.
void PaneContextMenu::addForkItems(QMenu* menu, const PanelSession& s) {
  const PaneMenuHooks& hooks = PaneMenuHooks::shared();
  // Git may take its time (a slow mount, a lock): the items wait disabled for its answer, and go
  // when it says the pane is not in a repository.
  auto items = std::make_shared<std::vector<QPointer<QAction>>>();
  // The menu may be closed and deleted before the answer comes; the guarded pointer is then null
  // and the callback does nothing.
  QPointer<QMenu> open(menu);
  const auto known = hooks.canForkPane(s.panelID, [open, items](bool inRepository) {
    if (!open) return;
    for (const auto& item : *items) {
      if (!item) continue;
      if (inRepository) {
        item->setEnabled(true);
      } else {
        open->removeAction(item);
        item->deleteLater();
      }
    }
  });
  // Compares an optional: an answer still unknown is not equal to false and goes on to add the
  // items.
  if (known == false) return;
  const bool conversation = hooks.forkCarriesConversation && hooks.forkCarriesConversation(s.panelID);
  items->push_back(menu->addAction(
      conversation ? QStringLiteral("Fork Agent Session to Worktree…") : QStringLiteral("Fork Pane to Worktree…"), this,
      &PaneContextMenu::forkFromMenu));
  if (hooks.canForkFromCheckpoint && hooks.canForkFromCheckpoint(s.panelID)) {
    items->push_back(menu->addAction(QStringLiteral("Fork from Checkpoint…"), this, &PaneContextMenu::forkFromCheckpointMenu));
  }
  // The separator is in the list as well, so it goes with the items when the pane turns out to lie
  // outside a repository.
  items->push_back(menu->addSeparator());
  for (const auto& item : *items) item->setEnabled(known.has_value());
}

// QMenu::popup returns while the menu is still open, so the menu is set to delete itself on
// closing. Without a session there is no menu and the event is not accepted here.
void PaneContextMenu::popup(QContextMenuEvent* event) {
  QMenu* menu = menuFor(view_->surfaceView()->mapFrom(view_, QPointF(event->pos())));
  if (!menu) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

void PaneContextMenu::openLinkFromMenu() {
  const auto& open = PaneMenuHooks::shared().openLink;
  if (menuLink_ && open) open(*menuLink_);
}

// Copied percent-encoded, so a space in the link is pasted as %20 and the link stays one word.
void PaneContextMenu::copyLinkFromMenu() {
  if (menuLink_) QGuiApplication::clipboard()->setText(menuLink_->toString(QUrl::FullyEncoded));
}

void PaneContextMenu::addWatcherFromMenu() {
  auto s = view_->session.lock();
  AppModel* model = AppModel::shared();
  if (s && model && pendingWatchPattern_) model->addWatcher(*pendingWatchPattern_, s->terminal->id());
}

// Looked up when the item is triggered, not when the menu is built, so a terminal moved in between
// is forked into its present folder.
std::shared_ptr<Folder> PaneContextMenu::forkFolder() const {
  auto s = view_->session.lock();
  AppModel* model = AppModel::shared();
  return s && model ? model->rootFolder(s->terminal->id()) : nullptr;
}

// The local shared pointer keeps the session alive until the hook returns.
void PaneContextMenu::forkFromMenu() {
  auto s = view_->session.lock();
  const auto& fork = PaneMenuHooks::shared().forkPane;
  if (s && AppModel::shared() && fork) fork(s->panelID, forkFolder());
}

void PaneContextMenu::forkFromCheckpointMenu() {
  auto s = view_->session.lock();
  const auto& fork = PaneMenuHooks::shared().forkFromCheckpoint;
  if (s && AppModel::shared() && fork) fork(s->panelID, forkFolder());
}

void PaneContextMenu::popOutFromMenu() {
  auto s = view_->session.lock();
  const auto& popOut = PaneMenuHooks::shared().popOut;
  if (s && popOut) popOut(s->panelID);
}

void PaneContextMenu::copyImageFromMenu() {
  if (menuImageHit_) ImageActions::copy(menuImageHit_->image);
}

void PaneContextMenu::saveImageFromMenu() {
  if (menuImageHit_) ImageActions::saveToDownloads(menuImageHit_->image);
}

void PaneContextMenu::openImageInPreviewFromMenu() {
  if (menuImageHit_) ImageActions::openInViewer(menuImageHit_->image);
}

}  // namespace orvanel
