/*
 * A floating search field for one pane drives the model's search and shows its match count,
 * sliding in and out of the top right corner of the tile. Typing arms a short timer that hands the
 * text to the model, while Return searches at once or steps through the matches. The model's
 * change signals come back to redraw the counter, whose width in turn decides the size and
 * position of the bar. The static entry point ties a bar to a tile: it watches which pane is being
 * searched, creates the bar lazily and reverses a running slide when the state flips. Sizing has
 * to come before placing, because the resting x is worked out from the bar's current width.
 */
#include "window/find_bar.hpp"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTransform>
#include <QVariantAnimation>

#include <algorithm>
#include <memory>

#include "model/app_model.hpp"
#include "window/chrome_theme.hpp"

namespace orvanel {

namespace {
const QColor kSurface = QColor::fromRgbF(0.925f, 0.929f, 0.906f);
const QColor kControl = QColor::fromRgbF(0.42f, 0.44f, 0.45f);
const QColor kCounter = QColor::fromRgbF(0.69f, 0.7f, 0.71f);
const QColor kError = QColor::fromRgbF(0.788f, 0.2f, 0.2f);
constexpr double kRadius = 10;
constexpr int kSlideMs = 150;

QToolButton* symbolButton(const QString& icon, const QString& tip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setAutoRaise(true);
  b->setIcon(QIcon(ChromeTheme::icon(icon, 11, kControl)));
  b->setIconSize(QSize(11, 11));
  b->setToolTip(tip);
  // Without focus on click, stepping through matches leaves the keys in the query field.
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(QStringLiteral("QToolButton{border:none;padding:2px;}"));
  return b;
}

// The bar's shadow, drawn together with the bar at the bar's fade opacity (a widget takes one
// effect only).
class FadingShadow final : public QGraphicsDropShadowEffect {
 public:
  using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;
  void setOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
  }

 protected:
  // Multiplying keeps whatever opacity the painter already carries. The base class draws both the
  // bar's own pixels and the shadow, so one factor fades them together.
  void draw(QPainter* painter) override {
    painter->save();
    painter->setOpacity(painter->opacity() * opacity_);
    QGraphicsDropShadowEffect::draw(painter);
    painter->restore();
  }

 private:
  qreal opacity_ = 1;
};
}  // namespace

SearchBarView::SearchBarView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      field_(new QLineEdit(this)),
      counter_(new QLabel(this)),
      previous_(symbolButton(QStringLiteral("arrow.up"), QStringLiteral("Find Previous (Shift+Super+G)"), this)),
      next_(symbolButton(QStringLiteral("arrow.down"), QStringLiteral("Find Next (Super+G)"), this)),
      done_(symbolButton(QStringLiteral("xmark"), QStringLiteral("Done (Esc)"), this)) {
  setObjectName(QStringLiteral("searchBar"));
  setFixedHeight(kHeight);
  // Always the light look, whatever the desktop's.
  QPalette light;
  // A transparent base lets the rounded surface painted by the bar show through the field.
  light.setColor(QPalette::Base, Qt::transparent);
  light.setColor(QPalette::Text, QColor::fromRgbF(0, 0, 0, 0.85f));
  light.setColor(QPalette::Highlight, kControl);
  light.setColor(QPalette::PlaceholderText, QColor::fromRgbF(0, 0, 0, 0.35f));
  setPalette(light);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(13, 0, 13, 0);
  row->setSpacing(9);
  auto* glass = new QLabel(this);
  glass->setPixmap(ChromeTheme::icon(QStringLiteral("magnifyingglass"), 12, ChromeTheme::faded(kControl, 0.7)));
  row->addWidget(glass);

  field_->setPlaceholderText(QStringLiteral("Find\u2026"));
  field_->setFrame(false);
  field_->setFixedWidth(kFieldWidth);
  field_->setFont(ChromeTheme::uiFont(13, QFont::Normal));
  field_->setPalette(light);
  field_->installEventFilter(this);
  row->addWidget(field_);

  counter_->setFont(ChromeTheme::uiFont(12, QFont::Normal));
  // With the Minimum policy the layout treats the width of the text as a lower bound.
  counter_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  row->addWidget(counter_);

  auto* separator = new QWidget(this);
  separator->setFixedSize(1, 18);
  separator->setAutoFillBackground(true);
  QPalette sep;
  sep.setColor(QPalette::Window, QColor::fromRgbF(0, 0, 0, 0.1f));
  separator->setPalette(sep);
  row->addWidget(separator);
  row->addWidget(previous_);
  row->addWidget(next_);
  row->addWidget(done_);

  auto* shadow = new FadingShadow(this);
  shadow_ = shadow;
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.28f));
  shadow->setBlurRadius(28);
  shadow->setOffset(0, 5);
  setGraphicsEffect(shadow);

  // Each edit restarts this timer, so a burst of typing ends in a single search, 120 ms after the
  // last key.
  pending_.setSingleShot(true);
  pending_.setInterval(kDebounceMs);
  connect(&pending_, &QTimer::timeout, this, [this] {
    // The search may have moved to another pane or closed during the wait; this text belongs to
    // the pane it was typed for and is dropped then.
    if (model_.searchPanelID() != pendingPanel_) return;
    searchedQuery_ = field_->text();
    model_.runSearch(searchedQuery_);
  });
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { queryEdited(text); });
  connect(previous_, &QToolButton::clicked, this, [this] { model_.advanceSearch(-1); });
  connect(next_, &QToolButton::clicked, this, [this] { model_.advanceSearch(1); });
  connect(done_, &QToolButton::clicked, this, [this] { model_.endSearch(); });
  for (auto signal : {&AppModel::searchMatchCountChanged, &AppModel::searchMatchIndexChanged,
                      &AppModel::searchPatternValidChanged, &AppModel::searchMatchTruncatedChanged}) {
    connect(&model_, signal, this, [this] { refreshCounter(); });
  }
  connect(&model_, &AppModel::searchFocusTokenChanged, this, [this] { takeFocus(); });
  refreshCounter();
}

// The index counts from zero and the text from one: index 2 of 12 truncated matches gives "3/12+".
// With matches but no current one, -1 + 1 gives "0/12". An invalid pattern wins over any count,
// and an empty query without matches shows nothing.
QString SearchBarView::counterText(bool valid, int count, std::optional<int> index, bool truncated, bool queryEmpty) {
  if (!valid) return QStringLiteral("bad pattern");
  if (count == 0) return queryEmpty ? QString() : QStringLiteral("No results");
  return QStringLiteral("%1/%2%3").arg(index.value_or(-1) + 1).arg(count).arg(truncated ? QStringLiteral("+") : QString());
}

void SearchBarView::refreshCounter() {
  const bool queryEmpty = field_->text().isEmpty();
  const int count = model_.searchMatchCount();
  counter_->setText(counterText(model_.searchPatternValid(), count, model_.searchMatchIndex(),
                                model_.searchMatchTruncated(), queryEmpty));
  const bool error = !model_.searchPatternValid() || (!queryEmpty && count == 0);
  QPalette p = counter_->palette();
  p.setColor(QPalette::WindowText, error ? kError : kCounter);
  counter_->setPalette(p);
  previous_->setEnabled(count > 0);
  next_->setEnabled(count > 0);
  // The new text may be wider or narrower than the old one, so the bar is measured again after
  // every refresh.
  fitCounter();
}

// The counter is never squeezed: the bar grows or shrinks to the left, its trailing edge staying
// in the tile's corner.
void SearchBarView::fitCounter() {
  auto* tile = parentWidget();
  const int before = width();
  fitWidth();
  if (!tile || width() == before || !isVisible()) return;
  const QPoint end(tile->width() - width() - kTrailingInset, kTopInset);
  if (motion_ && motion_->state() == QAbstractAnimation::Running) {
    // A bar on its way in is sent to the corrected corner; one on its way out keeps going, as a
    // new target would bring it back.
    if (slidingIn_) slide(true, end);
    return;
  }
  // Only x changes, since the height of the bar does not depend on the counter.
  move(end.x(), y());
}

// Starts again from the full field width each time, so the field regains its room when the tile
// widens or the counter shrinks.
void SearchBarView::fitWidth() {
  field_->setFixedWidth(kFieldWidth);
  adjustSize();
  const QWidget* tile = parentWidget();
  if (!tile) return;
  // In a tile 260 wide the bar may take 260 - 28 = 232. A bar of 300 is 68 over, so the field
  // drops from 168 to 100. Beyond 120 over, the field stays at 48 and the bar remains too wide.
  const int over = width() - (tile->width() - 2 * kTrailingInset);
  if (over <= 0) return;
  field_->setFixedWidth(std::max(kMinFieldWidth, kFieldWidth - over));
  adjustSize();
}

void SearchBarView::queryEdited(const QString&) {
  pending_.stop();
  // Remembered at the time of the edit, for the timer to compare with the pane being searched when
  // it fires.
  pendingPanel_ = model_.searchPanelID();
  pending_.start();
  refreshCounter();
}

// Text that differs from the last searched query is searched at once, without waiting for the
// timer. Return on unchanged text steps instead: after typing "foo", the first Return searches,
// the second goes to the next match, and Shift+Return goes back.
void SearchBarView::returnPressed(bool shift) {
  if (field_->text() != searchedQuery_) {
    pending_.stop();
    searchedQuery_ = field_->text();
    model_.runSearch(searchedQuery_);
    return;
  }
  model_.advanceSearch(shift ? -1 : 1);
}

void SearchBarView::carryQuery(const QString& field, const QString& searched) {
  pending_.stop();
  {
    // Setting the text would otherwise count as an edit and search again for a query whose results
    // are already shown.
    const QSignalBlocker quiet(field_);
    field_->setText(field);
  }
  searchedQuery_ = searched;
  // Typed but not yet searched: the search still comes.
  if (field != searched) queryEdited(field);
  refreshCounter();
  field_->selectAll();
}

void SearchBarView::takeFocus() {
  // Already there, the query is left as it is: selected, the next key typed would replace it.
  if (!isVisible() || field_->hasFocus()) return;
  field_->setFocus(Qt::OtherFocusReason);
  field_->selectAll();
}

bool SearchBarView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      returnPressed(key->modifiers() & Qt::ShiftModifier);
      // Consumed here, so the line edit does not act on the key as well.
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      model_.endSearch();
      return true;
    }
  }
  // The tile is watched through the same filter as the field. Qt has already stored the new
  // geometry when it sends the resize event, so the tile's width is current here.
  if (watched == parent() && event->type() == QEvent::Resize) {
    auto* tile = static_cast<QWidget*>(parent());
    fitWidth();
    const QPoint end(tile->width() - width() - kTrailingInset, kTopInset);
    // A bar made in a tile not laid out yet slides towards a corner the tile no longer has.
    if (motion_ && motion_->state() == QAbstractAnimation::Running && slidingIn_) {
      slide(true, end);
    } else {
      move(end);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SearchBarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(shape, kSurface);
}

// A press on the bar beside its controls goes to the field. The event stays accepted, so it does
// not travel on to the tile underneath.
void SearchBarView::mousePressEvent(QMouseEvent*) { takeFocus(); }

// Qt tells the input method where the field is when the field gets the keys, and again only when
// the field itself moves; the bar slides in after that, and the candidate window would open
// where the slide began.
void SearchBarView::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The input method serves one focused item; reporting this field while another object has the
  // focus would misplace that object's candidate window.
  if (QGuiApplication::focusObject() != field_) return;
  QInputMethod* im = QGuiApplication::inputMethod();
  const QPoint at = field_->mapTo(field_->window(), QPoint());
  im->setInputItemTransform(QTransform::fromTranslate(at.x(), at.y()));
  im->setInputItemRectangle(field_->rect());
  im->update(Qt::ImCursorRectangle | Qt::ImInputItemClipRectangle);
}

void SearchBarView::hideEvent(QHideEvent* event) {
  // A hidden bar must not start a search, so one still waiting is dropped.
  pending_.stop();
  QWidget::hideEvent(event);
}

void SearchBarView::setFade(qreal opacity) {
  opacity_ = opacity;
  // The cast relies on the constructor's effect staying installed: setting another one on this
  // widget would delete it and leave the pointer dangling.
  static_cast<FadingShadow*>(shadow_)->setOpacity(opacity);
}

void SearchBarView::slide(bool in, QPoint end) {
  // Stopping midway does not emit finished, so an interrupted exit never hides the bar that is now
  // coming back.
  if (motion_) motion_->stop();  // a reversal starts from where the bar is now
  slidingIn_ = in;
  auto* group = new QParallelAnimationGroup(this);
  auto* move = new QPropertyAnimation(this, "pos", group);
  move->setDuration(kSlideMs);
  move->setEasingCurve(QEasingCurve::OutCubic);
  // With no start value, the property animation begins at the current position. The fade has no
  // property to read, so its start is given explicitly.
  move->setEndValue(end);
  auto* fade = new QVariantAnimation(group);
  fade->setDuration(kSlideMs);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  fade->setStartValue(opacity_);
  fade->setEndValue(in ? 1.0 : 0.0);
  connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setFade(v.toReal()); });
  group->addAnimation(move);
  group->addAnimation(fade);
  connect(group, &QAbstractAnimation::finished, this, [this, in] {
    if (!in) hide();
  });
  motion_ = group;
  // The group deletes itself once stopped, and the guarded pointer then turns null, which is why
  // its users test it first.
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void SearchBarView::follow(AppModel& model, QWidget* tile, const QUuid& panelID, bool floating) {
  // Made on first use and kept while the tile lives; the query stays while the bar stays open.
  auto made = std::make_shared<QPointer<SearchBarView>>();
  auto update = [&model, tile, panelID, floating, made] {
    SearchBarView* bar = *made;
    const bool searched = model.searchPanelID() == panelID;
    const bool open = searched && model.pipPanelIDs().contains(panelID) == floating;
    if (!open) {
      // Marked only when the search has left this pane. A pane that merely pops out or returns
      // hides the bar too, but its query is kept.
      if (bar && !searched) bar->dismissed_ = true;
      if (bar && bar->isVisible()) bar->slide(false, QPoint(bar->x(), -bar->height()));
      return;
    }
    if (!bar) {
      bar = new SearchBarView(model, tile);
      *made = bar;
      tile->installEventFilter(bar);
    }
    if (bar->dismissed_) {
      // Closing cleared the pane's search; a query left in the field would claim no results.
      bar->dismissed_ = false;
      // Blocked so that clearing does not schedule a search for the empty text.
      const QSignalBlocker quiet(bar->field_);
      bar->field_->clear();
      bar->pending_.stop();
      bar->searchedQuery_.clear();
      bar->refreshCounter();
    }
    bar->fitWidth();
    const QPoint end(tile->width() - bar->width() - kTrailingInset, kTopInset);
    // A bar caught during its exit is still visible and turns round from its present place and
    // fade. A hidden one starts just above the tile, fully transparent.
    if (!bar->isVisible()) {
      bar->move(end.x(), -bar->height());
      bar->setFade(0);
    }
    bar->show();
    bar->raise();
    bar->slide(true, end);
    // Comes after showing, as an invisible bar declines the focus.
    bar->takeFocus();
  };
  // The tile is the context object, so the connections end with it and the captured pointer is not
  // used afterwards.
  QObject::connect(&model, &AppModel::searchPanelIDChanged, tile, update);
  QObject::connect(&model, &AppModel::pipPanelIDsChanged, tile, update);
  // Covers a search that is already open when the tile is set up, for which no signal would come.
  update();
}

}  // namespace orvanel
