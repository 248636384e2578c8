// The control socket's transport over real sockets: where and how the socket is made, who may
// connect, how replies get back, and what a client that misbehaves can do to the server.
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "control/control_server.hpp"
#include "socket_client.hpp"

namespace orvanel {
namespace {

using testing::framed;
using testing::SocketClient;

// Replies on the reader thread with the request's "method" (and a tag telling servers apart), or
// later from another thread when the method is "slow".
struct EchoServer {
  explicit EchoServer(const std::string& path, std::string tag = "a") : tag(std::move(tag)) {
    listening = server.listen(path, [this](MessagePackValue request, ControlResponder respond) {
      const std::string method = request.stringAt("method").value_or("");
      {
        std::lock_guard guard(seenLock);
        seen.push_back(method);
      }
      MessagePackValue reply = MessagePackValue::map({{"method", method}, {"server", this->tag}});
      if (method == "big") reply.set("text", std::string(4 << 20, 'x'));
      if (method == "slow") {
        std::thread([respond, reply] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          respond(reply);
        }).detach();
        return;
      }
      respond(reply);
    });
  }
  std::vector<std::string> handled() {
    std::lock_guard guard(seenLock);
    return seen;
  }
  std::string tag;
  std::mutex seenLock;
  std::vector<std::string> seen;
  ControlServer server;
  bool listening = false;
};

class ControlServerTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path().toStdString() + "/control.sock"; }
  QTemporaryDir dir_;
};

TEST_F(ControlServerTest, SocketIsOwnerOnlyFromTheMomentItExists) {
  // With a permissive umask a socket made before its chmod would be seen wide open for a moment.
  const mode_t previous = ::umask(0);
  std::atomic<bool> stop{false};
  std::atomic<int> wider{0};
  std::thread watcher([&] {
    while (!stop) {
      struct stat st {};
      if (::lstat(path().c_str(), &st) == 0 && (st.st_mode & 0777) != 0600) ++wider;
    }
  });
  std::vector<std::unique_ptr<EchoServer>> servers;
  for (int i = 0; i < 300; ++i) servers.push_back(std::make_unique<EchoServer>(path()));
  stop = true;
  watcher.join();
  ::umask(previous);
  EXPECT_EQ(wider.load(), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ControlServerTest, SupportDirectoryIsOwnerOnly) {
  qputenv("XDG_DATA_HOME", dir_.path().toUtf8());
  const QString socket = ControlServer::socketPath();
  EXPECT_EQ(socket, dir_.path() + QStringLiteral("/orvanel/control.sock"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() + QStringLiteral("/orvanel")).toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ControlServerTest, APathThatDoesNotFitIsRefusedNotCutShort) {
  // sun_path holds 108 bytes with its terminating zero.
  std::string base = dir_.path().toStdString() + "/";
  const std::string fits = base + std::string(107 - base.size(), 'f');
  const std::string tooLong = base + std::string(108 - base.size(), 'l');
  EchoServer ok(fits);
  EXPECT_TRUE(ok.listening);
  EchoServer refused(tooLong);
  EXPECT_FALSE(refused.listening);
  // Nothing was made at the cut-short path either.
  EXPECT_FALSE(std::filesystem::exists(tooLong.substr(0, 107)) && tooLong.substr(0, 107) != fits);
  EXPECT_FALSE(std::filesystem::exists(tooLong));
}

TEST_F(ControlServerTest, RepliesComeBackInTheConnectionsFormat) {
  EchoServer echo(path());
  ASSERT_TRUE(echo.listening);
  SocketClient json(path());
  ASSERT_TRUE(json.write("{\"method\":\"one\"}\n{\"method\":\"two\"}\n[]\n{\"method\":\"three\"}\n"));
  EXPECT_EQ(json.readLine(), R"({"method":"one","server":"a"})");
  EXPECT_EQ(json.readLine(), R"({"method":"two","server":"a"})");
  EXPECT_EQ(json.readLine(), R"({"error":"bad request"})");
  EXPECT_EQ(json.readLine(), R"({"method":"three","server":"a"})");

  SocketClient packed(path());
  std::string request;
  MessagePack::append(MessagePackValue::map({{"method", "list"}}), request);
  for (char c : framed(request)) ASSERT_TRUE(packed.write(std::string_view(&c, 1)));
  auto body = packed.readFrame();
  ASSERT_TRUE(body);
  size_t position = 0;
  EXPECT_EQ(MessagePack::decode(*body, position), MessagePackValue::map({{"method", "list"}, {"server", "a"}}));

  // A space before "{" makes the connection MessagePack: the reply to the bad length is a frame.
  SocketClient spaced(path());
  ASSERT_TRUE(spaced.write(" {\"method\":\"list\"}\n"));
  body = spaced.readFrame();
  ASSERT_TRUE(body);
  position = 0;
  EXPECT_EQ(MessagePack::decode(*body, position), MessagePackValue::map({{"error", "bad request"}}));
}

TEST_F(ControlServerTest, AClientThatStopsSendingStillGetsItsReplies) {
  EchoServer echo(path());
  SocketClient client(path());
  ASSERT_TRUE(client.write("{\"method\":\"slow\"}\n{\"method\":\"fast\"}\n"));
  client.shutdownWrite();
  EXPECT_EQ(client.readLine(), R"({"method":"fast","server":"a"})");
  EXPECT_EQ(client.readLine(), R"({"method":"slow","server":"a"})");
  // Every request answered: the server lets the connection go.
  EXPECT_TRUE(client.closedByPeer());

  // The last line needs no newline, and a frame cut short is answered as a bad request.
  SocketClient unended(path());
  ASSERT_TRUE(unended.write("{\"method\":\"slow\"}"));
  unended.shutdownWrite();
  EXPECT_EQ(unended.readLine(), R"({"method":"slow","server":"a"})");
  EXPECT_TRUE(unended.closedByPeer());
  std::string packed;
  MessagePack::append(MessagePackValue::map({{"method", "cut"}}), packed);
  SocketClient cut(path());
  ASSERT_TRUE(cut.write(framed(packed).substr(0, 6)));
  cut.shutdownWrite();
  const auto reply = cut.readFrame();
  ASSERT_TRUE(reply);
  size_t at = 0;
  const auto decoded = MessagePack::tryDecode(*reply, at);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->stringAt("error"), "bad request");
  EXPECT_TRUE(cut.closedByPeer());

  // Also when the last reply was too big for the socket and went out in pieces.
  SocketClient bigger(path());
  ASSERT_TRUE(bigger.write("{\"method\":\"big\"}\n"));
  bigger.shutdownWrite();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto line = bigger.readLine();
  ASSERT_TRUE(line);
  EXPECT_GT(line->size(), 4u << 20);
  EXPECT_TRUE(bigger.closedByPeer());
}

TEST_F(ControlServerTest, RequestsOfAClientThatClosedAtOnceStillRun) {
  // A hook reports its event and goes without waiting for the answer; the close can come before
  // the server has read a byte.
  EchoServer echo(path());
  std::string packed;
  MessagePack::append(MessagePackValue::map({{"method", "framed"}}), packed);
  for (int i = 0; i < 20; ++i) {
    SocketClient json(path());
    ASSERT_TRUE(json.write("{\"method\":\"one\"}\n{\"method\":\"two\"}\n"));
    SocketClient frame(path());
    ASSERT_TRUE(frame.write(framed(packed)));
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return echo.handled().size() == 60; }, 10000)) << echo.handled().size();
  const auto seen = echo.handled();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "one"), 20);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "two"), 20);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "framed"), 20);
  EXPECT_TRUE(QTest::qWaitFor([&] { return echo.server.openConnections() == 0; }, 5000));
}

TEST_F(ControlServerTest, RepliesToAClosedConnectionAreDropped) {
  EchoServer echo(path());
  for (int i = 0; i < 20; ++i) {
    SocketClient client(path());
    ASSERT_TRUE(client.write("{\"method\":\"slow\"}\n{\"method\":\"big\"}\n"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  SocketClient after(path());
  ASSERT_TRUE(after.write("{\"method\":\"x\"}\n"));
  // Behind the twenty dropped replies of 4 MiB each: seconds under the thread sanitizer.
  EXPECT_EQ(after.readLine(30000), R"({"method":"x","server":"a"})");
  EXPECT_TRUE(QTest::qWaitFor([&] { return echo.server.openConnections() == 1; }, 5000));
}

TEST_F(ControlServerTest, AClientThatDoesNotReadHoldsNobodyElseUp) {
  EchoServer echo(path());
  SocketClient lazy(path());
  ASSERT_TRUE(lazy.write("{\"method\":\"big\"}\n{\"method\":\"big\"}\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SocketClient other(path());
  ASSERT_TRUE(other.write("{\"method\":\"x\"}\n"));
  EXPECT_EQ(other.readLine(), R"({"method":"x","server":"a"})");
  // The lazy client's replies were kept for it, whole and in order.
  for (int i = 0; i < 2; ++i) {
    auto line = lazy.readLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), std::string(R"({"method":"big","server":"a","text":""})").size() + (4u << 20));
  }
}

// Each client that stopped reading held up to its connection's cap in replies, and a few hundred
// of them more memory than the machine has.
TEST_F(ControlServerTest, ClientsThatDoNotReadHoldABoundedShareOfMemory) {
  EchoServer echo(path());
  constexpr int kLazy = 4;
  constexpr size_t kReply = (4u << 20) + 64;  // a "big" reply's line, about
  const int each = int(ControlServer::kMaxPendingReply / (4u << 20)) + 1;
  std::string requests;
  for (int i = 0; i < each; ++i) requests += "{\"method\":\"big\"}\n";
  std::vector<std::unique_ptr<SocketClient>> lazy;
  for (int i = 0; i < kLazy; ++i) {
    lazy.push_back(std::make_unique<SocketClient>(path()));
    ASSERT_TRUE(lazy.back()->write(requests));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return echo.handled().size() == size_t(kLazy * each); }, 90000));
  EXPECT_LE(echo.server.pendingReplyBytes(), ControlServer::kMaxPendingReplies + kLazy * kReply);

  // A client that reads still gets its whole reply while the others hold all they may.
  SocketClient reader(path());
  ASSERT_TRUE(reader.write("{\"method\":\"big\"}\n"));
  auto line = reader.readLine(20000);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), std::string(R"({"method":"big","server":"a","text":""})").size() + (4u << 20));
  // What was kept for a lazy client is whole.
  line = lazy.front()->readLine(20000);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), std::string(R"({"method":"big","server":"a","text":""})").size() + (4u << 20));

  // Gone clients give their share back.
  lazy.clear();
  EXPECT_TRUE(QTest::qWaitFor([&] { return echo.server.pendingReplyBytes() == 0; }, 20000));
}

TEST_F(ControlServerTest, ASecondServerTakesThePathOver) {
  EchoServer first(path(), "first");
  SocketClient early(path());
  EchoServer second(path(), "second");
  ASSERT_TRUE(second.listening);
  SocketClient late(path());
  ASSERT_TRUE(early.write("{\"method\":\"m\"}\n"));
  ASSERT_TRUE(late.write("{\"method\":\"m\"}\n"));
  EXPECT_EQ(early.readLine(), R"({"method":"m","server":"first"})");
  EXPECT_EQ(late.readLine(), R"({"method":"m","server":"second"})");
}

TEST_F(ControlServerTest, AnotherUsersConnectionIsClosedWithNoReply) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  EchoServer echo(path());
  // Open the file itself, so that only the peer check stands between the other user and the app.
  ::chmod(dir_.path().toUtf8().constData(), 0755);
  ::chmod(path().c_str(), 0666);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    SocketClient client(path());
    if (!client.connected()) ::_exit(3);
    client.write("{\"method\":\"m\"}\n");
    ::_exit(client.closedByPeer(3000) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvanel
