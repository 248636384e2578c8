// Updates the app from a release feed: asks for the latest release, offers a newer one, downloads
// its tarball and signature, checks the signature against the built-in key, unpacks beside the
// install, swaps the install directory in one rename and relaunches.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QFile;
class QTemporaryDir;
class QTimer;

namespace orvanel {

struct UpdateState {
  enum class Kind { idle, checking, upToDate, available, downloading, installing, failed };
  Kind kind = Kind::idle;
  QString version;   // available
  QUrl url;          // available: the tarball
  QUrl signatureUrl; // available: its detached signature
  double fraction = 0;  // downloading
  QString message;      // failed
  bool operator==(const UpdateState&) const = default;

  static UpdateState idle() { return {}; }
  static UpdateState of(Kind k) { UpdateState s; s.kind = k; return s; }
  static UpdateState failed(const QString& m) { UpdateState s; s.kind = Kind::failed; s.message = m; return s; }
  static UpdateState downloading(double f) { UpdateState s; s.kind = Kind::downloading; s.fraction = f; return s; }
};

// What a build fixes about its updates.
struct UpdateSettings {
  QUrl feed;             // the release query
  QString asset;         // the tarball's asset name; its signature is the same name + ".sig"
  QByteArray publicKey;  // 32 bytes of Ed25519
  QString version;       // this build's short version
  QString installRoot;   // the prefix holding bin/orvanel; empty: none to replace
};

class Updater final : public QObject {
  Q_OBJECT

 public:
  static constexpr double kCheckInterval = 86400;
  static constexpr int kAutoHideMs = 4000;
  static constexpr int kProgressMs = 250;
  // A request that receives nothing for this long fails, as a stalled server would otherwise
  // leave the pill at one figure for good.
  static constexpr int kTransferTimeoutMs = 60000;
  // What an answer may grow to: the release record, and a signature (64 bytes).
  static constexpr qint64 kMaxFeedBytes = qint64(16) << 20;
  static constexpr qint64 kMaxSignatureBytes = 4096;
  // How long a release an earlier run kept for the user stays in the cache.
  static constexpr int kKeptReleaseSeconds = 86400;

  Updater(UpdateSettings settings, QSettings& defaults, QObject* parent = nullptr);
  ~Updater() override;

  const UpdateState& state() const { return state_; }
  void setState(const UpdateState& s);

  // The own version, or none for a development build (a piece that is not a decimal integer).
  static std::optional<QString> currentVersion(const QString& shortVersion);
  std::optional<QString> currentVersion() const { return currentVersion(settings_.version); }
  static bool isNewer(const QString& a, const QString& than);

  void check(bool userInitiated);
  // The automatic check of this launch: at most once, and only when the last was over a day ago.
  // Reads a feed answer (none when the request failed; `error` its text when there is one).
  void handleFeed(const std::optional<QByteArray>& body, const QString& error, const QString& current,
                  bool userInitiated);
  void install();
  void skip();
  // The pill's Cancel, Dismiss and "You're up to date": back to idle; a running download or
  // install that has not swapped the directory yet stops for good.
  void dismiss();

  // Called on the main thread after a successful swap; default: start the new copy once this
  // process has gone, and quit.
  std::function<void(const QString& program)> relaunch;
  // Shows a downloaded release the install gave up on, so the user can install it by hand;
  // default: the desktop's file manager with the file selected.
  std::function<void(const QString& file)> reveal;
  // Tests shorten it.
  int transferTimeoutMs = kTransferTimeoutMs;

  static QString developmentBuildText() { return QStringLiteral("Development builds don't self-update."); }
  static QString unreachableText() { return QStringLiteral("Couldn't reach GitHub."); }
  static QString downloadFailedText() { return QStringLiteral("Download failed."); }
  static QString timedOutText() { return QStringLiteral("The request timed out."); }
  static QString badSignatureText() { return QStringLiteral("The update isn't signed by Orvanel's publisher."); }
  static QString notNewerText() { return QStringLiteral("The update is not newer than this version."); }
  static QString cannotReplaceText(const QString& name) {
    return QStringLiteral("Couldn't replace ") + name + QStringLiteral(". It may not be writable.");
  }

 signals:
  void stateChanged();

 private:
  void feedFailure(bool userInitiated, const QString& error);
  void nothingNew(bool userInitiated);
  void fetchSignature(quint64 generation);
  void installDownloaded(quint64 generation);
  void startScratch();
  static void relaunchAfterExit(const QString& program);
  static void revealInFileManager(const QString& file);

  UpdateSettings settings_;
  QSettings& defaults_;
  UpdateState state_;
  QNetworkAccessManager* network_;
  // Which download the running steps belong to; cancelling moves it on so they stop.
  std::shared_ptr<std::atomic<quint64>> generation_;
  QPointer<QNetworkReply> download_;
  std::unique_ptr<QTemporaryDir> scratch_;
  std::unique_ptr<QFile> archive_;
  QByteArray signature_;
  QTimer* progress_;
};

}  // namespace orvanel
