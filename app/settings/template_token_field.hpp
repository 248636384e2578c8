// The tab-title template edited as a row of tokens: each placeholder is a rounded token labelled
// with its variables' display names, with a menu that switches the variable or chains fallbacks;
// the text between placeholders shows as it is. Every edit is reported as template text.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

class QLayout;
class QLineEdit;
class QMenu;

namespace orvanel {

// One placeholder: its expression without the braces, "title || program".
struct TemplateToken {
  QString expression;
  // The alternatives trimmed of spaces and tabs, lower-cased, empty ones dropped.
  QStringList variables() const;
  // The variables' display names joined by " ∥ ".
  QString displayName() const;
};

using TemplateElement = std::variant<QString, std::shared_ptr<TemplateToken>>;

namespace TemplateTokens {
std::vector<TemplateElement> parse(const QString& templateText);
QString serialize(const std::vector<TemplateElement>& content);
// A typed variable name (any case, spaces around it) becomes a token; anything else stays text.
TemplateElement objectForEditedString(const QString& edited);
// The template variables that begin with the lower-cased substring, in their order.
QStringList completions(const QString& substring);
// The menu actions, changing the token in place.
void switchVariable(TemplateToken& token, const QString& variable);
void addFallback(TemplateToken& token, const QString& variable);
void removeFallbacks(TemplateToken& token);
}  // namespace TemplateTokens

class TemplateTokenField final : public QWidget {
 public:
  TemplateTokenField(const QString& templateText, std::function<void(const QString&)> onChange,
                     QWidget* parent = nullptr);
  // Shows a template changed elsewhere; the field's own edits are left alone.
  void setTemplate(const QString& templateText);
  const std::vector<TemplateElement>& content() const { return content_; }
  QString serialized() const { return TemplateTokens::serialize(content_); }
  // The menu of a token of this field; the caller owns it.
  QMenu* tokenMenu(const std::shared_ptr<TemplateToken>& token);
  QLineEdit* editor() const { return editor_; }
  // The token chips, in order.
  std::vector<QWidget*> chips() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void commit();
  void commitEditor();

  std::vector<TemplateElement> content_;
  std::function<void(const QString&)> onChange_;
  QLayout* row_;
  QLineEdit* editor_;
  std::vector<QWidget*> pieces_;
};

}  // namespace orvanel
