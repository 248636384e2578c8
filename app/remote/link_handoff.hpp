// A second launch hands its links to the instance already running for the same support folder
// over a local socket there (<support>/open.sock, 0600 in the 0700 folder), and ends. The
// receiver takes connections of the same user only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;

namespace orvanel {

class LinkHandoff final : public QObject {
 public:
  static constexpr qint64 kMaxBytes = 64 * 1024;

  // How long a launch waits for an instance that is still starting to listen.
  static constexpr int kStartingInstanceWaitMs = 10000;
  // How long it waits for one that is quitting to end: quitting waits for a push or a merge that
  // is under way, which git's own limits end within two minutes.
  static constexpr int kQuittingInstanceWaitMs = 150000;

  static QString socketPath(const QString& supportPath);
  // True when a running instance took the links (none: it only comes to the front). Links past
  // kMaxBytes are not sent: the receiver would drop them.
  static bool send(const QString& supportPath, const QStringList& links);

  enum class Launch {
    Run,         // this launch is the instance, holding <support>/open.lock for the rest of its run
    HandedOver,  // another instance took the links: this launch ends
    Failed,      // another instance holds the folder but did not take them: this launch ends, failing
  };
  // Two launches at once thus make one instance.
  static Launch handOff(const QString& supportPath, const QStringList& links, int waitMs = kStartingInstanceWaitMs,
                        int quittingWaitMs = kQuittingInstanceWaitMs);
  // Tells later launches that this instance, holding the folder, no longer answers: they wait for
  // it to end rather than send it links. Done when the app begins to quit and by the destructor.
  static void markQuitting(const QString& supportPath);

  // Listens for later launches; `received` gets their links (empty: a plain launch).
  LinkHandoff(const QString& supportPath, std::function<void(const QStringList&)> received, QObject* parent = nullptr);
  ~LinkHandoff() override;
  bool listening() const;

 private:
  // The encoded links, already checked against kMaxBytes.
  static bool sendPayload(const QString& supportPath, const QByteArray& payload);

  QString supportPath_;
  QLocalServer* server_;
  std::function<void(const QStringList&)> received_;
};

}  // namespace orvanel
