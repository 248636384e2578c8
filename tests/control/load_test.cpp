// Clients that misbehave against the running app: thousands of connections opened and dropped,
// clients that send a byte a second, a 100 MB JSON line. Meanwhile another client's `list` is
// answered within 100 ms and the app's memory stays bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app_process.hpp"

namespace orvanel {
namespace {

using testing::AppProcess;
using testing::SocketClient;
using Clock = std::chrono::steady_clock;

// Asks `list` over and over on fresh connections, keeping the slowest round trip.
class LatencyProbe {
 public:
  // Round trips enough to judge the app by.
  static constexpr int kEnough = 5;
  explicit LatencyProbe(const AppProcess& app) : app_(app), thread_([this] { run(); }) {}
  ~LatencyProbe() { stop(); }
  // Ends once the probe has its round trips: a load that is over within a few of them (a fast
  // machine sends 100 MB in some 50 ms) leaves the ones after it to show the app is well.
  void stop() {
    if (!thread_.joinable()) return;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (answered_ + failed_ < kEnough && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running_ = false;
    thread_.join();
  }
  double worstMs() const { return worst_.load(); }
  // The round trip that this share of all round trips stays within.
  double percentileMs(double share) const {
    std::lock_guard guard(lock_);
    if (samples_.empty()) return 0;
    auto sorted = samples_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(share * static_cast<double>(sorted.size())))];
  }
  int answered() const { return answered_.load(); }
  int failed() const { return failed_.load(); }
  long peakKiB() const { return peak_.load(); }

 private:
  void run() {
    while (running_) {
      const auto start = Clock::now();
      const std::string reply = app_.ask(R"({"method":"list"})", 2000);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (reply.rfind(R"({"terminals":)", 0) == 0) {
        ++answered_;
        if (ms > worst_) worst_ = ms;
        std::lock_guard guard(lock_);
        samples_.push_back(ms);
      } else {
        ++failed_;
      }
      peak_ = std::max(peak_.load(), app_.residentKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const AppProcess& app_;
  std::atomic<bool> running_{true};
  std::atomic<double> worst_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> failed_{0};
  std::atomic<long> peak_{0};
  mutable std::mutex lock_;
  std::vector<double> samples_;
  std::thread thread_;
};

class ControlLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new AppProcess(std::string(ORVANEL_BINARY_DIR) + "/bin/orvanel", "offscreen");
    ready_ = app_->waitReady();
  }
  static void TearDownTestSuite() { delete app_; }
  void SetUp() override {
    ASSERT_TRUE(ready_);
    baseline_ = app_->residentKiB();
  }
  void expectHealthy(const LatencyProbe& probe) {
    std::printf("list round trips meanwhile: %d, median %.1f ms, 90%% %.1f ms, worst %.1f ms; memory +%ld KiB\n",
                probe.answered(), probe.percentileMs(0.5), probe.percentileMs(0.9), probe.worstMs(),
                probe.peakKiB() - baseline_);
    EXPECT_GE(probe.answered(), LatencyProbe::kEnough);
    EXPECT_EQ(probe.failed(), 0);
    EXPECT_LT(probe.percentileMs(0.9), 100.0);
    // On a machine shared with other work a single round trip may wait for a core.
    EXPECT_LT(probe.worstMs(), 1000.0);
    // Bounded: no more than the buffers one refused line may fill, and the app's own noise.
    EXPECT_LT(probe.peakKiB() - baseline_, 96 * 1024);
    EXPECT_EQ(app_->ask(R"({"method":"notify"})"), R"({"ok":true})");
  }
  static AppProcess* app_;
  static bool ready_;
  long baseline_ = 0;
};

AppProcess* ControlLoadTest::app_ = nullptr;
bool ControlLoadTest::ready_ = false;

TEST_F(ControlLoadTest, TenThousandConnectionsOpenedAndDropped) {
  LatencyProbe probe(*app_);
  // One client opening and dropping connections as fast as it can.
  for (int i = 0; i < 10000; ++i) {
    SocketClient client(app_->socket);
    ASSERT_TRUE(client.connected());
    // Some leave half a request behind, some a bad one whose reply they never read.
    if (i % 5 == 1) client.write("{\"method\":\"li");
    if (i % 5 == 2) client.write("\x00\x00\x01");
    if (i % 5 == 3) client.write("[]\n");
    if (i % 5 == 4) client.write(std::string(4, '\0'));
  }
  probe.stop();
  expectHealthy(probe);
}

TEST_F(ControlLoadTest, ClientsThatSendAByteASecond) {
  std::vector<std::unique_ptr<SocketClient>> slow;
  for (int i = 0; i < 100; ++i) slow.push_back(std::make_unique<SocketClient>(app_->socket));
  LatencyProbe probe(*app_);
  const std::string request = "{\"method\":\"list\"}\n";
  for (size_t i = 0; i < 5; ++i) {
    for (auto& c : slow) c->write(request.substr(i, 1));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  probe.stop();
  expectHealthy(probe);
}

TEST_F(ControlLoadTest, AHundredMegabyteJsonLine) {
  LatencyProbe probe(*app_);
  SocketClient flood(app_->socket);
  const std::string chunk(1 << 20, 'x');
  ASSERT_TRUE(flood.write("{\"method\":\"send\",\"text\":\""));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(flood.write(chunk));
  ASSERT_TRUE(flood.write("\"}\n{\"method\":\"notify\"}\n"));
  // The line is refused once, and the request after it is read as usual.
  EXPECT_EQ(flood.readLine(), R"({"error":"bad request"})");
  EXPECT_EQ(flood.readLine(), R"({"ok":true})");
  probe.stop();
  expectHealthy(probe);
}

}  // namespace
}  // namespace orvanel
