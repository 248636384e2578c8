#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "pty/pump.hpp"

namespace kel {
namespace {

using namespace std::chrono_literals;

// A raw pseudo-terminal pair: the slave passes bytes through unchanged.
struct PtyPair {
  int master = -1;
  int slave = -1;
  PtyPair() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() {
    close_slave();
    if (master >= 0) ::close(master);
  }
  void close_slave() {
    if (slave >= 0) ::close(slave);
    slave = -1;
  }
  // A writer thread that sends `bytes` through the slave and then closes it.
  std::thread write_all_then_close(const std::string& bytes) {
    return std::thread([this, &bytes] {
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(slave, bytes.data() + at, std::min<size_t>(bytes.size() - at, 65536));
        if (n <= 0) break;
        at += size_t(n);
      }
      close_slave();
    });
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// Waits, as the reader thread does, until the pump has something or says it has ended.
bool wait_for_output(ReadPump& pump, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pump.has_data() && pump.end() == ReadPump::End::none) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    if (pump.arm()) {
      pollfd wake{pump.wake_fd(), POLLIN, 0};
      ::poll(&wake, 1, int(left.count()));
      pump.disarm();
      pump.clear_wake();
    }
  }
  return true;
}

// Moves up to `most` bytes of what the pump holds in one piece to `got`; how many.
size_t take(ReadPump& pump, std::string& got, size_t most = SIZE_MAX) {
  const std::span<const uint8_t> bytes = pump.readable();
  const size_t n = std::min(bytes.size(), most);
  got.append(reinterpret_cast<const char*>(bytes.data()), n);
  pump.consume(n);
  return n;
}

TEST(ReadPump, EveryByteArrivesInOrderThroughAFullRingAndTheEndFollowsThem) {
  PtyPair pty;
  ASSERT_GE(pty.master, 0);
  // Three rings' worth: the pump fills the ring while nobody consumes, waits for room, and
  // goes on when it is given back.
  const std::string sent = pattern(3 * ReadPump::kCapacity + 12345);
  ReadPump pump(pty.master);
  std::thread writer = pty.write_all_then_close(sent);

  const auto full_by = std::chrono::steady_clock::now() + 10s;
  while (pump.readable().size() < ReadPump::kCapacity / 2 && std::chrono::steady_clock::now() < full_by) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_GE(pump.readable().size(), ReadPump::kCapacity / 2) << "the ring filled while nobody consumed";

  std::string got;
  // Odd step sizes, so that consumption ends everywhere in the ring, also across its seam; an
  // empty take means the pump ended and nothing is left.
  while (wait_for_output(pump, 10s) && take(pump, got, 40000 + got.size() % 997) != 0) {
  }
  writer.join();
  EXPECT_EQ(pump.end(), ReadPump::End::eof) << "a closed slave ends the output";
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes lost or out of order";
}

TEST(ReadPump, AParkedPumpLeavesTheMasterToTheCallerAndNoByteIsLostOrReordered) {
  PtyPair pty;
  ASSERT_GE(pty.master, 0);
  // Parking drains what the ring holds, up to a whole ring on top of a turn's share: three rings
  // make three turns however fast the writer runs.
  const std::string sent = pattern(3 * ReadPump::kCapacity + 777);
  ReadPump pump(pty.master);
  std::thread writer = pty.write_all_then_close(sent);
  std::string got;
  std::vector<char> buf(65536);
  int turns = 0;
  bool ended = false;
  while (!ended && got.size() < sent.size()) {
    // A while through the pump...
    for (size_t taken = 0, n = 1; n != 0 && taken < 150000 && wait_for_output(pump, 10s); taken += n) {
      n = take(pump, got, 65536);
    }
    if (pump.end() != ReadPump::End::none) break;
    // ...then parked: what it holds first, then the master read here.
    pump.park();
    while (take(pump, got) != 0) {
    }
    for (size_t taken = 0; taken < 100000;) {
      pollfd in{pty.master, POLLIN, 0};
      if (::poll(&in, 1, 1000) <= 0) break;
      const ssize_t n = ::read(pty.master, buf.data(), buf.size());
      if (n <= 0) {
        ended = n == 0 || errno == EIO;
        break;
      }
      got.append(buf.data(), size_t(n));
      taken += size_t(n);
    }
    pump.unpark();
    ++turns;
  }
  // Whatever the pump read after the last turn.
  while (!ended && wait_for_output(pump, 10s) && take(pump, got) != 0) {
  }
  writer.join();
  EXPECT_GE(turns, 3);
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes lost or out of order";
}

TEST(ReadPump, StopsPromptlyWhetherWaitingForOutputOrForRoom) {
  for (const bool fill : {false, true}) {
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    auto pump = std::make_unique<ReadPump>(pty.master);
    std::thread writer;
    if (fill) {
      ::fcntl(pty.slave, F_SETFL, ::fcntl(pty.slave, F_GETFL) | O_NONBLOCK);
      writer = std::thread([&] {
        const std::string chunk(65536, 'x');
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (pump->readable().size() < ReadPump::kCapacity - 65536 && std::chrono::steady_clock::now() < until) {
          if (::write(pty.slave, chunk.data(), chunk.size()) < 0) std::this_thread::sleep_for(1ms);
        }
      });
      writer.join();
      EXPECT_GE(pump->readable().size(), ReadPump::kCapacity - 65536) << "the ring filled";
    } else {
      std::this_thread::sleep_for(20ms);
    }
    const auto t0 = std::chrono::steady_clock::now();
    pump.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << (fill ? "waiting for room" : "waiting for output");
  }
}

}  // namespace
}  // namespace kel
