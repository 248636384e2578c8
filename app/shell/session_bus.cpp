#include "shell/session_bus.hpp"

#include <QDBusConnection>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvanel {

namespace {

// The socket address of one "unix:path=..." or "unix:abstract=..." entry, or nothing.
bool unixAddress(const QByteArray& entry, sockaddr_un& address, socklen_t& length) {
  if (!entry.startsWith("unix:")) return false;
  for (const QByteArray& pair : entry.mid(5).split(',')) {
    const qsizetype eq = pair.indexOf('=');
    if (eq < 0) continue;
    const QByteArray key = pair.left(eq);
    const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(eq + 1));  // D-Bus escapes bytes as %XX;
    const bool abstract = key == "abstract";
    if ((key != "path" && !abstract) || value.isEmpty()) continue;
    const qsizetype room = qsizetype(sizeof address.sun_path) - (abstract ? 1 : 0);
    if (value.size() >= room) return false;
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), value.constData(), size_t(value.size()));
    length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + value.size() + (abstract ? 0 : 1));
    return true;
  }
  return false;
}

// Waits for `events` on `fd` until the deadline; false when it passes first.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, int(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read or write that follows reports it
  }
}

}  // namespace

bool sessionBusHangs(const QByteArray& addresses, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (const QByteArray& entry : addresses.split(';')) {
    sockaddr_un address{};
    socklen_t length = 0;
    // D-Bus takes the entries in order: one of another kind is its to try, not ours to judge.
    if (!unixAddress(entry, address, length)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    if (rc != 0 && errno == EAGAIN) {
      // A full backlog: the connection is not taken yet, and D-Bus would wait on it too.
      ::close(fd);
      return true;
    }
    if (rc != 0) {
      ::close(fd);
      continue;  // refused or missing: D-Bus fails at once and tries the next entry
    }
    // The handshake's first line; any reply at all (OK, REJECTED) means someone answers.
    const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " +
                              QByteArray::number(::getuid()).toHex().toStdString() + "\r\n";
    size_t sent = 0;
    while (sent < hello.size() && waitFor(fd, POLLOUT, deadline)) {
      const ssize_t n = ::send(fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      sent += size_t(n);
    }
    if (sent < hello.size()) {
      ::close(fd);
      return std::chrono::steady_clock::now() >= deadline;  // else the peer went: no wait there
    }
    // Any reply (OK, REJECTED) or a hang-up: D-Bus would not wait either.
    const bool hangs = !waitFor(fd, POLLIN, deadline);
    ::close(fd);
    return hangs;
  }
  return false;
}

void leaveHangingSessionBusOff(int timeoutMs) {
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty() || !sessionBusHangs(address, timeoutMs)) return;
  qWarning("orvanel: the session bus at %s does not answer; notifications, the tray and the app's D-Bus "
           "service are off for this run",
           address.constData());
  // The connection is made once and kept, also when it failed: an address that fails at once
  // makes it, then the shells get the address as it was.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvanel-session-bus-off");
  QDBusConnection::sessionBus();
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}

}  // namespace orvanel
