/*
 * Lists the colour schemes as cards in a floating panel, narrows them by name and by dark or
 * light, and previews, commits or reverts the highlighted one. A change of query, filter or user
 * schemes runs rebuildCards(), which replaces the cards with new ones made from results();
 * selectedIndex_ is a position in that same list and means nothing without it. The arrows and the
 * pointer only put a scheme in force in the model, while commitSelected() and revertAndClose()
 * also store its name and then close. The search field holds the keyboard, and eventFilter() takes
 * the arrows, Return and Escape before the field sees them.
 */
#include "settings/theme_picker.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "commandbar/fuzzy_match.hpp"
#include "model/app_model.hpp"
#include "settings/settings_style.hpp"
#include "settings/theme_card.hpp"

namespace orvanel {

using SettingsStyle::white;

// Only whether there is a match counts; its value is dropped, so the picker keeps the schemes in
// their own order and does not rank them.
bool schemeNameMatches(const QString& query, const QString& name) {
  return FuzzyMatch::match(query, name).has_value();
}

namespace {

// The badge: the scheme in force's ANSI 5 to ANSI 4, with a palette drawn in white.
class PaletteBadge final : public QWidget {
 public:
  PaletteBadge(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedSize(26, 26);
    // The colours are read from the model at each paint, so a repaint is all the badge needs to
    // follow a preview.
    connect(&model, &AppModel::colorSchemeChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = model_.colorScheme();
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, SettingsStyle::drawn(s.ansi[5]));
    g.setColorAt(1, SettingsStyle::drawn(s.ansi[4]));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(7, 7, 12, 12));
    // The three holes take the same gradient, laid over the whole widget, so each has the colour
    // the background has at that spot and looks cut through the white disc.
    p.setBrush(g);
    for (const QPointF c : {QPointF(10.5, 10.5), QPointF(15.5, 10.5), QPointF(10.5, 15.5)})
      p.drawEllipse(c, 1.5, 1.5);
  }

 private:
  AppModel& model_;
};

QToolButton* segment(const QString& title, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(title);
  b->setCheckable(true);
  // A click on a segment must not take the keyboard from the search field, the one place where the
  // arrows are handled.
  b->setFocusPolicy(Qt::NoFocus);
  b->setFixedSize(50, 22);
  b->setFont(SettingsStyle::font(11));
  SettingsStyle::segment(*b);
  return b;
}

QWidget* hint(const QString& symbol, const QString& label, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  auto* s = new QLabel(symbol, box);
  s->setFont(SettingsStyle::font(9, QFont::DemiBold));
  auto* l = new QLabel(label, box);
  l->setFont(SettingsStyle::font(11));
  QPalette p = box->palette();
  p.setColor(QPalette::WindowText, white(0.5));
  s->setPalette(p);
  p.setColor(QPalette::WindowText, white(0.35));
  l->setPalette(p);
  row->addWidget(s);
  row->addWidget(l);
  return box;
}

}  // namespace

ThemePickerView::ThemePickerView(AppModel& model, std::function<void()> focusPane, QWidget* parent)
    : QWidget(parent), model_(model), focusPane_(std::move(focusPane)), panel_(new FloatingPanel(this)) {
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(panel_);
  header->setFixedHeight(62);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(18, 0, 18, 0);
  headerRow->setSpacing(12);
  badge_ = new PaletteBadge(model, header);
  search_ = new QLineEdit(header);
  search_->setPlaceholderText(QStringLiteral("Search themes\u2026"));
  search_->setFrame(false);
  search_->setFont(SettingsStyle::font(19, QFont::Medium));
  search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
  // The filter sees the field's keys first; without it the arrows and Escape would be the line
  // edit's own.
  search_->installEventFilter(this);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setQuery(text); });
  auto* filters = new QWidget(header);
  filters->setFixedWidth(150);
  auto* filterRow = new QHBoxLayout(filters);
  filterRow->setContentsMargins(0, 0, 0, 0);
  filterRow->setSpacing(0);
  filterButtons_ = new QButtonGroup(this);
  const std::pair<Filter, QString> segments[] = {
      {Filter::all, QStringLiteral("All")}, {Filter::dark, QStringLiteral("Dark")}, {Filter::light, QStringLiteral("Light")}};
  for (const auto& [f, title] : segments) {
    QToolButton* b = segment(title, filters);
    // The button's id is the enum's value, so the click handler, setFilter() and filterButton()
    // can cast between the two without a table.
    filterButtons_->addButton(b, static_cast<int>(f));
    filterRow->addWidget(b);
  }
  filterButtons_->button(0)->setChecked(true);
  connect(filterButtons_, &QButtonGroup::idClicked, this, [this](int id) { setFilter(Filter(id)); });
  auto* plus = new QToolButton(header);
  plus->setText(QStringLiteral("+"));
  plus->setToolTip(QStringLiteral("New theme from the selected one"));
  plus->setAccessibleName(QStringLiteral("New theme from the selected one"));
  plus->setFixedSize(26, 26);
  plus->setFocusPolicy(Qt::NoFocus);
  plus->setFont(SettingsStyle::font(13, QFont::DemiBold));
  plus->setStyleSheet(QStringLiteral(
      "QToolButton { background: rgba(255,255,255,20); border: none; border-radius: 7px; color: rgba(255,255,255,204); }"));
  plus_ = plus;
  connect(plus, &QToolButton::clicked, this, [this] {
    // The list is worked out again at the click, as the query may have changed since the button
    // was made. With no results, or an index outside them, the copy is made from the scheme in
    // force.
    const auto list = results();
    editCopy(selectedIndex_ >= 0 && selectedIndex_ < static_cast<int>(list.size()) ? list[static_cast<size_t>(selectedIndex_)]
                                                                                  : model_.colorScheme());
  });
  headerRow->addWidget(badge_);
  headerRow->addWidget(search_, 1);
  headerRow->addWidget(filters);
  headerRow->addWidget(plus);

  scroll_ = new QScrollArea(panel_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  // Made without a parent, since setWidget() below hands it to the scroll area, which then owns
  // it.
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(10, 10, 10, 10);
  listLayout_->setSpacing(6);
  scroll_->setWidget(list_);
  // A click anywhere on the panel leaves the keyboard with the search field, which alone takes the
  // picker's keys: the picker itself or its list would keep them and do nothing with the arrows.
  scroll_->setFocusPolicy(Qt::NoFocus);
  setFocusProxy(search_);

  auto* footer = new QWidget(panel_);
  footer->setFixedHeight(34);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(16, 0, 16, 0);
  footerRow->setSpacing(14);
  footerRow->addWidget(hint(QStringLiteral("\u2191\u2193"), QStringLiteral("preview"), footer));
  footerRow->addWidget(hint(QStringLiteral("\u23CE"), QStringLiteral("apply"), footer));
  footerRow->addWidget(hint(QStringLiteral("esc"), QStringLiteral("cancel"), footer));
  footerRow->addStretch(1);
  count_ = new QLabel(footer);
  count_->setFont(SettingsStyle::font(11));
  QPalette countPalette = count_->palette();
  countPalette.setColor(QPalette::WindowText, white(0.35));
  count_->setPalette(countPalette);
  footerRow->addWidget(count_);

  column->addWidget(header);
  column->addWidget(divider(panel_));
  column->addWidget(scroll_);
  column->addWidget(divider(panel_));
  column->addWidget(footer);
  panel_->setFixedWidth(kPanelWidth);

  // A scheme saved or deleted while the picker is up shows at once. The index is kept as it is, so
  // after a deletion it can point at the next scheme or past the end.
  connect(&model_, &AppModel::userSchemesChanged, this, [this] { rebuildCards(); });

  // What was in force when the picker came up, and its card highlighted.
  committed_ = model_.colorScheme();
  // Done while query_ is still empty and filter_ is still all, so the index is found in the
  // starting list. A scheme in force that is not listed leaves the first card highlighted.
  const auto list = results();
  const auto found = std::find_if(list.begin(), list.end(), [&](const ColorScheme& s) { return s.name == committed_.name; });
  selectedIndex_ = found == list.end() ? 0 : static_cast<int>(found - list.begin());
  // Must come after committed_ and selectedIndex_ are set: each card is told when it is made
  // whether it is the selected and the committed one.
  rebuildCards();
}

// Prebuilt schemes come first, then the user's, each group in its own order. The schemes are
// copied out, so a caller's list stays whole when the model's schemes change. Card indices and
// selectedIndex_ rely on this order being the same from call to call.
std::vector<ColorScheme> ThemePickerView::results() const {
  std::vector<ColorScheme> out;
  for (const auto* source : {&ColorScheme::prebuilt(), &model_.userSchemes()}) {
    for (const ColorScheme& s : *source) {
      // The comparison covers both halves of the filter. With light chosen, filter_ ==
      // Filter::dark is false, so a scheme with isDark false is kept and one with isDark true is
      // dropped.
      const bool kept = filter_ == Filter::all || (filter_ == Filter::dark) == s.isDark;
      if (kept && schemeNameMatches(query_, s.name)) out.push_back(s);
    }
  }
  return out;
}

void ThemePickerView::setFilter(Filter filter) {
  // Checking a button in code does not emit idClicked, so this does not call back into
  // setFilter(). It comes before the early return so that the button always agrees with the filter
  // asked for.
  if (auto* b = filterButtons_->button(static_cast<int>(filter))) b->setChecked(true);
  if (filter_ == filter) return;
  filter_ = filter;
  // The old index belonged to the old list. The first card is highlighted but not put in force;
  // the panes change when the selection is moved or a card is entered.
  selectedIndex_ = 0;
  rebuildCards();
}

void ThemePickerView::setQuery(const QString& query) {
  // Setting the text sends textChanged, which enters this method again and does the work there;
  // the outer call then finds query_ equal and returns. Typing starts from the signal, where the
  // text already matches.
  if (search_->text() != query) search_->setText(query);
  if (query_ == query) return;
  query_ = query;
  selectedIndex_ = 0;
  rebuildCards();
}

void ThemePickerView::rebuildCards() {
  // Cards are hidden now and deleted later, because Delete in a card's context menu can lead here
  // while that card's own handler is still running. The loop after it deletes the layout items,
  // which do not own the cards.
  for (ThemeCardView* card : cards_) {
    card->hide();
    card->deleteLater();
  }
  cards_.clear();
  while (QLayoutItem* item = listLayout_->takeAt(0)) delete item;
  const auto list = results();
  for (size_t i = 0; i < list.size(); ++i) {
    const int index = static_cast<int>(i);
    // Copied so that the handlers below can hold it by value: they outlive this list. The captured
    // index stays right because a new list brings new cards.
    const ColorScheme scheme = list[i];
    auto* card = new ThemeCardView(
        scheme, index == selectedIndex_, scheme.name == committed_.name,
        [this, index] {
          setSelectedIndex(index);
          commitSelected();
        },
        [this, index, scheme](bool entered) {
          // Leaving a card changes nothing, so the last one entered stays highlighted and in
          // force.
          if (!entered) return;
          setSelectedIndex(index);
          model_.applyColorScheme(scheme);
        },
        list_);
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(card, &QWidget::customContextMenuRequested, this, [this, card, scheme](const QPoint& at) {
      QMenu* menu = contextMenu(scheme);
      // Blocks until the menu is dismissed; the menu belongs to this handler and is deleted right
      // after.
      menu->exec(card->mapToGlobal(at));
      delete menu;
    });
    listLayout_->addWidget(card);
    // A child made while the list is on screen stays hidden until shown, and the layout would
    // leave it out of the height the list is given.
    card->show();
    cards_.push_back(card);
  }
  listLayout_->addStretch(0);
  count_->setText(QString::number(list.size()) + QStringLiteral(" themes"));
  // Measured once the new cards and the stretch are in, since placePanel() limits the list by this
  // height.
  naturalListHeight_ = listLayout_->sizeHint().height();
  placePanel();
  // Run again after the panel has its height, so that the highlighted card is scrolled into view
  // within the new viewport.
  setSelectedIndex(selectedIndex_);
}

// Takes an index outside the list as it is: no card is then highlighted and nothing scrolls.
// Putting the scheme in force is left to the callers.
void ThemePickerView::setSelectedIndex(int index) {
  selectedIndex_ = index;
  for (size_t i = 0; i < cards_.size(); ++i) cards_[i]->setSelected(static_cast<int>(i) == index);
  if (index >= 0 && index < static_cast<int>(cards_.size())) {
    // Cards that were just added need the list resized around them before there is a position to
    // scroll to.
    list_->adjustSize();
    scroll_->ensureWidgetVisible(cards_[static_cast<size_t>(index)], 0, 0);
  }
}

void ThemePickerView::moveSelection(int step) {
  const auto list = results();
  if (list.empty()) return;
  // The selection stops at the ends and does not wrap. With three results, a step down from index
  // 2 gives clamp(3, 0, 2), which is 2 again; a stale index of 5 stepped up lands on 2 as well.
  const int index = std::clamp(selectedIndex_ + step, 0, static_cast<int>(list.size()) - 1);
  setSelectedIndex(index);
  model_.applyColorScheme(list[static_cast<size_t>(index)]);
}

void ThemePickerView::commitSelected() {
  const auto list = results();
  // With no results, or an index past the end of a shrunken list, there is nothing to commit, and
  // Return acts like Escape.
  if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(list.size())) {
    revertAndClose();
    return;
  }
  // Refers into the local list, not the model, so it stays valid through the calls below.
  const ColorScheme& chosen = list[static_cast<size_t>(selectedIndex_)];
  model_.applyColorScheme(chosen);
  model_.defaults().setValue(QStringLiteral("colorScheme"), chosen.name);
  close();
}

// Previews have replaced the scheme in force, so both it and the stored name are put back from
// committed_, which is Kel if the original was deleted meanwhile.
void ThemePickerView::revertAndClose() {
  model_.applyColorScheme(committed_);
  model_.defaults().setValue(QStringLiteral("colorScheme"), committed_.name);
  close();
}

void ThemePickerView::close() {
  if (closed_) return;
  // Set before the model is told, so that a call arriving through that change ends at the check
  // above.
  closed_ = true;
  model_.setThemePickerVisible(false);
  if (focusPane_) focusPane_();
}

// The copy is not added to the user schemes here; it only seeds the studio, which saves it under a
// new name or drops it. Its source becomes custom even when it was made from a built-in scheme.
void ThemePickerView::editCopy(const ColorScheme& scheme) {
  ColorScheme copy = scheme;
  copy.name = model_.uniqueSchemeName(scheme.name + QStringLiteral(" copy"));
  copy.source = SchemeSource::custom;
  model_.openThemeStudio(copy);
}

QMenu* ThemePickerView::contextMenu(const ColorScheme& scheme) {
  auto* menu = new QMenu(this);
  // The actions hold their own copy of the scheme, since the card that offered the menu can be
  // replaced while the menu is open.
  menu->addAction(QStringLiteral("Edit a copy"), this, [this, scheme] { editCopy(scheme); });
  // Built-in schemes offer the copy alone; editing in place and deleting need a scheme of the
  // user's.
  if (scheme.source != SchemeSource::builtin) {
    menu->addAction(QStringLiteral("Edit"), this, [this, scheme] { model_.openThemeStudio(scheme); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete"), this, [this, scheme] {
      // The scheme to go back to is gone: the default, which the model puts in force and stores
      // in its place, is.
      if (committed_.name == scheme.name) committed_ = ColorScheme::kel();
      model_.deleteUserScheme(scheme);
    });
  }
  return menu;
}

QWidget* ThemePickerView::filterButton(Filter filter) const { return filterButtons_->button(static_cast<int>(filter)); }

void ThemePickerView::placePanel() {
  // In a short window the list gives up height before the panel runs off the bottom.
  const int room = height() - kPanelTop - 24 - 62 - 34 - 2;
  // Takes the smallest of the cards' own height, the cap of 440 and the room left, which is never
  // counted as less than 80. In a window 600 high, room is 600 - 96 - 24 - 62 - 34 - 2 = 382, so a
  // list of 500 gets 382 and scrolls. The 62 and 34 are the header's and footer's fixed heights
  // and must change with them.
  scroll_->setFixedHeight(std::min({naturalListHeight_, kMaxListHeight, std::max(room, 80)}));
  panel_->adjustSize();
  panel_->move((width() - panel_->width()) / 2, kPanelTop);
}

void ThemePickerView::showEvent(QShowEvent*) {
  placePanel();
  // The first showing only: coming back into view later must not pull the keyboard to the field
  // again. The selection is set once more because the sizes used in the constructor were not yet
  // those of the window.
  if (!shownOnce_) {
    shownOnce_ = true;
    search_->setFocus(Qt::OtherFocusReason);
    setSelectedIndex(selectedIndex_);
  }
}

void ThemePickerView::resizeEvent(QResizeEvent*) { placePanel(); }

// Hiding would pass the keyboard on to the next widget in the chain, or to none, and a pane that
// got it that way would become the focused pane.
void ThemePickerView::hideEvent(QHideEvent* event) {
  // A spontaneous hide comes from the window system, as when the window is minimised, and leaves
  // the focus alone. The pane is also left alone when the keyboard was already outside the picker.
  if (!event->spontaneous() && focusPane_ && isAncestorOf(QApplication::focusWidget())) focusPane_();
}

void ThemePickerView::paintEvent(QPaintEvent*) {
  // The backdrop: invisible, but it takes the clicks outside the panel.
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.001f));
}

void ThemePickerView::mousePressEvent(QMouseEvent* event) {
  // Accepted so that the press does not travel on to the widget below, then treated as a cancel.
  event->accept();
  revertAndClose();
}

void ThemePickerView::keyPressEvent(QKeyEvent* event) {
  // Covers an Escape that reaches the picker itself; one typed in the search field is taken by
  // eventFilter().
  if (event->key() == Qt::Key_Escape) {
    revertAndClose();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ThemePickerView::focusNextPrevChild(bool next) { return SettingsStyle::focusNextWithin(*this, next); }

bool ThemePickerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Returning true keeps the key from the field. Other keys fall through and are typed as usual.
    switch (key->key()) {
      case Qt::Key_Down: moveSelection(1); return true;
      case Qt::Key_Up: moveSelection(-1); return true;
      case Qt::Key_Return:
      case Qt::Key_Enter: commitSelected(); return true;
      case Qt::Key_Escape: revertAndClose(); return true;
      default: break;
    }
  }
  if (watched == search_ && event->type() == QEvent::ShortcutOverride) {
    // Escape and the arrows belong to the picker while its field has the keyboard.
    const int k = static_cast<QKeyEvent*>(event)->key();
    if (k == Qt::Key_Escape || k == Qt::Key_Up || k == Qt::Key_Down) {
      // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which the branch
      // above handles, instead of firing a shortcut bound to it.
      event->accept();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvanel
