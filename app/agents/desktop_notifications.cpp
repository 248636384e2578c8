/*
 * Sends notices to the desktop's notification service over D-Bus and keeps track of one per pane.
 * add sends Notify and files the notice under its pane and the server's id once the answer brings
 * that id; the signal handlers find the notice by it, and remove and the destructor withdraw by
 * it. As the id comes later than the call, remove also marks a pane whose call is in flight, and
 * the answer then closes the notice at once. requestAuthorization belongs before the first add,
 * because its answer decides whether bodies are escaped.
 */
#include "agents/desktop_notifications.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "platform/app_build.hpp"

namespace orvanel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage call(const QString& method) { return QDBusMessage::createMethodCall(kService, kPath, kInterface, method); }

}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
  // QtDBus finds these slots by their signature text, so a change to a slot's parameters must be
  // repeated here; the compiler does not check it.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(notificationClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() {
  if (!bus_.isConnected()) return;
  const QList<uint> shown = ids_.values();
  for (qsizetype i = 0; i < shown.size(); ++i) {
    QDBusMessage close = call(QStringLiteral("CloseNotification"));
    close << shown[i];
    // The bus keeps the order of one sender's calls: once the last is answered, all have arrived.
    if (i + 1 < shown.size()) {
      bus_.asyncCall(close);
    } else {
      // Only this call blocks: with three notices, two go out without waiting and the third waits
      // at most 1000 ms, a limit for them all rather than for each.
      bus_.call(close, QDBus::Block, kQuitWaitMs);
    }
  }
}

QString DesktopNotifications::bodyFor(const QString& body, bool serverDoesMarkup) {
  // Terminal names come from programs' title sequences; a server that reads markup must not see
  // theirs.
  return serverDoesMarkup ? body.toHtmlEscaped() : body;
}

void DesktopNotifications::unavailable(const QString& why) {
  if (loggedUnavailable_) return;
  loggedUnavailable_ = true;
  qWarning("orvanel: no desktop notifications (%s)", qPrintable(why));
}

void DesktopNotifications::requestAuthorization(std::function<void(bool)> answer) {
  // Without a bus the answer is given inside this call, otherwise later from the event loop. The
  // watcher is a child of this object, so if the object goes first the answer is never called.
  if (!bus_.isConnected()) {
    unavailable(QStringLiteral("no session bus"));
    return answer(false);
  }
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, answer = std::move(answer)] {
    watcher->deleteLater();
    QDBusPendingReply<QStringList> reply = *watcher;
    if (reply.isError()) {
      unavailable(reply.error().message());
      return answer(false);
    }
    markup_ = reply.value().contains(QStringLiteral("body-markup"));
    answer(true);
  });
}

void DesktopNotifications::add(const BlockedNotice& notice) {
  if (!bus_.isConnected()) return;
  // The build's own entry: naming the other build's would make the desktop open that app on a click.
  QVariantMap hints{{QStringLiteral("desktop-entry"), AppBuild::desktopEntry()},
                    {QStringLiteral("category"), QStringLiteral("x-orvanel.agent-blocked")}};
  if (notice.sound) {
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
  } else {
    hints.insert(QStringLiteral("suppress-sound"), true);
  }
  // Keys and labels alternate: "default" stands for a click on the notice itself, "open" for a
  // button.
  const QStringList actions{QStringLiteral("default"), QStringLiteral("Open Terminal"), QStringLiteral("open"),
                            QStringLiteral("Open Terminal")};
  QDBusMessage message = call(QStringLiteral("Notify"));
  // The pane's known id makes the server replace that notice; 0 asks for a new one. The closing -1
  // leaves the time on screen to the server.
  message << AppBuild::displayName() << ids_.value(notice.panelID, 0u) << QString() << notice.title
          << bodyFor(notice.body, markup_) << actions << hints << -1;
  // Lifts the mark of an earlier remove, or this newer notice would be closed as soon as its
  // answer came.
  removedEarly_.remove(notice.panelID);
  // A count rather than a flag, since a pane can get a second notice before the first is answered.
  ++inFlight_[notice.panelID];
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, notice] {
    watcher->deleteLater();
    // Counted down before the error test, so failed calls count too. The entry goes at zero, which
    // lets contains() mean that a call is still out.
    if (--inFlight_[notice.panelID] == 0) inFlight_.remove(notice.panelID);
    QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
      unavailable(reply.error().message());
      return;
    }
    const uint id = reply.value();
    if (removedEarly_.contains(notice.panelID)) {
      // With two calls out, the mark outlasts the first answer so that the second notice is closed
      // as well.
      if (!inFlight_.contains(notice.panelID)) removedEarly_.remove(notice.panelID);
      QDBusMessage close = call(QStringLiteral("CloseNotification"));
      close << id;
      bus_.asyncCall(close);
      return;
    }
    // The old id goes before the new one is inserted: after a replacement the two can be equal,
    // and the other order would drop the new entry.
    notices_.remove(ids_.value(notice.panelID, 0u));
    ids_.insert(notice.panelID, id);
    notices_.insert(id, notice);
  });
}

void DesktopNotifications::remove(const QUuid& panelID) {
  // Both parts can apply: a pane with a notice on show and its replacement in flight has the first
  // closed now and the second when its answer comes.
  if (inFlight_.contains(panelID)) removedEarly_.insert(panelID);
  const auto it = ids_.constFind(panelID);
  if (it == ids_.cend()) return;
  QDBusMessage close = call(QStringLiteral("CloseNotification"));
  close << *it;
  bus_.asyncCall(close);
  notices_.remove(*it);
  ids_.erase(it);
}

void DesktopNotifications::actionInvoked(uint id, const QString& action) {
  Q_UNUSED(action);  // the default click and "open" do the same
  const auto it = notices_.constFind(id);
  if (it == notices_.cend() || !clicked) return;
  // Copied because the callback may lead to remove, which erases the entry.
  const BlockedNotice notice = *it;
  clicked(notice);
}

void DesktopNotifications::notificationClosed(uint id, uint) {
  const auto it = notices_.constFind(id);
  // Ids not on file are ignored, among them those remove has already dropped before the server
  // reports them closed.
  if (it == notices_.cend()) return;
  // Done before the erase, which would leave the iterator's panelID unreadable.
  ids_.remove(it->panelID);
  notices_.erase(it);
}

}  // namespace orvanel
