#include "settings/template_token_field.hpp"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStringListModel>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include "appearance/white_space.hpp"
#include "model/tab_title.hpp"
#include "settings/settings_style.hpp"

namespace orvanel {

QStringList TemplateToken::variables() const {
  QStringList out;
  for (const QString& piece : expression.split(QStringLiteral("||"))) {
    const QString v = trimmedSpaces(piece).toLower();
    if (!v.isEmpty()) out << v;
  }
  return out;
}

QString TemplateToken::displayName() const {
  QStringList names;
  for (const QString& v : variables()) names << TabTitle::displayName(v);
  return names.join(QStringLiteral(" \u2225 "));
}

namespace TemplateTokens {

std::vector<TemplateElement> parse(const QString& templateText) {
  std::vector<TemplateElement> out;
  QString rest = templateText;
  while (true) {
    const qsizetype open = rest.indexOf(QStringLiteral("{{"));
    if (open < 0) {
      if (!rest.isEmpty()) out.emplace_back(rest);
      return out;
    }
    if (open > 0) out.emplace_back(rest.left(open));
    const qsizetype close = rest.indexOf(QStringLiteral("}}"), open + 2);
    if (close < 0) {
      out.emplace_back(rest.mid(open));
      return out;
    }
    out.emplace_back(std::make_shared<TemplateToken>(TemplateToken{trimmedSpaces(rest.mid(open + 2, close - open - 2))}));
    rest = rest.mid(close + 2);
  }
}

QString serialize(const std::vector<TemplateElement>& content) {
  QString out;
  for (const TemplateElement& e : content) {
    if (const auto* text = std::get_if<QString>(&e)) {
      out += *text;
    } else {
      out += QStringLiteral("{{ ") + std::get<std::shared_ptr<TemplateToken>>(e)->expression + QStringLiteral(" }}");
    }
  }
  return out;
}

TemplateElement objectForEditedString(const QString& edited) {
  const QString name = trimmedSpaces(edited).toLower();
  if (TabTitle::variables().contains(name) || name == QLatin1String("path"))
    return std::make_shared<TemplateToken>(TemplateToken{name});
  return edited;
}

QStringList completions(const QString& substring) {
  const QString prefix = substring.toLower();
  QStringList out;
  for (const QString& v : TabTitle::variables())
    if (v.startsWith(prefix)) out << v;
  return out;
}

void switchVariable(TemplateToken& token, const QString& variable) {
  QStringList vars = token.variables();
  if (vars.isEmpty()) {
    vars << variable;
  } else {
    vars[0] = variable;
  }
  token.expression = vars.join(QStringLiteral(" || "));
}

void addFallback(TemplateToken& token, const QString& variable) {
  token.expression = (token.variables() << variable).join(QStringLiteral(" || "));
}

void removeFallbacks(TemplateToken& token) {
  const QStringList vars = token.variables();
  if (!vars.isEmpty()) token.expression = vars.first();
}

}  // namespace TemplateTokens

namespace {

// What a piece may shrink to when the template is wider than the field: long content is cut at
// the tail instead of widening the settings form past its window.
constexpr int kShrunkPiece = 24;

// Text between tokens, cut with an ellipsis when it gets less room than it needs.
class TextPiece final : public TailCutLabel {
 public:
  TextPiece(const QString& text, QWidget* parent) : TailCutLabel(text, parent) {
    setFont(SettingsStyle::font(12));
    setTextFormat(Qt::PlainText);
  }
  QSize minimumSizeHint() const override { return {std::min(kShrunkPiece, sizeHint().width()), sizeHint().height()}; }
};

// The pieces left to right at their natural widths, then the editor. When they do not all fit,
// the piece at the edge gets what is left, cut at its tail, and the pieces after it none; the
// editor always keeps its minimum width, so there is room to type.
class TailCutRow final : public QLayout {
 public:
  explicit TailCutRow(QWidget* parent) : QLayout(parent) {}
  ~TailCutRow() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override {
    return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
  }
  QSize sizeHint() const override {
    QSize total(0, 0);
    for (const QLayoutItem* item : items_) {
      total.rwidth() += item->sizeHint().width();
      total.setHeight(std::max(total.height(), item->sizeHint().height()));
    }
    total.rwidth() += spacing() * std::max(0, count() - 1);
    return grownByMargins(total);
  }
  // A row: it takes the width it is given, never more height than its tallest piece.
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  QSize minimumSize() const override {
    int height = 0;
    for (const QLayoutItem* item : items_) height = std::max(height, item->sizeHint().height());
    return grownByMargins(QSize(items_.empty() ? 0 : items_.back()->minimumSize().width(), height));
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    if (items_.empty()) return;
    const QRect area = contentsRect();
    QLayoutItem* editor = items_.back();
    const int limit = area.right() + 1 - editor->minimumSize().width() - spacing();
    int x = area.left();
    bool cut = false;
    auto place = [&](QLayoutItem* item, int width) {
      const int h = std::min(area.height(), item->sizeHint().height());
      item->setGeometry(QRect(x, area.top() + (area.height() - h) / 2, width, h));
    };
    for (size_t i = 0; i + 1 < items_.size(); ++i) {
      QLayoutItem* item = items_[i];
      const int natural = item->sizeHint().width();
      int width = natural;
      if (cut || x + natural > limit) {
        const int rest = limit - x;
        width = !cut && rest >= item->minimumSize().width() ? rest : 0;
        cut = true;
      }
      place(item, width);
      if (width > 0) x += width + spacing();
    }
    const int h = std::min(area.height(), editor->sizeHint().height());
    editor->setGeometry(QRect(x, area.top() + (area.height() - h) / 2, std::max(0, area.right() + 1 - x), h));
  }

 private:
  QSize grownByMargins(QSize size) const {
    const QMargins m = contentsMargins();
    return size.grownBy(m);
  }
  std::vector<QLayoutItem*> items_;
};

// A rounded token; a click opens its menu.
class TokenChip final : public QToolButton {
 public:
  TokenChip(const QString& label, QWidget* parent) : QToolButton(parent) {
    setText(label);
    setFocusPolicy(Qt::NoFocus);
    setFont(SettingsStyle::font(12));
    setStyleSheet(QStringLiteral("QToolButton { background: rgba(248,142,145,60); border: 1px solid rgba(248,142,145,140);"
                                 " border-radius: 8px; padding: 1px 7px; color: white; }"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize minimumSizeHint() const override { return {std::min(kShrunkPiece, sizeHint().width()), sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (const int full = sizeHint().width(); width() < full) {
      // The label's room is the chip less its padding and border, as in the full-size chip.
      const int room = width() - (full - fontMetrics().horizontalAdvance(text()));
      option.text = fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
    }
    p.drawComplexControl(QStyle::CC_ToolButton, option);
  }
};

}  // namespace

TemplateTokenField::TemplateTokenField(const QString& templateText, std::function<void(const QString&)> onChange,
                                       QWidget* parent)
    : QWidget(parent), content_(TemplateTokens::parse(templateText)), onChange_(std::move(onChange)),
      row_(new TailCutRow(this)), editor_(new QLineEdit(this)) {
  row_->setContentsMargins(0, 2, 0, 2);
  row_->setSpacing(2);
  editor_->setFrame(false);
  editor_->setFont(SettingsStyle::font(12));
  // Through the palette, not a style sheet, which would give the field the desktop's dark text.
  QPalette field = editor_->palette();
  field.setColor(QPalette::Base, Qt::transparent);
  editor_->setPalette(field);
  editor_->setMinimumWidth(60);
  auto* completer = new QCompleter(new QStringListModel(TabTitle::variables(), this), this);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  editor_->setCompleter(completer);
  editor_->installEventFilter(this);
  // While the completions show, the list has the keys and hands them straight to the editor,
  // past its filter.
  completer->popup()->installEventFilter(this);
  connect(editor_, &QLineEdit::returnPressed, this, [this] {
    // Return on a completion reaches the field before the completer puts the chosen name in;
    // taking the text then would commit it twice, the second time at the next Return.
    if (QWidget* popup = editor_->completer()->popup(); popup && popup->isVisible()) {
      QTimer::singleShot(0, this, [this] { commitEditor(); });
      return;
    }
    commitEditor();
  });
  // A whole placeholder, pasted or typed to its closing braces, is a token at once.
  connect(editor_, &QLineEdit::textEdited, this, [this](const QString& text) {
    const qsizetype open = text.indexOf(QStringLiteral("{{"));
    if (open >= 0 && text.indexOf(QStringLiteral("}}"), open + 2) >= 0) commitEditor();
  });
  rebuild();
}

void TemplateTokenField::setTemplate(const QString& templateText) {
  if (TemplateTokens::serialize(content_) == templateText) return;
  content_ = TemplateTokens::parse(templateText);
  rebuild();
}

std::vector<QWidget*> TemplateTokenField::chips() const {
  std::vector<QWidget*> out;
  for (QWidget* w : pieces_)
    if (dynamic_cast<TokenChip*>(w)) out.push_back(w);
  return out;
}

void TemplateTokenField::rebuild() {
  for (QWidget* w : pieces_) w->deleteLater();
  pieces_.clear();
  while (QLayoutItem* item = row_->takeAt(0)) delete item;
  for (const TemplateElement& e : content_) {
    if (const auto* text = std::get_if<QString>(&e)) {
      auto* label = new TextPiece(*text, this);
      pieces_.push_back(label);
      row_->addWidget(label);
      continue;
    }
    const auto token = std::get<std::shared_ptr<TemplateToken>>(e);
    auto* chip = new TokenChip(token->displayName(), this);
    connect(chip, &QToolButton::clicked, this, [this, chip, token] {
      QMenu* menu = tokenMenu(token);
      menu->exec(chip->mapToGlobal(QPoint(0, chip->height())));
      delete menu;
    });
    pieces_.push_back(chip);
    row_->addWidget(chip);
  }
  row_->addWidget(editor_);
}

QMenu* TemplateTokenField::tokenMenu(const std::shared_ptr<TemplateToken>& token) {
  auto* menu = new QMenu(this);
  const QStringList all = TabTitle::variables();
  const QStringList vars = token->variables();
  for (const QString& v : all) {
    QAction* item = menu->addAction(TabTitle::displayName(v));
    item->setCheckable(true);
    item->setChecked(!vars.isEmpty() && vars.first() == v);
    connect(item, &QAction::triggered, this, [this, token, v] {
      TemplateTokens::switchVariable(*token, v);
      commit();
    });
  }
  QStringList missing;
  for (const QString& v : all)
    if (!vars.contains(v)) missing << v;
  if (!missing.isEmpty()) {
    menu->addSeparator();
    QMenu* sub = menu->addMenu(QStringLiteral("Fall Back To"));
    for (const QString& v : missing) {
      connect(sub->addAction(TabTitle::displayName(v)), &QAction::triggered, this, [this, token, v] {
        TemplateTokens::addFallback(*token, v);
        commit();
      });
    }
  }
  if (vars.size() > 1) {
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Remove Fallbacks")), &QAction::triggered, this, [this, token] {
      TemplateTokens::removeFallbacks(*token);
      commit();
    });
  }
  return menu;
}

void TemplateTokenField::commit() {
  rebuild();
  if (onChange_) onChange_(TemplateTokens::serialize(content_));
}

void TemplateTokenField::commitEditor() {
  const QString typed = editor_->text();
  if (typed.isEmpty()) return;
  editor_->clear();
  content_.push_back(TemplateTokens::objectForEditedString(typed));
  // The field shows what the template it reports will show when the field is next made: a
  // template pasted in brings its placeholders as tokens, and text runs on as one piece.
  content_ = TemplateTokens::parse(TemplateTokens::serialize(content_));
  commit();
}

bool TemplateTokenField::eventFilter(QObject* watched, QEvent* event) {
  // Text typed and left without Return is part of the template too, as a token field takes it
  // when editing ends; the completion list opening is not an end.
  if (watched == editor_ && event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
    commitEditor();
  }
  if (watched == editor_->completer()->popup() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->text() == QLatin1String(",")) {
    QAbstractItemView* popup = editor_->completer()->popup();
    // A completion chosen in the list is what the comma ends, as Return takes it.
    if (const QModelIndex chosen = popup->currentIndex(); chosen.isValid()) editor_->setText(chosen.data().toString());
    popup->hide();
    commitEditor();
    return true;
  }
  if (watched == editor_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Backspace && editor_->text().isEmpty() && !content_.empty()) {
      // A token goes whole; text goes back into the editor less its last character, so one key
      // does not take a whole phrase typed earlier.
      QString text;
      if (const auto* last = std::get_if<QString>(&content_.back())) {
        // A character beyond the first plane is two UTF-16 units; taking one left half of it.
        text = last->chopped(last->size() > 1 && last->back().isLowSurrogate() &&
                                     last->at(last->size() - 2).isHighSurrogate()
                                 ? 2
                                 : 1);
      }
      content_.pop_back();
      commit();
      editor_->setText(text);
      return true;
    }
    if (key->text() == QLatin1String(",")) {
      commitEditor();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvanel
