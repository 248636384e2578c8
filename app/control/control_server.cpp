#include "control/control_server.hpp"

#include <QFile>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/app_build.hpp"

namespace orvanel {

class ControlConnection {
 public:
  ControlConnection(int fd, int epollFD, std::shared_ptr<std::atomic<size_t>> pendingTotal)
      : fd(fd), epollFD_(epollFD), pendingTotal_(std::move(pendingTotal)) {}

  // Writes what the socket takes now and keeps the rest for the reader thread to flush.
  void send(const std::string& bytes) {
    std::lock_guard guard(lock);
    if (fd < 0) return;
    size_t done = 0;
    if (outStart_ == out_.size()) {
      if (!writeSome(bytes.data(), bytes.size(), done)) return;
    }
    if (done == bytes.size()) return;
    const size_t rest = bytes.size() - done;
    if (waiting() + rest > ControlServer::kMaxPendingReply) return;
    // Clients that do not read would otherwise hold a connection's cap each, hundreds of them
    // more memory than the machine has. One that reads has no backlog when its reply comes, and
    // gets it whatever the others hold.
    if (waiting() > 0 && pendingTotal_->load() + rest > ControlServer::kMaxPendingReplies) return;
    out_.append(bytes, done, std::string::npos);
    *pendingTotal_ += rest;
    watch();
  }

  // The reader thread's flush of kept reply bytes. True when everything went out.
  bool flush() {
    std::lock_guard guard(lock);
    if (fd < 0) return true;
    size_t done = 0;
    const bool ok = writeSome(out_.data() + outStart_, out_.size() - outStart_, done);
    outStart_ += done;
    *pendingTotal_ -= done;
    if (!ok || outStart_ == out_.size()) dropPending();
    watch();
    releaseIfDone();
    return out_.empty();
  }

  void requestStarted() {
    std::lock_guard guard(lock);
    ++pending_;
  }

  // A request has its reply (or none). A client that has finished sending is let go once every
  // request it sent has been answered and written.
  void requestFinished() {
    std::lock_guard guard(lock);
    --pending_;
    releaseIfDone();
  }

  // The client has shut its sending side. True when the connection can close now.
  bool readFinished() {
    std::lock_guard guard(lock);
    readClosed_ = true;
    watch();
    return pending_ == 0 && out_.empty();
  }

  bool isOpen() {
    std::lock_guard guard(lock);
    return fd >= 0;
  }

  // Under lock: reply bytes still waiting for the client are given up.
  void dropPending() {
    *pendingTotal_ -= waiting();
    out_.clear();
    outStart_ = 0;
  }

  std::mutex lock;
  int fd;                  // -1 once closed; guarded by lock
  RequestReader reader;    // reader thread only
  size_t countedBytes = 0; // reader thread only: this connection's part of the shared budget

 private:
  size_t waiting() const { return out_.size() - outStart_; }

  // Under lock. False when the write failed for good: the rest of the reply is dropped.
  bool writeSome(const char* data, size_t size, size_t& done) {
    while (done < size) {
      const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
  }

  // Under lock. The reader thread sees the shutdown as a hang-up and closes the connection.
  void releaseIfDone() {
    if (fd >= 0 && readClosed_ && pending_ == 0 && out_.empty()) ::shutdown(fd, SHUT_RDWR);
  }

  // Under lock: what the reader thread waits for on this socket.
  void watch() {
    uint32_t events = readClosed_ ? 0u : uint32_t{EPOLLIN | EPOLLRDHUP};
    if (!out_.empty()) events |= EPOLLOUT;
    if (events == watched_) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = this;
    epoll_ctl(epollFD_, EPOLL_CTL_MOD, fd, &ev);
    watched_ = events;
  }

  int epollFD_;
  std::shared_ptr<std::atomic<size_t>> pendingTotal_;
  std::string out_;
  size_t outStart_ = 0;
  bool readClosed_ = false;
  int pending_ = 0;
  uint32_t watched_ = EPOLLIN | EPOLLRDHUP;
};

struct ControlResponder::State {
  State(std::shared_ptr<ControlConnection> c, WireFormat f) : connection(std::move(c)), format(f) {
    connection->requestStarted();
  }
  ~State() {
    if (!answered.exchange(true)) connection->requestFinished();
  }
  std::shared_ptr<ControlConnection> connection;
  WireFormat format;
  std::atomic<bool> answered{false};
};

ControlResponder::ControlResponder(std::shared_ptr<ControlConnection> connection, WireFormat format)
    : state_(std::make_shared<State>(std::move(connection), format)) {}

void ControlResponder::operator()(const MessagePackValue& reply) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->connection->isOpen()) state_->connection->send(Wire::encodeReply(reply, state_->format));
  state_->connection->requestFinished();
}

bool ControlResponder::connectionOpen() const { return state_ && state_->connection->isOpen(); }

namespace {

// Tags of the two descriptors that are not connections.
char gListenTag;
char gWakeTag;

constexpr size_t kReadChunk = 65536;

}  // namespace

ControlServer& ControlServer::shared() {
  static ControlServer* server = new ControlServer();  // lives for the whole run
  return *server;
}

QString ControlServer::socketPath() { return AppBuild::supportPath() + QStringLiteral("/control.sock"); }

ControlServer::ControlServer() = default;

ControlServer::~ControlServer() { stop(); }

void ControlServer::start(Handler handler) {
  const QString path = socketPath();
  if (!listen(QFile::encodeName(path).toStdString(), std::move(handler))) {
    qWarning("orvanel: the control socket is off (%s)", qPrintable(path));
  }
}

bool ControlServer::listen(const std::string& path, Handler handler) {
  if (listenFD_ >= 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path cut short would name another file: a path that does not fit leaves the server off.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    qWarning("orvanel: the control socket path is too long for a socket address");
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Bound under a umask that leaves the socket file 0600 from the moment it exists.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1));
  ::umask(previous);
  if (bound != 0 || ::listen(fd, kBacklog) != 0) {
    qWarning("orvanel: control socket: %s", std::strerror(errno));
    ::close(fd);
    return false;
  }
  ::chmod(path.c_str(), 0600);

  epollFD_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFD_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epollFD_ < 0 || wakeFD_ < 0) {
    ::close(fd);
    if (epollFD_ >= 0) ::close(epollFD_);
    if (wakeFD_ >= 0) ::close(wakeFD_);
    epollFD_ = wakeFD_ = -1;
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &gListenTag;
  epoll_ctl(epollFD_, EPOLL_CTL_ADD, fd, &ev);
  ev.data.ptr = &gWakeTag;
  epoll_ctl(epollFD_, EPOLL_CTL_ADD, wakeFD_, &ev);
  listenFD_ = fd;
  listenerWatched_ = true;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { run(); });
  return true;
}

void ControlServer::stop() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFD_, &one, sizeof one);
  thread_.join();
  ::close(listenFD_);
  ::close(epollFD_);
  ::close(wakeFD_);
  listenFD_ = epollFD_ = wakeFD_ = -1;
}

void ControlServer::run() {
  std::vector<char> area(kReadChunk);
  epoll_event events[64];
  for (;;) {
    const int n = ::epoll_wait(epollFD_, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &gWakeTag) {
        for (auto& [raw, connection] : connections_) close(connection);
        connections_.clear();
        return;
      }
      if (tag == &gListenTag) {
        accept();
        continue;
      }
      auto it = connections_.find(static_cast<ControlConnection*>(tag));
      if (it == connections_.end()) continue;
      std::shared_ptr<ControlConnection> connection = it->second;
      if (serve(connection, events[i].events, area)) {
        close(connection);
        connections_.erase(it);
      }
    }
  }
}

void ControlServer::accept() {
  // A few at a time, so that a storm of new connections takes turns with the open ones.
  for (int i = 0; i < kAcceptBatch; ++i) {
    if (openConnections_.load() >= kMaxConnections) {
      // Full: the rest wait in the backlog until a connection closes.
      watchListener(false);
      return;
    }
    const int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: the next readiness tries again
    }
    // Only this user's programs may drive the app; others are closed with no reply.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<ControlConnection>(fd, epollFD_, pendingReplyBytes_);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = connection.get();
    epoll_ctl(epollFD_, EPOLL_CTL_ADD, fd, &ev);
    connections_.emplace(connection.get(), connection);
    ++openConnections_;
  }
}

void ControlServer::watchListener(bool on) {
  if (on == listenerWatched_) return;
  epoll_event ev{};
  ev.events = on ? uint32_t{EPOLLIN} : 0u;
  ev.data.ptr = &gListenTag;
  epoll_ctl(epollFD_, EPOLL_CTL_MOD, listenFD_, &ev);
  listenerWatched_ = on;
}

bool ControlServer::serve(const std::shared_ptr<ControlConnection>& connection, uint32_t events,
                          std::vector<char>& area) {
  // A client that wrote its requests and closed at once (a hook that does not wait for its
  // answer) is gone before the first readiness: what it sent is still read and run.
  if (events & (EPOLLHUP | EPOLLERR)) {
    for (;;) {
      const ssize_t got = ::recv(connection->fd, area.data(), area.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) take(connection, {}, true);
      if (got <= 0) return true;
      take(connection, std::string_view(area.data(), static_cast<size_t>(got)));
    }
  }
  if (events & EPOLLOUT) connection->flush();
  if (!(events & (EPOLLIN | EPOLLRDHUP))) return false;
  // One read per readiness: a client sending a flood takes its turn with the others.
  const ssize_t got = ::recv(connection->fd, area.data(), area.size(), 0);
  if (got == 0) {
    take(connection, {}, true);
    return connection->readFinished();
  }
  if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  take(connection, std::string_view(area.data(), static_cast<size_t>(got)));
  return false;
}

void ControlServer::take(const std::shared_ptr<ControlConnection>& connection, std::string_view bytes, bool end) {
  auto sink = [&](std::optional<MessagePackValue> request) {
    ControlResponder respond(connection, *connection->reader.format());
    if (!request) {
      respond(MessagePackValue::map({{"error", "bad request"}}));
    } else {
      handler_(std::move(*request), std::move(respond));
    }
  };
  const size_t before = connection->reader.buffered();
  if (bufferedBytes_.load() + bytes.size() > kMaxBufferedBytes && before > 0) {
    connection->reader.refuseBuffered(sink);
  }
  connection->reader.feed(bytes, sink);
  if (end) connection->reader.finishInput(sink);
  const size_t after = connection->reader.buffered();
  bufferedBytes_ += after;
  bufferedBytes_ -= connection->countedBytes;
  connection->countedBytes = after;
}

void ControlServer::close(const std::shared_ptr<ControlConnection>& connection) {
  {
    std::lock_guard guard(connection->lock);
    if (connection->fd < 0) return;
    epoll_ctl(epollFD_, EPOLL_CTL_DEL, connection->fd, nullptr);
    ::close(connection->fd);
    connection->fd = -1;
    connection->dropPending();
  }
  bufferedBytes_ -= connection->countedBytes;
  connection->countedBytes = 0;
  --openConnections_;
  watchListener(true);
}

}  // namespace orvanel
