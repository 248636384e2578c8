/*
 * Lets other programs of the same user drive the app over the session bus. One exported object
 * carries two interfaces, the service's own slots and the adaptor's; both check the caller before
 * touching the model. The named actions go through the AppIntents functions, which return an
 * IntentResult: its error becomes a D-Bus error reply in failWith, its dialog is a sentence for
 * the caller. Nothing is reachable from the bus until exportObject has succeeded.
 */
#include "remote/app_intents.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <unistd.h>

#include "model/app_model.hpp"
#include "model/terminal_item.hpp"
#include "platform/app_build.hpp"
#include "remote/deep_link.hpp"

namespace orvanel {

namespace {

// Refuses, with an error reply, a caller that runs as another user.
bool sameUser(const QDBusConnection& bus, const QDBusMessage& call) {
  const auto uid = bus.interface()->serviceUid(call.service());
  // A uid the bus cannot tell counts as a stranger's: the call is refused.
  if (uid.isValid() && uid.value() == ::getuid()) return true;
  // Marks the call as answered by hand, so that QtDBus does not send its automatic reply after the
  // error.
  call.setDelayedReply(true);
  bus.send(call.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Orvanel answers only its own user.")));
  return false;
}

QString trimSpacesAndTabs(const QString& s) {
  qsizetype b = 0, e = s.size();
  auto blank = [&](qsizetype i) { return s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t'); };
  while (b < e && blank(b)) ++b;
  while (e > b && blank(e - 1)) --e;
  return s.mid(b, e - b);
}

// The bus slots take plain strings, so an empty one stands for an argument not given.
std::optional<QString> optionalText(const QString& s) { return s.isEmpty() ? std::nullopt : std::optional(s); }

IntentResult notReady() { return IntentResult{AppIntents::notReadyText(), {}}; }

}  // namespace

namespace AppIntents {

QString notReadyText() { return QStringLiteral("Orvanel is still launching — try again."); }
QString notPlainTextText() { return QStringLiteral("The command contains control characters Orvanel won't run."); }

IntentResult newTerminal(AppModel* model, const std::optional<QString>& space) {
  if (!model) return notReady();
  model->revealMainWindow();
  DeepLink::openTerminal(*model, space, std::nullopt, std::nullopt);
  return {};
}

// Unlike the other intents here, this one does not ask for the main window to be revealed.
IntentResult toggleQuickTerminal(AppModel* model) {
  if (!model) return notReady();
  orvanel::toggleQuickTerminal(*model);
  return {};
}

IntentResult jumpToBlockedAgent(AppModel* model) {
  if (!model) return notReady();
  model->revealMainWindow();
  // Counted before the jump, so the sentence gives the number waiting when the call came: two
  // blocked terminals and a blocked quick agent make "3 agents need you."
  const int count = int(model->blockedAgentTerminals().size()) + (model->quickAgentBlocked() ? 1 : 0);
  if (!model->jumpToFirstBlockedAgent()) return IntentResult{std::nullopt, QStringLiteral("No agents are waiting on you.")};
  if (count == 1) return IntentResult{std::nullopt, QStringLiteral("1 agent needs you.")};
  return IntentResult{std::nullopt, QString::number(count) + QStringLiteral(" agents need you.")};
}

// An empty result does not mean that the command ran: it is returned whatever the user answers,
// and `ran` carries the outcome. `ran` is not called when the model is missing, the command is
// blank or it is refused for control characters.
IntentResult runCommand(AppModel* model, const QString& command, const std::optional<QString>& space,
                        std::function<void(bool)> ran) {
  if (!model) return notReady();
  // Trimming only decides whether there is anything to run; the command itself goes on unchanged.
  // A lone newline is not blank here and reaches the next check.
  if (trimSpacesAndTabs(command).isEmpty()) return {};
  if (containsControlCharacter(command)) return IntentResult{notPlainTextText(), {}};
  model->revealMainWindow();
  // The model may be destroyed before the answer comes; the guard is then null, nothing is opened
  // and `ran` gets false.
  QPointer<AppModel> guard(model);
  RunConfirmation::ask(command, [guard, command, space, ran = std::move(ran)](bool yes) {
    if (yes && guard) DeepLink::openTerminal(*guard, space, std::nullopt, command);
    if (ran) ran(yes && guard);
  });
  return {};
}

}  // namespace AppIntents

// org.freedesktop.Application on the same object: what desktop launchers and a second launch use.
// The bus gives the call's context to the object the adaptor belongs to, never to the adaptor,
// so the caller and the replies are the service's.
class ApplicationAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  explicit ApplicationAdaptor(IntentsService* service) : QDBusAbstractAdaptor(service), service_(service) {}

 public Q_SLOTS:
  // With no model left the call does nothing and sends no error, unlike the named actions, which
  // report that the app is not ready.
  void Activate(const QVariantMap&) {
    if (!sameUser() || !service_->model_) return;
    service_->model_->revealMainWindow();
  }
  void Open(const QStringList& uris, const QVariantMap&) {
    if (!sameUser() || !service_->model_) return;
    for (const QString& uri : uris) DeepLink::handle(uri, *service_->model_);
  }
  void ActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap&) {
    if (!sameUser()) return;
    QStringList texts;
    for (const QVariant& v : parameter) {
      // An element may arrive still wrapped in a D-Bus variant or already as a plain value; both
      // end up as text.
      const QVariant inner = v.canConvert<QDBusVariant>() ? v.value<QDBusVariant>().variant() : v;
      texts << inner.toString();
    }
    // value() gives an empty string past the end of the list. For "run-command" with the single
    // parameter "ls", `first` is "ls" and `second` is empty, so no space is passed on.
    const QString first = texts.value(0), second = texts.value(1);
    IntentResult result;
    if (name == QLatin1String("new-terminal")) {
      result = AppIntents::newTerminal(service_->model_, optionalText(first));
    } else if (name == QLatin1String("quick-terminal")) {
      result = AppIntents::toggleQuickTerminal(service_->model_);
    } else if (name == QLatin1String("blocked-agent")) {
      result = AppIntents::jumpToBlockedAgent(service_->model_);
    } else if (name == QLatin1String("run-command")) {
      result = AppIntents::runCommand(service_->model_, first, optionalText(second));
    } else {
      if (service_->calledFromDBus()) {
        service_->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown action ") + name);
      }
      // The error reply has already been sent, so failWith must not follow with another.
      return;
    }
    // This call returns nothing, so only an error reaches the caller; the sentence from
    // "blocked-agent" is dropped.
    service_->failWith(result);
  }

 private:
  bool sameUser() { return service_->callerIsSameUser(); }
  IntentsService* service_;
};

QString IntentsService::busName() { return AppBuild::identifier(); }

IntentsService::IntentsService(AppModel& model, QObject* parent) : QObject(parent), model_(&model) {
  // The service owns the adaptor as its child, which is also how ExportAdaptors finds it; it has
  // to exist before the object is exported.
  new ApplicationAdaptor(this);
}

bool IntentsService::exportObject() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Registering fails when another connection already owns the name; the object is then not
  // exported.
  if (!bus.isConnected() || !bus.registerService(busName())) return false;
  return bus.registerObject(objectPath(), this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAdaptors);
}

// A direct call from inside the app has no D-Bus message to examine and passes. The order matters:
// connection() and message() have meaning only during a bus call.
bool IntentsService::callerIsSameUser() { return !calledFromDBus() || sameUser(connection(), message()); }

void IntentsService::failWith(const IntentResult& result) {
  if (result.error && calledFromDBus()) sendErrorReply(QDBusError::Failed, *result.error);
}

void IntentsService::NewTerminal(const QString& space) {
  if (callerIsSameUser()) failWith(AppIntents::newTerminal(model_, optionalText(space)));
}

void IntentsService::ToggleQuickTerminal() {
  if (callerIsSameUser()) failWith(AppIntents::toggleQuickTerminal(model_));
}

QString IntentsService::OpenBlockedAgent() {
  if (!callerIsSameUser()) return {};
  const IntentResult result = AppIntents::jumpToBlockedAgent(model_);
  failWith(result);
  // After an error reply QtDBus ignores this return value, so the caller gets one answer, not two.
  return result.dialog;
}

void IntentsService::RunCommand(const QString& command, const QString& space) {
  if (callerIsSameUser()) failWith(AppIntents::runCommand(model_, command, optionalText(space)));
}

}  // namespace orvanel

#include "app_intents.moc"
