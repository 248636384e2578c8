// A session bus that takes connections and never answers, on real sockets; a real bus daemon
// for one that does.
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "shell/session_bus.hpp"

namespace orvanel {
namespace {

// A socket that listens and never reads: the kernel completes each connection for it.
struct SilentListener {
  explicit SilentListener(const QByteArray& name, bool abstract = false) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name.constData(), size_t(name.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size());
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0;
  }
  ~SilentListener() { ::close(fd); }
  int fd = -1;
  bool bound = false;
};

TEST(SessionBus, OnlyABusThatTakesTheConnectionAndNeverAnswersHangs) {
  QTemporaryDir dir;
  const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("silent")));
  SilentListener silent(path);
  const QByteArray abstractName = "orvanel-test-silent-" + QByteArray::number(::getpid());
  SilentListener silentAbstract(abstractName, true);
  ASSERT_TRUE(silent.bound && silentAbstract.bound);
  const QByteArray escaped = path.toPercentEncoding("/");
  const struct {
    const char* name;
    QByteArray address;
    bool hangs;
  } cases[] = {
      {"silent path", "unix:path=" + path, true},
      {"silent path, escaped", "unix:path=" + escaped, true},
      {"silent abstract name", "unix:abstract=" + abstractName, true},
      {"missing, then silent", "unix:path=" + path + "-missing;unix:path=" + path, true},
      {"missing", "unix:path=" + path + "-missing", false},
      {"another transport first", "tcp:host=localhost,port=1;unix:path=" + path, false},
      {"no path", "unix:tmpdir=/tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sessionBusHangs(c.address, 300), c.hangs) << c.name;
}

TEST(SessionBus, ARealBusDoesNotHang) {
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon";
  QProcess bus;
  bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  ASSERT_TRUE(bus.waitForStarted(20000));
  QByteArray address;
  for (int i = 0; i < 200 && !address.endsWith('\n'); ++i) {
    bus.waitForReadyRead(100);
    address += bus.readAllStandardOutput();
  }
  address = address.trimmed();
  ASSERT_FALSE(address.isEmpty());
  // Generous: it answers as soon as it reads the line.
  EXPECT_FALSE(sessionBusHangs(address, 20000)) << address.constData();
  bus.kill();
  bus.waitForFinished(20000);
}

// The first use of the bus returns at once instead of waiting for good, and the shells still
// inherit the address the app was given.
TEST(SessionBus, AHangingBusIsLeftOffAndItsAddressKept) {
  QTemporaryDir dir;
  const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("silent")));
  SilentListener silent(path);
  ASSERT_TRUE(silent.bound);
  const QByteArray address = "unix:path=" + path;
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  leaveHangingSessionBusOff(300);
  EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), address);
  auto connected = std::make_shared<std::promise<bool>>();
  std::future<bool> result = connected->get_future();
  std::thread([connected] { connected->set_value(QDBusConnection::sessionBus().isConnected()); }).detach();
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the first use of the session bus still waits";
    std::_Exit(1);  // the waiting thread would hold the exit too
  }
  EXPECT_FALSE(result.get());
}

}  // namespace
}  // namespace orvanel
