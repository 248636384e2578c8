/*
 * Turns a link's text into one of four actions and carries it out on the model. parse() splits the
 * text by hand and returns nothing for a link it cannot use, so perform() only has to dispatch on
 * the variant. A command from a link reaches openTerminal() only after RunConfirmation calls back
 * with yes. That answer comes later, from the event loop, so the callback holds its own copy of
 * the request and a guarded pointer to the model.
 */
#include "remote/deep_link.hpp"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QKeyEvent>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "control/control_approval.hpp"
#include "model/app_model.hpp"
#include "model/sidebar.hpp"
#include "model/terminal_item.hpp"
#include "platform/app_build.hpp"
#include "platform/main_window_lookup.hpp"

namespace orvanel {

namespace {

// "+" means a space; "%2B" stays a plus sign, so commands such as g++ survive a link.
std::optional<QString> decodeValue(const QString& raw) {
  QString spaced = raw;
  // Plus signs must turn into spaces while %2B is still encoded: g%2B%2B+a.cc gives "g++ a.cc".
  // Decoding first would turn the real plus signs into spaces as well.
  spaced.replace(QLatin1Char('+'), QLatin1Char(' '));
  const QString value = QUrl::fromPercentEncoding(spaced.toUtf8());
  // Checked after decoding, so that an encoded line break such as %0A is caught too.
  if (containsControlCharacter(value)) return std::nullopt;
  return value;
}

// A missing item, one without "=" and one with control characters all give nullopt, so callers
// cannot tell them apart. "space=" is different: it gives an empty string.
std::optional<QString> queryItem(const QString& query, const QString& name) {
  for (const QString& item : query.split(QLatin1Char('&'))) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    const QString key = QUrl::fromPercentEncoding((eq < 0 ? item : item.left(eq)).toUtf8());
    if (key != name) continue;
    if (eq < 0) return std::nullopt;  // the first item of that name decides, even without a value
    return decodeValue(item.mid(eq + 1));
  }
  return std::nullopt;
}

QString trimSlashes(QString s) {
  while (s.startsWith(QLatin1Char('/'))) s.remove(0, 1);
  while (s.endsWith(QLatin1Char('/'))) s.chop(1);
  return s;
}

QString expandHome(const QString& path) {
  if (path == QLatin1String("~")) return QDir::homePath();
  // mid(1) keeps the slash, so ~/src becomes the home path plus /src. A form such as ~name/src is
  // returned unchanged.
  if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
  return path;
}

QWidget* frontWindow() {
  // No window of the app may be active when a link arrives from another program; the main window
  // then serves as the alert's parent.
  if (QWidget* w = QApplication::activeWindow()) return w;
  return findMainWindow();
}

// Swallows Return and Enter anywhere in the alert, so that neither runs the command.
class IgnoreReturn final : public QObject {
 public:
  // Installed on the application, the filter sees a key before the focused child widget does. The
  // alert owns it, so the filter goes away with the alert.
  explicit IgnoreReturn(QWidget* alert) : QObject(alert), alert_(alert) { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt sends a ShortcutOverride ahead of the KeyPress, so both are held back.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys for other windows pass. So do events whose receiver is not a widget, such as the native
    // window object; the key is caught when it is delivered on to a widget.
    return widget && (widget == alert_ || alert_->isAncestorOf(widget));
  }

 private:
  QWidget* alert_;
};

}  // namespace

bool containsControlCharacter(const QString& s) {
  for (const QChar c : s) {
    const ushort u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u < 0xa0)) return true;
  }
  return false;
}

std::optional<DeepLink> DeepLink::parse(const QString& url, const QString& scheme) {
  const QString own = scheme.isEmpty() ? AppBuild::urlScheme() : scheme;
  const qsizetype colon = url.indexOf(QLatin1Char(':'));
  // The scheme must match exactly, including case, and a text that starts with the colon is
  // refused.
  if (colon <= 0 || url.left(colon) != own) return std::nullopt;
  QString rest = url.mid(colon + 1);
  const qsizetype hash = rest.indexOf(QLatin1Char('#'));
  // The fragment is cut before the query is looked for, so a question mark inside it does not
  // start one: orvanel:new#a?b has no query.
  if (hash >= 0) rest.truncate(hash);
  QString query;
  const qsizetype question = rest.indexOf(QLatin1Char('?'));
  if (question >= 0) {
    query = rest.mid(question + 1);
    rest.truncate(question);
  }
  QString host, path = rest;
  if (rest.startsWith(QLatin1String("//"))) {
    const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
    host = slash < 0 ? rest.mid(2) : rest.mid(2, slash - 2);
    path = slash < 0 ? QString() : rest.mid(slash);
  }
  const QString action = QUrl::fromPercentEncoding((host.isEmpty() ? trimSlashes(path) : host).toUtf8());
  auto param = [&](const char* name) { return queryItem(query, QString::fromLatin1(name)); };

  if (action == QLatin1String("quick")) return DeepLink{Quick{}};
  // Both values are optional: one that is absent or cannot be used is left out and the link still
  // works. A title or cmd in that state makes the whole link fail.
  if (action == QLatin1String("new")) return DeepLink{NewTerminal{param("space"), param("cwd")}};
  if (action == QLatin1String("terminal")) {
    const auto title = param("title");
    if (!title || title->isEmpty()) return std::nullopt;
    return DeepLink{FocusTerminal{*title}};
  }
  if (action == QLatin1String("run")) {
    const auto cmd = param("cmd");
    if (!cmd || cmd->isEmpty()) return std::nullopt;
    return DeepLink{Run{*cmd, param("space")}};
  }
  return std::nullopt;
}

void DeepLink::handle(const QString& url, AppModel& model) {
  if (const auto link = parse(url)) perform(*link, model);
}

std::shared_ptr<TerminalItem> DeepLink::openTerminal(AppModel& model, const std::optional<QString>& space,
                                                     const std::optional<QString>& cwd,
                                                     const std::optional<QString>& command) {
  return model.createTerminal(space ? model.rootFolderNamed(*space) : nullptr, [&](TerminalItem& t) {
    // Only the directory has its tilde expanded; the command is stored unchanged.
    if (cwd) t.setPanelWorkingDir(t.focusedPanelID(), expandHome(*cwd));
    if (command) t.pendingCommand = command;
  });
}

bool DeepLink::focusTerminal(AppModel& model, const QString& title) {
  const QString wanted = title.toLower();
  for (const auto& terminal : model.flattenedTerminals()) {
    // An empty text would match the first terminal, since every string contains it; parse()
    // refuses an empty title beforehand.
    if (terminal->displayTitle().toLower().contains(wanted) || terminal->name().toLower().contains(wanted)) {
      model.setSelectedTerminalID(terminal->id());
      return true;
    }
  }
  return false;
}

void DeepLink::perform(const DeepLink& link, AppModel& model) {
  // Handled before the main window is revealed, so that toggling the quick terminal does not bring
  // the main window up with it.
  if (std::holds_alternative<Quick>(link.action)) return toggleQuickTerminal(model);
  model.revealMainWindow();
  if (const auto* n = std::get_if<NewTerminal>(&link.action)) {
    openTerminal(model, n->space, n->cwd, std::nullopt);
  } else if (const auto* f = std::get_if<FocusTerminal>(&link.action)) {
    focusTerminal(model, f->title);
  } else if (const auto* r = std::get_if<Run>(&link.action)) {
    // perform() returns while the alert is still open. By the time of the answer the link may be
    // gone and the model destroyed, hence the copy of the request and the QPointer.
    QPointer<AppModel> guard(&model);
    RunConfirmation::ask(r->cmd, [guard, run = *r](bool yes) {
      if (yes && guard) openTerminal(*guard, run.space, std::nullopt, run.cmd);
    });
  }
}

void toggleQuickTerminal(AppModel& model) {
  if (model.floatingPanes()) return model.toggleQuickTerminal();
  model.revealMainWindow();
  model.createTerminal();
}

QString RunConfirmation::message() { return QStringLiteral("Run command from link?"); }

QString RunConfirmation::informativeText() {
  return QStringLiteral("A link asked to run this command. It goes to a new terminal exactly as shown.");
}

void RunConfirmation::ask(const QString& command, std::function<void(bool)> answer) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Orvanel"), message(), QMessageBox::NoButton,
                              frontWindow());
  box->setObjectName(QStringLiteral("runCommandAlert"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(informativeText());
  // The command as plain text, with what would not show (controls, bidi, zero-width) made visible.
  auto* view = new QPlainTextEdit(box);
  view->setObjectName(QStringLiteral("runCommandText"));
  view->setReadOnly(true);
  // Read-only views take no keys by default; these let the keyboard scroll a long command.
  view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view->setPlainText(ControlApproval::visible(command));
  view->setFixedSize(380, 68);
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(12);
  view->setFont(mono);
  view->document()->setDocumentMargin(5);
  QPushButton* run = box->addButton(QStringLiteral("Run"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Below the texts and above the buttons.
  ControlApproval::placeAboveButtons(box, {view});
  // Return must never run: no default button, none that becomes one on focus, and the key itself
  // goes nowhere.
  run->setAutoDefault(false);
  cancel->setAutoDefault(false);
  // Clears the default button, so that none is marked as the one Return would press.
  box->setDefaultButton(static_cast<QPushButton*>(nullptr));
  new IgnoreReturn(box);
  // Escape and closing the window count as Cancel, so the callback gets false.
  box->setEscapeButton(cancel);
  // The alert is also the connection's context, so the callback is dropped with it. Any outcome
  // other than a click on Run answers false.
  QObject::connect(box, &QMessageBox::finished, box, [box, run, answer = std::move(answer)] {
    answer(box->clickedButton() == run);
  });
  // show() returns at once, unlike exec(), so ask() ends before there is an answer. The modality
  // set above keeps input from the app's other windows meanwhile.
  box->show();
  box->raise();
  box->activateWindow();
}

}  // namespace orvanel
