#include "settings/template_token_field.hpp"

#include <QCompleter>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStringListModel>
#include <QToolButton>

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

// A rounded token; a click opens its menu.
class TokenChip final : public QToolButton {
 public:
  TokenChip(const QString& label, QWidget* parent) : QToolButton(parent) {
    setText(label);
    setFocusPolicy(Qt::NoFocus);
    setFont(SettingsStyle::font(12));
    setStyleSheet(QStringLiteral("QToolButton { background: rgba(248,142,145,60); border: 1px solid rgba(248,142,145,140);"
                                 " border-radius: 8px; padding: 1px 7px; color: white; }"));
  }
};

}  // namespace

TemplateTokenField::TemplateTokenField(const QString& templateText, std::function<void(const QString&)> onChange,
                                       QWidget* parent)
    : QWidget(parent), content_(TemplateTokens::parse(templateText)), onChange_(std::move(onChange)),
      row_(new QHBoxLayout(this)), editor_(new QLineEdit(this)) {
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
  connect(editor_, &QLineEdit::returnPressed, this, [this] { commitEditor(); });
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
      auto* label = new QLabel(*text, this);
      label->setFont(SettingsStyle::font(12));
      label->setTextFormat(Qt::PlainText);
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
  row_->addWidget(editor_, 1);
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
  const TemplateElement element = TemplateTokens::objectForEditedString(typed);
  // Plain text typed after plain text runs on as one piece.
  if (const auto* text = std::get_if<QString>(&element); text && !content_.empty()) {
    if (auto* last = std::get_if<QString>(&content_.back())) {
      *last += *text;
      commit();
      return;
    }
  }
  content_.push_back(element);
  commit();
}

bool TemplateTokenField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Backspace && editor_->text().isEmpty() && !content_.empty()) {
      content_.pop_back();
      commit();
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
