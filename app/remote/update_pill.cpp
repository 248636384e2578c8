/*
 * Turns the updater's state into a pill with a text and a menu, and keeps a tool button in step
 * with it. Each stateChanged signal leads to refresh, which rebuilds text and menu from scratch
 * and starts a fade when visibility changes. Menu clicks call back into the updater, whose next
 * state change comes round the same way.
 */
#include "remote/update_pill.hpp"

#include <QMenu>

#include <cmath>

namespace orvanel {

// Depends on the state alone and touches no widget. The actions receive the updater only when they
// run, so a pill can be built without one.
UpdatePill UpdatePill::of(const UpdateState& s) {
  using K = UpdateState::Kind;
  auto toIdle = [](Updater& u) { u.dismiss(); };
  switch (s.kind) {
    case K::idle:
    case K::checking:
      return {};
    case K::available:
      return {true, QStringLiteral("arrow.down.circle.fill"), s.version,
              {{QStringLiteral("Install ") + s.version + QStringLiteral(" and relaunch"), [](Updater& u) { u.install(); }},
               {QStringLiteral("Skip this version"), [](Updater& u) { u.skip(); }}}};
    case K::downloading:
      // Rounded down, so 0.999 reads 99% and 100% appears only once the fraction reaches 1.
      return {true, QStringLiteral("arrow.down.circle"),
              QString::number(int(std::floor(s.fraction * 100))) + QLatin1Char('%'), {{QStringLiteral("Cancel"), toIdle}}};
    case K::installing:
      return {true, QStringLiteral("arrow.down.circle"), QStringLiteral("installing\u2026"), {{QStringLiteral("Cancel"), toIdle}}};
    case K::upToDate:
      return {true, QStringLiteral("checkmark.circle.fill"), QStringLiteral("up to date"),
              {{QStringLiteral("You're up to date"), toIdle}}};
    case K::failed:
      // The message has no action, which makes it a disabled line in the menu.
      return {true, QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("update failed"),
              {{s.message, {}},
               {QStringLiteral("Try again"), [](Updater& u) { u.check(true); }},
               {QStringLiteral("Dismiss"), toIdle}}};
  }
  return {};
}

namespace {

// The symbols as text glyphs until the app has icons for them.
QString glyph(const QString& symbol) {
  if (symbol.startsWith(QLatin1String("arrow.down"))) return QStringLiteral("\u2B07");
  if (symbol.startsWith(QLatin1String("checkmark"))) return QStringLiteral("\u2714");
  return QStringLiteral("\u26A0");
}

}  // namespace

UpdatePillView::UpdatePillView(Updater& updater, QWidget* parent)
    : QToolButton(parent), updater_(updater), opacity_(new QGraphicsOpacityEffect(this)),
      fade_(new QPropertyAnimation(opacity_, "opacity", this)) {
  setGraphicsEffect(opacity_);
  fade_->setDuration(kFadeMs);
  // The button is hidden only when a fade out is complete; after a fade in, shown_ is true and it
  // stays.
  connect(fade_, &QPropertyAnimation::finished, this, [this] {
    if (!shown_) hide();
  });
  setVisible(false);
  setObjectName(QStringLiteral("updatePill"));
  setToolTip(UpdatePill::tooltip());
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setFixedHeight(22);
  setStyleSheet(QStringLiteral("QToolButton { color: white; background: rgba(0,0,0,184); border-radius: 11px;"
                               " padding: 0 9px; font-size: 11px; font-weight: 600; }"
                               " QToolButton::menu-indicator { image: none; width: 0; }"));
  setMenu(new QMenu(this));
  connect(&updater_, &Updater::stateChanged, this, [this] { refresh(); });
  refresh();
}

void UpdatePillView::refresh() {
  const UpdatePill pill = UpdatePill::of(updater_.state());
  // Download progress refreshes the pill many times, and without this test each one would restart
  // the fade.
  if (pill.shown != shown_) fade(pill.shown);
  // Texts from the feed are shown as they are: "&" is not a mnemonic.
  auto plain = [](QString t) { return t.replace(QLatin1Char('&'), QStringLiteral("&&")); };
  setText(glyph(pill.symbol) + QStringLiteral("  ") + plain(pill.text));
  QMenu* m = menu();
  m->clear();
  for (const auto& item : pill.items) {
    QAction* a = m->addAction(plain(item.text));
    if (!item.action) {
      a->setEnabled(false);
      continue;
    }
    // The action is copied into the handler because pill is gone when refresh returns, long before
    // a click.
    connect(a, &QAction::triggered, this, [this, action = item.action] { action(updater_); });
  }
  adjustSize();
}

void UpdatePillView::fade(bool in) {
  shown_ = in;
  fade_->stop();
  // A hidden button starts from fully transparent; one still fading out keeps its opacity. Turned
  // round at 0.4, it runs from 0.4 to 1 and takes the full kFadeMs.
  if (in && isHidden()) opacity_->setOpacity(0);
  // From wherever a fade running the other way had got to.
  fade_->setStartValue(opacity_->opacity());
  fade_->setEndValue(in ? 1.0 : 0.0);
  if (in) show();
  fade_->start();
}

}  // namespace orvanel
