#include "remote/link_handoff.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanel {

namespace {

bool peerIsSameUser(const QLocalSocket& socket) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
         cred.uid == ::getuid();
}

QString lockPath(const QString& supportPath) { return supportPath + QStringLiteral("/open.lock"); }

// What the instance holding the lock writes into it once it has begun to quit.
constexpr char kQuitting[] = "quitting\n";

// The locks this process holds, by support folder.
QHash<QString, int>& heldLocks() {
  static QHash<QString, int> held;
  return held;
}

// False while another process holds the folder's lock. The descriptor of a lock taken stays open
// for the rest of the run; the system lets go when the process ends, by a crash too.
bool claimFolder(const QString& supportPath) {
  const int fd = ::open(QFile::encodeName(lockPath(supportPath)).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                        0600);
  if (fd < 0) return true;  // no lock to be had: this launch runs, as it would without one
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Off with the mark of the instance that held it before, which later launches would wait out.
    if (::ftruncate(fd, 0) != 0) qWarning("could not clear %s", qPrintable(lockPath(supportPath)));
    heldLocks().insert(supportPath, fd);
    return true;
  }
  if (errno != EWOULDBLOCK) return true;
  ::close(fd);
  return false;
}

bool holderIsQuitting(const QString& supportPath) {
  QFile lock(lockPath(supportPath));
  return lock.open(QIODevice::ReadOnly) && lock.read(sizeof kQuitting - 1) == kQuitting;
}

// A line break ends a link on the wire. One inside a link goes percent-encoded, which reads the
// same to the link's parser; sent raw, it would split the link into two that each parse.
QByteArray encode(const QStringList& links) {
  QByteArray payload;
  for (QString link : links) payload += link.replace(QLatin1Char('\n'), QStringLiteral("%0A")).toUtf8() + '\n';
  payload += '\0';  // the end: a plain launch sends it alone
  return payload;
}

}  // namespace

LinkHandoff::Launch LinkHandoff::handOff(const QString& supportPath, const QStringList& links, int waitMs,
                                         int quittingWaitMs) {
  const QByteArray payload = encode(links);
  if (payload.size() > kMaxBytes) {
    if (claimFolder(supportPath)) return Launch::Run;  // no one to send them to: this launch opens them
    qWarning("links of %lld bytes pass the %lld bytes a running instance takes; not sent",
             static_cast<long long>(payload.size()), static_cast<long long>(kMaxBytes));
    return Launch::Failed;
  }
  // An instance that has begun to quit may still listen, but no longer reads what it is sent.
  if (!holderIsQuitting(supportPath) && sendPayload(supportPath, payload)) return Launch::HandedOver;
  if (claimFolder(supportPath)) return Launch::Run;
  // Another launch holds the folder and is still starting: it listens once its model is up. Or
  // it is quitting (a relaunch, a quick quit and start), which can take as long as git's slowest
  // command it waits for: once it has gone, this launch runs.
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    const bool quitting = holderIsQuitting(supportPath);
    if (waited.elapsed() >= (quitting ? std::max(waitMs, quittingWaitMs) : waitMs)) break;
    QThread::msleep(50);
    if (!quitting && sendPayload(supportPath, payload)) return Launch::HandedOver;
    if (claimFolder(supportPath)) return Launch::Run;
  }
  qWarning("the instance running for %s does not answer; %lld link(s) dropped", qPrintable(supportPath),
           static_cast<long long>(links.size()));
  return Launch::Failed;
}

QString LinkHandoff::socketPath(const QString& supportPath) { return supportPath + QStringLiteral("/open.sock"); }

bool LinkHandoff::send(const QString& supportPath, const QStringList& links) {
  const QByteArray payload = encode(links);
  return payload.size() <= kMaxBytes && sendPayload(supportPath, payload);
}

bool LinkHandoff::sendPayload(const QString& supportPath, const QByteArray& payload) {
  QLocalSocket socket;
  socket.connectToServer(socketPath(supportPath));
  if (!socket.waitForConnected(2000)) return false;
  socket.write(payload);
  if (!socket.waitForBytesWritten(2000)) return false;
  // The receiver closes once it has read everything.
  socket.waitForDisconnected(2000);
  return true;
}

void LinkHandoff::markQuitting(const QString& supportPath) {
  const int fd = heldLocks().value(supportPath, -1);
  if (fd < 0) return;
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, kQuitting, sizeof kQuitting - 1, 0) < 0) {
    qWarning("could not mark %s as quitting", qPrintable(lockPath(supportPath)));
  }
}

LinkHandoff::~LinkHandoff() { markQuitting(supportPath_); }

LinkHandoff::LinkHandoff(const QString& supportPath, std::function<void(const QStringList&)> received, QObject* parent)
    : QObject(parent), supportPath_(supportPath), server_(new QLocalServer(this)), received_(std::move(received)) {
  if (auto* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { markQuitting(supportPath_); });
  }
  const QString path = socketPath(supportPath);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(path);  // a file left by an instance that crashed
  // A path past the socket address's room (a long data folder) cannot be listened on: said here,
  // since every later launch then waits for this instance in vain.
  if (!server_->listen(path)) {
    qWarning("orvanel: later launches cannot hand their links to this instance at %s: %s", qPrintable(path),
             qPrintable(server_->errorString()));
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (!peerIsSameUser(*socket)) {
        socket->abort();
        continue;
      }
      auto buffer = std::make_shared<QByteArray>();
      connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        if (buffer->size() > kMaxBytes) {
          qWarning("links from another launch passed %lld bytes; dropped", static_cast<long long>(kMaxBytes));
          buffer->clear();
          return socket->abort();
        }
        if (!buffer->endsWith('\0')) return;
        buffer->chop(1);
        QStringList links;
        for (const QByteArray& line : buffer->split('\n')) {
          if (!line.isEmpty()) links << QString::fromUtf8(line);
        }
        buffer->clear();
        socket->disconnectFromServer();
        received_(links);
      });
    }
  });
}

bool LinkHandoff::listening() const { return server_->isListening(); }

}  // namespace orvanel
