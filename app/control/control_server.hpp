// The control socket: a Unix-domain stream socket in the app's support directory. One background
// thread accepts and reads every connection (epoll); the first byte of a connection picks its
// wire format, and requests cut from its bytes go to the handler on that thread. Replies may be
// sent from any thread, at any later time, or after the connection has gone.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "control/message_pack.hpp"
#include "control/wire_format.hpp"

namespace orvanel {

class ControlConnection;

// The way back to one request's connection. Copyable; the first reply sent through any copy is
// the one that counts.
class ControlResponder {
 public:
  ControlResponder() = default;
  ControlResponder(std::shared_ptr<ControlConnection> connection, WireFormat format);
  void operator()(const MessagePackValue& reply) const;
  // False once the client has gone: nothing sent from here would arrive.
  bool connectionOpen() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class ControlServer {
 public:
  using Handler = std::function<void(MessagePackValue request, ControlResponder respond)>;

  // Connections beyond this wait in the listen backlog until one closes; each may hold up to a
  // frame's bytes.
  static constexpr int kMaxConnections = 512;
  static constexpr int kAcceptBatch = 64;
  // A short listen queue makes a client that opens connections in a storm wait for the app,
  // instead of queueing thousands ahead of everyone else's.
  static constexpr int kBacklog = 8;
  // Bytes all connections together may hold in incomplete requests; a connection that would go
  // past it has its request refused as too long.
  static constexpr size_t kMaxBufferedBytes = 64u << 20;
  // Reply bytes a connection may have waiting for a client that does not read; more is dropped.
  static constexpr size_t kMaxPendingReply = 64u << 20;
  // Reply bytes all connections together may have waiting; past it a reply is dropped unless it
  // is the only one its connection waits to write.
  static constexpr size_t kMaxPendingReplies = 128u << 20;

  static ControlServer& shared();
  // <support directory>/control.sock.
  static QString socketPath();

  ControlServer();
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens on socketPath(); on failure the server stays off (logged).
  void start(Handler handler);
  // Listens on `path`, replacing whatever file is there. False when the path does not fit a
  // socket address (never cut short) or the socket cannot be made.
  bool listen(const std::string& path, Handler handler);
  void stop();
  bool listening() const { return listenFD_ >= 0; }
  int openConnections() const { return openConnections_.load(); }
  size_t pendingReplyBytes() const { return pendingReplyBytes_->load(); }

 private:
  void run();
  void accept();
  // Reads and dispatches what one readiness brings. True when the connection is to close.
  bool serve(const std::shared_ptr<ControlConnection>& connection, uint32_t events, std::vector<char>& area);
  // Cuts the requests out of bytes read from a connection and hands them on; at the end of its
  // input, also what is left.
  void take(const std::shared_ptr<ControlConnection>& connection, std::string_view bytes, bool end = false);
  void close(const std::shared_ptr<ControlConnection>& connection);
  void watchListener(bool on);

  // Reader thread only.
  bool listenerWatched_ = false;
  std::unordered_map<ControlConnection*, std::shared_ptr<ControlConnection>> connections_;

  Handler handler_;
  int listenFD_ = -1;
  int epollFD_ = -1;
  int wakeFD_ = -1;
  std::thread thread_;
  std::atomic<int> openConnections_{0};
  std::atomic<size_t> bufferedBytes_{0};
  // Shared with the connections, which may outlive the server in a responder.
  std::shared_ptr<std::atomic<size_t>> pendingReplyBytes_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace orvanel
