#include "remote/link_handoff.hpp"

#include <QLocalServer>
#include <QLocalSocket>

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

}  // namespace

QString LinkHandoff::socketPath(const QString& supportPath) { return supportPath + QStringLiteral("/open.sock"); }

bool LinkHandoff::send(const QString& supportPath, const QStringList& links) {
  QLocalSocket socket;
  socket.connectToServer(socketPath(supportPath));
  if (!socket.waitForConnected(2000)) return false;
  QByteArray payload;
  // A line break ends a link on the wire. One inside a link goes percent-encoded, which reads the
  // same to the link's parser; sent raw, it would split the link into two that each parse.
  for (QString link : links) payload += link.replace(QLatin1Char('\n'), QStringLiteral("%0A")).toUtf8() + '\n';
  payload += '\0';  // the end: a plain launch sends it alone
  socket.write(payload);
  if (!socket.waitForBytesWritten(2000)) return false;
  // The receiver closes once it has read everything.
  socket.waitForDisconnected(2000);
  return true;
}

LinkHandoff::LinkHandoff(const QString& supportPath, std::function<void(const QStringList&)> received, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), received_(std::move(received)) {
  const QString path = socketPath(supportPath);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(path);  // a file left by an instance that crashed
  server_->listen(path);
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
