// The four actions offered to the desktop's automation: New Terminal, Toggle Quick Terminal,
// Open Blocked Agent and Run Command, and the D-Bus object that exposes them together with the
// links a second launch hands over.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace orvanel {

class AppModel;

struct IntentResult {
  // Set when the intent failed: the text shown to the user.
  std::optional<QString> error;
  // Open Blocked Agent's answer.
  QString dialog;
};

namespace AppIntents {

QString notReadyText();         // the model is gone
QString notPlainTextText();     // a command with control characters

IntentResult newTerminal(AppModel* model, const std::optional<QString>& space);
IntentResult toggleQuickTerminal(AppModel* model);
IntentResult jumpToBlockedAgent(AppModel* model);
// A blank command succeeds without effect; one with control characters fails. Otherwise the user
// is asked first (anything on the session bus can call this), and the command goes, untrimmed,
// to a new terminal when they choose Run. `ran` learns the answer.
IntentResult runCommand(AppModel* model, const QString& command, const std::optional<QString>& space,
                        std::function<void(bool)> ran = {});

}  // namespace AppIntents

// On the session bus at /org/orvanel/app under the build's bus name: the interface
// org.freedesktop.Application (Activate, Open for links, ActivateAction for the desktop actions)
// and org.orvanel.Intents (one method per intent). Callers of another user are refused.
class IntentsService final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orvanel.Intents")

 public:
  static QString busName();
  static QString objectPath() { return QStringLiteral("/org/orvanel/app"); }

  explicit IntentsService(AppModel& model, QObject* parent = nullptr);
  // Claims the build's bus name and exports this object; false without a session bus or when
  // another instance (one with other folders, such as a test's) holds the name.
  bool exportObject();

 public Q_SLOTS:
  void NewTerminal(const QString& space);
  void ToggleQuickTerminal();
  QString OpenBlockedAgent();
  void RunCommand(const QString& command, const QString& space);

 private:
  friend class ApplicationAdaptor;
  bool callerIsSameUser();
  void failWith(const IntentResult& result);

  QPointer<AppModel> model_;
};

}  // namespace orvanel
