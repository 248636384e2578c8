// The control socket against the running app (offscreen, a real shell in its pane): a `list`
// round trip, a `read` asking for 10,000 lines, and sequential requests from one client.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app_process.hpp"

namespace {

using orvanel::testing::AppProcess;
using orvanel::testing::SocketClient;
using Clock = std::chrono::steady_clock;

AppProcess& app() {
  static std::unique_ptr<AppProcess> process = [] {
    // The pane starts with a full history, so that `read` has 10,000 lines to send.
    auto p = std::make_unique<AppProcess>(std::string(ORVANEL_BINARY_DIR) + "/bin/orvanel", "offscreen",
                                          "seq -f 'history line %g of the pane, long enough to be a typical row' 12000\n");
    if (!p->waitReady()) std::fprintf(stderr, "control bench: the app did not answer\n");
    return p;
  }();
  return *process;
}

// Round trips of one request on one connection, with their median and 99th percentile.
void roundTrips(benchmark::State& state, const std::string& request) {
  SocketClient client(app().socket);
  std::vector<double> ms;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    client.write(request);
    auto reply = client.readLine();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!reply) {
      state.SkipWithError("no reply");
      return;
    }
    bytes = reply->size();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_ListRoundTrip(benchmark::State& state) { roundTrips(state, "{\"method\":\"list\"}\n"); }
BENCHMARK(BM_ListRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_Read10000Lines(benchmark::State& state) { roundTrips(state, "{\"method\":\"read\",\"lines\":10000}\n"); }
BENCHMARK(BM_Read10000Lines)->Iterations(500)->Unit(benchmark::kMicrosecond);

// 1,000 requests one after another from one client, each waiting for its reply; items/s is the
// sustained request rate.
void BM_ThousandSequentialRequests(benchmark::State& state) {
  SocketClient client(app().socket);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      client.write(i % 2 ? "{\"method\":\"list\"}\n" : "{\"method\":\"read\",\"lines\":5}\n");
      if (!client.readLine()) {
        state.SkipWithError("no reply");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ThousandSequentialRequests)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
