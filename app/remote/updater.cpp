#include "remote/updater.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/app_build.hpp"
#include "remote/release_archive.hpp"

namespace orvanel {

namespace {

QStringList versionPieces(const QString& v) { return v.split(QLatin1Char('.'), Qt::SkipEmptyParts); }

bool isDecimal(const QString& s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Downloads come over https; plain http only from this machine (a local test feed).
bool acceptableUrl(const QUrl& url) {
  if (url.scheme() == QLatin1String("https")) return true;
  const QString host = url.host();
  return url.scheme() == QLatin1String("http") &&
         (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1"));
}

// Set on a reply that was stopped for growing past its cap.
constexpr const char* kOverCap = "orvanelOverCap";

void capReply(QNetworkReply* reply, qint64 cap, const char* what) {
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap, what](qint64 received, qint64) {
    if (received <= cap || reply->property(kOverCap).toBool()) return;
    qWarning("update: the %s grew past %lld bytes; stopped", what, static_cast<long long>(cap));
    reply->setProperty(kOverCap, true);
    reply->abort();
  });
}

// What the user is told of a request that ended in a transport error. Qt reports a transfer that
// went quiet for the whole timeout as cancelled; Cancel itself never gets this far.
QString transportText(QNetworkReply* reply) {
  if (reply->property(kOverCap).toBool()) return Updater::downloadFailedText();
  if (reply->error() == QNetworkReply::OperationCanceledError) return Updater::timedOutText();
  return reply->errorString();
}

bool httpOk(QNetworkReply* reply) {
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
}

}  // namespace

Updater::Updater(UpdateSettings settings, QSettings& defaults, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      defaults_(defaults),
      network_(new QNetworkAccessManager(this)),
      generation_(std::make_shared<std::atomic<quint64>>(0)),
      progress_(new QTimer(this)) {
  progress_->setInterval(kProgressMs);
  connect(progress_, &QTimer::timeout, this, [this] {
    if (!download_ || download_->isFinished()) return progress_->stop();
    if (state_.kind != UpdateState::Kind::downloading) return;
    const qint64 total = download_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (total > 0) setState(UpdateState::downloading(std::min(1.0, double(archive_->size()) / double(total))));
  });
  relaunch = [this](const QString& program) {
    defaults_.setValue(QStringLiteral("updaterRelaunch"), true);
    defaults_.sync();
    relaunchAfterExit(program);
  };
  reveal = revealInFileManager;
  // Set only for the quit that relaunches; one left over (that quit never finished) would let a
  // later quit skip its confirmation.
  defaults_.remove(QStringLiteral("updaterRelaunch"));
}

Updater::~Updater() { generation_->fetch_add(1); }

void Updater::setState(const UpdateState& s) {
  if (s == state_) return;
  // Failures also go to the log, where a user who dismissed the pill can still find them.
  if (s.kind == UpdateState::Kind::failed) qWarning("update failed: %s", qUtf8Printable(s.message));
  if (s.kind == UpdateState::Kind::available) qInfo("update available: %s", qUtf8Printable(s.version));
  state_ = s;
  emit stateChanged();
}

std::optional<QString> Updater::currentVersion(const QString& shortVersion) {
  const QStringList pieces = versionPieces(shortVersion);
  if (pieces.isEmpty() || !std::all_of(pieces.begin(), pieces.end(), isDecimal)) return std::nullopt;
  return shortVersion;
}

bool Updater::isNewer(const QString& a, const QString& than) {
  const QStringList x = versionPieces(a), y = versionPieces(than);
  for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
    const qulonglong p = i < x.size() && isDecimal(x[i]) ? x[i].toULongLong() : 0;
    const qulonglong q = i < y.size() && isDecimal(y[i]) ? y[i].toULongLong() : 0;
    if (p != q) return p > q;
  }
  return false;
}

void Updater::check(bool userInitiated) {
  const auto current = currentVersion();
  // A build made without a release feed has nowhere to look, like a development build.
  if (!current || !settings_.feed.isValid() || settings_.feed.isRelative()) {
    if (userInitiated) setState(UpdateState::failed(developmentBuildText()));
    return;
  }
  setState(UpdateState::of(UpdateState::Kind::checking));
  defaults_.setValue(QStringLiteral("lastUpdateCheck"), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
  QNetworkRequest request(settings_.feed);
  request.setTransferTimeout(transferTimeoutMs);
  request.setRawHeader("Accept", "application/vnd.github+json");
  QNetworkReply* reply = network_->get(request);
  capReply(reply, kMaxFeedBytes, "release record");
  connect(reply, &QNetworkReply::finished, this, [this, reply, current = *current, userInitiated] {
    reply->deleteLater();
    if (reply->property(kOverCap).toBool()) return handleFeed(std::nullopt, QString(), current, userInitiated);
    // An answer cut off by the timeout is no answer; an HTTP error status still carries its body.
    const bool cut = reply->error() == QNetworkReply::OperationCanceledError;
    if (cut || (reply->error() != QNetworkReply::NoError && reply->bytesAvailable() == 0)) {
      return handleFeed(std::nullopt, transportText(reply), current, userInitiated);
    }
    handleFeed(reply->readAll(), QString(), current, userInitiated);
  });
}

void Updater::feedFailure(bool userInitiated, const QString& error) {
  setState(userInitiated ? UpdateState::failed(error.isEmpty() ? unreachableText() : error) : UpdateState::idle());
}

void Updater::nothingNew(bool userInitiated) {
  setState(UpdateState::of(UpdateState::Kind::upToDate));
  if (!userInitiated) return setState(UpdateState::idle());
  QTimer::singleShot(kAutoHideMs, this, [this] {
    if (state_.kind == UpdateState::Kind::upToDate) setState(UpdateState::idle());
  });
}

void Updater::handleFeed(const std::optional<QByteArray>& body, const QString& error, const QString& current,
                         bool userInitiated) {
  if (!body) return feedFailure(userInitiated, error);
  const QJsonDocument doc = QJsonDocument::fromJson(*body);
  const QJsonObject root = doc.object();
  if (!doc.isObject() || root.isEmpty() || !root.value(QStringLiteral("tag_name")).isString() ||
      !root.contains(QStringLiteral("assets")) || !root.value(QStringLiteral("assets")).isArray()) {
    return feedFailure(userInitiated, QString());
  }
  const QJsonArray assets = root.value(QStringLiteral("assets")).toArray();
  if (!std::all_of(assets.begin(), assets.end(), [](const QJsonValue& v) { return v.isObject(); })) {
    return feedFailure(userInitiated, QString());
  }
  QString version = root.value(QStringLiteral("tag_name")).toString();
  if (version.startsWith(QLatin1Char('v'))) version.remove(0, 1);

  auto assetUrl = [&](const QString& name) -> std::optional<QUrl> {
    for (const QJsonValue& v : assets) {
      const QJsonObject asset = v.toObject();
      if (asset.value(QStringLiteral("name")).toString() != name || !asset.value(QStringLiteral("name")).isString()) continue;
      const QJsonValue link = asset.value(QStringLiteral("browser_download_url"));
      const QUrl url(link.toString(), QUrl::StrictMode);
      if (!link.isString() || !url.isValid() || url.isRelative()) return std::nullopt;
      return url;
    }
    return std::nullopt;
  };
  const auto tarball = assetUrl(settings_.asset);
  const auto signature = assetUrl(settings_.asset + QStringLiteral(".sig"));
  if (!tarball || !signature || !isNewer(version, current)) return nothingNew(userInitiated);
  if (!userInitiated && defaults_.value(QStringLiteral("skippedVersion")).toString() == version) {
    return setState(UpdateState::idle());
  }
  UpdateState available = UpdateState::of(UpdateState::Kind::available);
  available.version = version;
  available.url = *tarball;
  available.signatureUrl = *signature;
  setState(available);
}

void Updater::skip() {
  if (state_.kind == UpdateState::Kind::available) defaults_.setValue(QStringLiteral("skippedVersion"), state_.version);
  setState(UpdateState::idle());
}

void Updater::dismiss() {
  generation_->fetch_add(1);
  if (download_) download_->abort();
  progress_->stop();
  setState(UpdateState::idle());
}

void Updater::install() {
  if (state_.kind != UpdateState::Kind::available) return;
  const UpdateState offered = state_;
  const quint64 generation = generation_->fetch_add(1) + 1;
  // A download still running (a check offered the release again meanwhile) would go on writing
  // into the new one's file.
  if (download_) download_->abort();
  setState(UpdateState::downloading(0));
  if (!acceptableUrl(offered.url) || !acceptableUrl(offered.signatureUrl)) {
    return setState(UpdateState::failed(downloadFailedText()));
  }
  startScratch();
  archive_ = std::make_unique<QFile>(scratch_->filePath(settings_.asset));
  signature_.clear();
  if (!scratch_->isValid() || !archive_->open(QIODevice::WriteOnly)) {
    return setState(UpdateState::failed(downloadFailedText()));
  }
  QNetworkRequest request(offered.url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(transferTimeoutMs);
  download_ = network_->get(request);
  connect(download_, &QNetworkReply::readyRead, this, [this, reply = download_.data(), generation] {
    if (generation != generation_->load()) return;
    if (archive_->size() + reply->bytesAvailable() > ReleaseArchive::kMaxArchiveBytes) {
      qWarning("update: the download grew past %lld bytes; stopped", static_cast<long long>(ReleaseArchive::kMaxArchiveBytes));
      reply->setProperty(kOverCap, true);
      return reply->abort();
    }
    archive_->write(reply->readAll());
  });
  connect(download_, &QNetworkReply::finished, this, [this, reply = download_.data(), generation, offered] {
    reply->deleteLater();
    if (generation != generation_->load()) return;
    if (reply->isOpen()) archive_->write(reply->readAll());
    archive_->close();
    const qint64 expected = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (!httpOk(reply) || (expected > 0 && archive_->size() != expected)) {
      const bool transport = reply->error() != QNetworkReply::NoError;
      return setState(UpdateState::failed(transport ? transportText(reply) : downloadFailedText()));
    }
    QNetworkRequest signatureRequest(offered.signatureUrl);
    signatureRequest.setTransferTimeout(transferTimeoutMs);
    QNetworkReply* sig = network_->get(signatureRequest);
    capReply(sig, kMaxSignatureBytes, "signature");
    connect(sig, &QNetworkReply::finished, this, [this, sig, generation] {
      sig->deleteLater();
      if (generation != generation_->load()) return;
      if (!httpOk(sig)) {
        const bool transport = sig->error() != QNetworkReply::NoError;
        return setState(UpdateState::failed(transport ? transportText(sig) : downloadFailedText()));
      }
      signature_ = sig->read(kMaxSignatureBytes);
      setState(UpdateState::of(UpdateState::Kind::installing));
      installDownloaded(generation);
    });
  });
  progress_->start();
}

void Updater::startScratch() {
  // A private, unique folder of the user's cache: never a fixed name in a shared /tmp. Each build
  // has its own, so that the canary never clears the release's.
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
                        AppBuild::supportDirectory();
  QDir().mkpath(cache);
  QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // A download kept for the user after an earlier failure goes when a new one starts. So does
  // one an earlier run kept, once it is a day old (a younger one may be another instance's, still
  // at work): otherwise every failed attempt would stay in the cache for good.
  archive_.reset();
  if (scratch_) scratch_->setAutoRemove(true);
  scratch_.reset();
  const QDateTime stale = QDateTime::currentDateTime().addSecs(-kKeptReleaseSeconds);
  for (const QFileInfo& kept :
       QDir(cache).entryInfoList({QStringLiteral("update-*")}, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden)) {
    if (kept.lastModified() < stale) QDir(kept.filePath()).removeRecursively();
  }
  scratch_ = std::make_unique<QTemporaryDir>(cache + QStringLiteral("/update-XXXXXX"));
}

void Updater::installDownloaded(quint64 generation) {
  const QString archive = archive_->fileName();
  const QByteArray signature = signature_;
  const UpdateSettings settings = settings_;
  const auto current = generation_;
  QPointer<Updater> self(this);
  // A failure after the signature held leaves the release with the user, to install by hand; one
  // that fails its signature is never offered.
  auto finish = [self, generation, archive](std::optional<QString> failure, QString program, bool verified = true) {
    QMetaObject::invokeMethod(qApp, [self, generation, failure, program, verified, archive] {
      if (!self || generation != self->generation_->load()) return;
      if (!failure) return self->relaunch(program);
      self->setState(UpdateState::failed(*failure));
      if (verified && self->scratch_) {
        self->scratch_->setAutoRemove(false);
        if (self->reveal) self->reveal(archive);
      }
    });
  };
  std::thread([=] {
    if (!ReleaseArchive::verifySignature(archive, signature, settings.publicKey)) {
      return finish(badSignatureText(), {}, false);
    }
    const QString root = QDir::cleanPath(settings.installRoot);
    const QString name = QFileInfo(root).fileName();
    const QString parent = QFileInfo(root).absolutePath();
    if (root.isEmpty() || !ReleaseArchive::isOwnInstall(root) ||
        ::access(QFile::encodeName(parent).constData(), W_OK) != 0 ||
        ::access(QFile::encodeName(root).constData(), W_OK) != 0) {
      return finish(cannotReplaceText(name.isEmpty() ? QStringLiteral("Orvanel") : name), {});
    }
    // Beside the install, so that the swap is one rename on one file system.
    QTemporaryDir staging(parent + QStringLiteral("/.") + name + QStringLiteral("-update-XXXXXX"));
    if (!staging.isValid()) return finish(cannotReplaceText(name), {});
    if (const auto why = ReleaseArchive::unpack(archive, staging.path())) {
      return finish(QStringLiteral("The update couldn't be unpacked: ") + *why + QLatin1Char('.'), {});
    }
    QFile versionFile(staging.filePath(QStringLiteral("share/orvanel/VERSION")));
    const QString unpackedVersion =
        versionFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(versionFile.read(64)).trimmed() : QString();
    if (!Updater::isNewer(unpackedVersion, settings.version)) return finish(notNewerText(), {});
    if (!QFileInfo(staging.filePath(QStringLiteral("bin/orvanel"))).isExecutable()) {
      return finish(QStringLiteral("The update couldn't be unpacked: it has no program."), {});
    }
    ::chmod(QFile::encodeName(staging.path()).constData(), 0755);
    // The last moment a Cancel still counts.
    if (generation != current->load()) return;
    if (const auto why = ReleaseArchive::exchange(staging.path(), root)) return finish(cannotReplaceText(name), {});
    // staging now holds the old tree: it goes before the relaunch is asked for, since the app
    // quits then and this thread would not outlive it.
    staging.remove();
    finish(std::nullopt, root + QStringLiteral("/bin/orvanel"));
  }).detach();
}

void Updater::revealInFileManager(const QString& file) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  // Without a file manager on the bus, the folder opens in whatever handles folders.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, file] {
    watcher->deleteLater();
    if (watcher->isError()) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
  });
}

void Updater::relaunchAfterExit(const QString& program) {
  // The program's path goes in as $0, never into the script's text.
  const QString script = QStringLiteral("while /bin/kill -0 %1 2>/dev/null; do /bin/sleep 0.1; done; exec \"$0\"")
                             .arg(QCoreApplication::applicationPid());
  QProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, program});
  QCoreApplication::quit();
}

}  // namespace orvanel
