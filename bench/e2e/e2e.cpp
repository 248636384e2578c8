// End to end, as a user sees it: the app on a virtual X server (Xvfb) with its pane at 80x24.
//
// Throughput: `cat` of each workload (16 MiB) inside the pane, timed by the pane's own shell from
// before the `cat` until the terminal's reply to a cursor-position request (CSI 6 n) sent after
// it, which the terminal makes only once every byte before it is parsed. Next to it, in the same
// run, the same script on a bare pseudo-terminal that the harness drains and answers: what the
// kernel alone costs. Each runs twice: with the output processing a shell leaves on for the
// commands it runs ("cooked", as a user's `cat` goes), and raw, the kernel's fastest path.
//
// Latency: a key sent with XTest after an idle spell, until the pane's pixels change (polled with
// XGetImage); the median and the 90th percentile of many.
//
// Skips (exit 0) when Xvfb or the app is missing. Run by `make bench`; arguments are ignored.
// Each throughput figure is the median of a few runs (E2E_REPEAT), drain and pane in pairs that
// alternate which goes first; the ratio is the median of the pairs' ratios, given with the lowest
// and the highest of them and the machine's load at the start. E2E_WORKLOADS (names, comma
// separated), E2E_TTY (raw or cooked) and E2E_LATENCY=0 narrow a run; E2E_APP runs another build
// of the app, for an A/B in one sitting. E2E_THREADS=1 adds, per workload, the CPU time of the
// app's threads by name, of the bare drain's thread and of the X server (which takes every frame
// the app sends), their time waiting for a CPU and their voluntary and forced switches: wall time
// on a shared machine is noisy, and these say which thread holds the pipeline up.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../app_window.hpp"
#include "pipeline.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvanel::bench::find_main;
using orvanel::bench::kWorkloadBytes;
using orvanel::bench::kWorkloads;
using orvanel::bench::task_time;
using orvanel::bench::ThreadTime;
using orvanel::bench::Workload;
using orvanel::bench::spawn;
using orvanel::bench::stop;

constexpr int kColumns = 80;
constexpr int kLines = 24;
constexpr int kLatencySamples = 40;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The job each measurement runs, in the pane or on the bare pty: no echo and no line editing
// (the reply comes back without a line end), the output processed as a shell leaves it for
// its commands or raw, the clock around `cat` and the reply, the result written where the
// harness waits for it.
std::string job_script(const fs::path& input, const fs::path& result, bool raw) {
  return std::string(raw ? "stty raw -echo\n" : "stty -icanon -echo\n") +
         "t0=$EPOCHREALTIME\n"
         "cat '" + input.string() + "'\n"
         "printf '\\033[6n'\n"
         "IFS= read -rs -d R reply\n"
         "t1=$EPOCHREALTIME\n"
         "stty sane\n"
         "echo \"$t0 $t1 $(stty size)\" > '" + result.string() + ".tmp'\n"
         "mv '" + result.string() + ".tmp' '" + result.string() + "'\n"
         "printf '\\033[H\\033[2J'\n";
}

struct Timing {
  double seconds = 0;
  std::string size;
};

std::optional<Timing> wait_result(const fs::path& result, double timeout_s) {
  const auto start = Clock::now();
  while (!fs::exists(result)) {
    if (ms_since(start) > timeout_s * 1000) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(result);
  double t0 = 0, t1 = 0;
  int rows = 0, cols = 0;
  in >> t0 >> t1 >> rows >> cols;
  fs::remove(result);
  return Timing{t1 - t0, std::to_string(cols) + "x" + std::to_string(rows)};
}

// What the scheduler counted for a process's threads, summed by name (numbered pools as one).
using ThreadTimes = std::vector<std::pair<std::string, ThreadTime>>;

// The job on a pty of our own, read as fast as the kernel hands it over; the request is answered.
// `spent`, when given, gains what the scheduler counted for the draining thread.
std::optional<Timing> bare_drain(const fs::path& job, const fs::path& result, ThreadTime* spent) {
  int master = -1;
  winsize ws{};
  ws.ws_row = kLines;
  ws.ws_col = kColumns;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    execlp("bash", "bash", "--norc", "--noprofile", job.c_str(), nullptr);
    _exit(127);
  }
  const ThreadTime before = spent ? task_time("/proc/thread-self") : ThreadTime{};
  std::vector<char> buf(1 << 16);
  const std::string_view request = "\x1b[6n";
  std::string seen;  // the last bytes read and the new chunk, for a request split between reads
  bool answered = false;
  for (;;) {
    const ssize_t n = read(master, buf.data(), buf.size());
    if (n <= 0) break;
    if (answered) continue;
    seen.append(buf.data(), size_t(n));
    if (seen.find(request) != std::string::npos) {
      const std::string_view reply = "\x1b[1;1R";
      if (write(master, reply.data(), reply.size()) < 0) break;
      answered = true;
    }
    seen.erase(0, seen.size() - std::min(seen.size(), request.size() - 1));
  }
  if (spent) {
    spent->add(task_time("/proc/thread-self").less(before));
  }
  close(master);
  waitpid(pid, nullptr, 0);
  return wait_result(result, 1);
}

// --- X ---------------------------------------------------------------------------------------

// The top row of the pane: the window has chrome above it and a sidebar beside it. The pane's
// background is the colour at the window's centre right; its top is where that colour starts
// above that point.
int pane_top(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return 0;
  XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!img) return 0;
  const int cx = img->width * 3 / 5, cy = img->height * 3 / 5;
  const unsigned long bg = XGetPixel(img, cx, cy);
  int top = 0;
  while (top < cy && XGetPixel(img, cx, top) != bg) ++top;
  XDestroyImage(img);
  return top;
}

void key(Display* d, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XFlush(d);
}

// Letters, digits and the unshifted punctuation the paths here use.
void type(Display* d, const std::string& text) {
  for (const char c : text) {
    KeySym sym = NoSymbol;
    switch (c) {
      case '/': sym = XK_slash; break;
      case '-': sym = XK_minus; break;
      case '.': sym = XK_period; break;
      case ' ': sym = XK_space; break;
      case '\n': sym = XK_Return; break;
      default: sym = XStringToKeysym(std::string(1, c).c_str()); break;
    }
    key(d, sym);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  XSync(d, False);
}

std::vector<uint32_t> grab(Display* d, Window w, int y, int width, int height) {
  std::vector<uint32_t> px;
  XImage* img = XGetImage(d, w, 0, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (img == nullptr) return px;
  px.resize(size_t(width) * size_t(height));
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) px[size_t(r) * size_t(width) + size_t(c)] = uint32_t(XGetPixel(img, c, r));
  }
  XDestroyImage(img);
  return px;
}

ThreadTimes thread_times(pid_t pid) {
  ThreadTimes out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-')) {
      name.pop_back();
    }
    const ThreadTime t = task_time(task.path());
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
    if (it == out.end()) it = out.insert(out.end(), {name, {}});
    it->second.cpu_ms += t.cpu_ms;
    it->second.wait_ms += t.wait_ms;
    it->second.voluntary += t.voluntary;
    it->second.forced += t.forced;
  }
  return out;
}

// `after` less `before`, added to `sum`; threads that came and went meanwhile count from zero.
void add_delta(ThreadTimes& sum, const ThreadTimes& before, const ThreadTimes& after) {
  for (const auto& [name, a] : after) {
    ThreadTime d = a;
    for (const auto& [bname, b] : before) {
      if (bname != name) continue;
      d.cpu_ms -= b.cpu_ms, d.wait_ms -= b.wait_ms, d.voluntary -= b.voluntary, d.forced -= b.forced;
    }
    auto it = std::find_if(sum.begin(), sum.end(), [&](const auto& e) { return e.first == name; });
    if (it == sum.end()) it = sum.insert(sum.end(), {name, {}});
    it->second.cpu_ms += d.cpu_ms, it->second.wait_ms += d.wait_ms;
    it->second.voluntary += d.voluntary, it->second.forced += d.forced;
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const char* app_env = std::getenv("E2E_APP");
  const fs::path app = app_env && *app_env ? fs::path(app_env) : bin / "orvanel";
  const auto listed = [](const char* var, const std::string& name) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == 0) return true;
    std::stringstream list(v);
    for (std::string item; std::getline(list, item, ',');) {
      if (item == name) return true;
    }
    return false;
  };
  if (!fs::exists(app) || std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
    std::printf("bench_e2e: skipped (needs Xvfb and %s)\n", app.c_str());
    return 0;
  }
  const fs::path dir = "/tmp/orvanel-e2e-" + std::to_string(getpid());
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "data");
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  // E2E_REPEAT runs each throughput measurement that many times (5 by default) for its median:
  // on a shared machine one pair's ratio lay anywhere from 0.6 to 1.2, so more pairs steady it.
  const char* repeat_env = std::getenv("E2E_REPEAT");
  const int repeats = std::clamp(repeat_env ? std::atoi(repeat_env) : 5, 1, 50);
  // E2E_RENDERER=cpu (or metal) picks the panes' renderer; the app's default otherwise.
  if (const char* renderer = std::getenv("E2E_RENDERER")) {
    fs::create_directories(dir / "config" / "orvanel");
    std::ofstream(dir / "config" / "orvanel" / "settings.ini") << "[General]\nrendererBackend=" << renderer << "\n";
    std::printf("bench_e2e: renderer %s\n", renderer);
  }

  for (const Workload& w : kWorkloads) std::ofstream(dir / w.name, std::ios::binary) << w.make(kWorkloadBytes);

  // Xvfb picks a free display and writes its number to the pipe.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, fds[1]);
  close(fds[1]);
  char number[16] = {};
  pollfd pfd{fds[0], POLLIN, 0};
  if (poll(&pfd, 1, 10000) <= 0 || read(fds[0], number, sizeof number - 1) <= 0) {
    std::printf("bench_e2e: Xvfb did not start\n");
    stop(xvfb);
    return 1;
  }
  const std::string display = ":" + std::to_string(std::atoi(number));
  Display* d = XOpenDisplay(display.c_str());
  const pid_t orvanel = spawn({app.string()}, {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                               "XDG_DATA_HOME=" + (dir / "data").string(), "QT_QPA_PLATFORM=xcb"});
  int status = 1;
  Window win = 0;
  for (int i = 0; i < 500 && win == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    win = find_main(d);
  }
  const fs::path job = dir / "job", result = dir / "result";
  const char* threads_env = std::getenv("E2E_THREADS");
  const bool per_thread = threads_env && std::string(threads_env) == "1";
  auto run_in_pane = [&](const std::string& script, double timeout_s) {
    std::ofstream(job) << script;
    type(d, "bash " + job.string() + "\n");
    return wait_result(result, timeout_s);
  };
  // One timed run in the pane, its threads' time (and the X server's) added when asked for.
  auto run_pane = [&](const std::string& script, ThreadTimes& threads, ThreadTimes& server) {
    const ThreadTimes before = per_thread ? thread_times(orvanel) : ThreadTimes{};
    const ThreadTimes server_before = per_thread ? thread_times(xvfb) : ThreadTimes{};
    auto timing = run_in_pane(script, 300);
    if (per_thread) {
      add_delta(threads, before, thread_times(orvanel));
      add_delta(server, server_before, thread_times(xvfb));
    }
    return timing;
  };
  if (win == 0 || !d) {
    std::printf("bench_e2e: the app's window did not appear\n");
  } else {
    XWindowAttributes a{};
    XGetWindowAttributes(d, win, &a);
    const int cx = a.width * 3 / 5, cy = a.height * 3 / 5;
    XWarpPointer(d, None, win, 0, 0, 0, 0, cx, cy);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the shell's start
    // Size the window so that the pane has 80x24 cells: measure, then step by the cell size, which
    // two sizes tell once the window's chrome and sidebar are no longer counted in.
    std::string size;
    int last_cols = 0, last_rows = 0, last_w = 0, last_h = 0;
    bool sized = false;
    for (int attempt = 0, late = 0; attempt < 6; ++attempt) {
      // A loaded host can take the shell many seconds to start: a command typed before its prompt
      // is read once it comes, so a slow answer is waited for, and asked again, before giving up.
      const auto t = run_in_pane("echo \"0 0 $(stty size)\" > '" + result.string() + ".tmp'; mv '" + result.string() +
                                     ".tmp' '" + result.string() + "'; printf '\\033[H\\033[2J'\n",
                                 30);
      if (!t) {
        if (++late == 3) break;
        --attempt;
        continue;
      }
      size = t->size;
      int cols = 0, rows = 0;
      std::sscanf(size.c_str(), "%dx%d", &cols, &rows);
      if (cols == kColumns && rows == kLines) {
        sized = true;
        break;
      }
      XGetWindowAttributes(d, win, &a);
      double cw = double(a.width) / cols, ch = double(a.height) / rows;
      if (last_cols != 0 && last_cols != cols) cw = double(a.width - last_w) / (cols - last_cols);
      if (last_rows != 0 && last_rows != rows) ch = double(a.height - last_h) / (rows - last_rows);
      last_cols = cols, last_rows = rows, last_w = a.width, last_h = a.height;
      XResizeWindow(d, win, unsigned(a.width + std::lround((kColumns - cols) * cw)),
                    unsigned(a.height + std::lround((kLines - rows) * ch)));
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The machine's load beside the figures: on a shared machine a busy spell moves them more
    // than most changes do.
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    std::printf("bench_e2e: pane %s, app %s, Xvfb %s, median of %d runs, load %.1f on %u cpus\n",
                size.empty() ? "unknown" : size.c_str(), app.c_str(), display.c_str(), repeats, load,
                std::thread::hardware_concurrency());
    if (!sized) {
      std::printf("bench_e2e: warning: the pane could not be made %dx%d; its figures compare with no other run\n",
                  kColumns, kLines);
    }
    std::printf("%-10s %-6s %14s %14s %8s %14s\n", "workload", "tty", "pty drain MB/s", "app MB/s", "ratio",
                "runs' ratios");
    status = 0;
    for (const bool raw : {false, true}) {
      const char* tty = raw ? "raw" : "cooked";
      if (!listed("E2E_TTY", tty)) continue;
      for (const Workload& w : kWorkloads) {
        if (!listed("E2E_WORKLOADS", w.name)) continue;
        const std::string script = job_script(dir / w.name, result, raw);
        std::ofstream(dir / "drain-job") << script;
        // Drain and pane take turns, so that a noisy spell weighs on both alike.
        std::vector<double> drains, panes;
        ThreadTimes threads, server;
        ThreadTime drained;
        for (int k = 0; k < repeats; ++k) {
          // Each pair in the other order from the last: a machine getting busier or quieter
          // through a run then favours neither side.
          std::optional<Timing> drain, pane;
          if (k % 2 == 1) pane = run_pane(script, threads, server);
          drain = bare_drain(dir / "drain-job", result, per_thread ? &drained : nullptr);
          if (k % 2 == 0) pane = run_pane(script, threads, server);
          if (!drain || !pane) break;
          drains.push_back(drain->seconds);
          panes.push_back(pane->seconds);
        }
        if (int(panes.size()) != repeats) {
          std::printf("%-10s %-6s failed\n", w.name, tty);
          status = 1;
          continue;
        }
        const double mb = double(kWorkloadBytes) / 1e6;
        const double drain = percentile(drains, 0.5), pane = percentile(panes, 0.5);
        // The ratio is the median of each pair's own (the pane against the drain run beside it),
        // not of two medians that may come from different spells; how far the pairs lie apart
        // says whether a difference between two builds is more than the machine's noise.
        std::vector<double> ratios;
        for (size_t k = 0; k < panes.size(); ++k) ratios.push_back(drains[k] / panes[k]);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%-10s %-6s %14.1f %14.1f %7.2fx %7.2f-%.2f\n", w.name, tty, mb / drain, mb / pane,
                    percentile(ratios, 0.5), *low, *high);
        // The bare drain's one thread first, to read the app's against.
        if (per_thread) threads.insert(threads.begin(), {"(pty drain)", drained});
        for (auto& [name, t] : server) threads.push_back({"(X server) " + name, t});
        for (const auto& [name, t] : threads) {
          if (t.cpu_ms < repeats) continue;  // idle meanwhile
          std::printf("    %-16s cpu %7.1f ms  waiting for a cpu %7.1f ms  switches %6ld + %6ld forced\n", name.c_str(),
                      t.cpu_ms / repeats, t.wait_ms / repeats, t.voluntary / repeats, t.forced / repeats);
        }
        std::fflush(stdout);
      }
    }

    // Latency: the prompt on the top row after the clear; a key and its erasure, each after an
    // idle spell longer than a frame, timed until the top band of the pane changes. The last job
    // clears the pane after writing its result: until that shows, the pane's centre may be text
    // and its top would be found in the wrong place.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    XGetWindowAttributes(d, win, &a);
    const int top = pane_top(d, win);
    const int band = std::min(a.height - top, 48);
    std::vector<double> samples;
    std::vector<uint32_t> before = grab(d, win, top, a.width, band);
    const char* latency_env = std::getenv("E2E_LATENCY");
    const int latency_samples = latency_env && std::string(latency_env) == "0" ? 0 : kLatencySamples;
    for (int i = 0; i < latency_samples && !before.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60 + (i * 37) % 90));
      before = grab(d, win, top, a.width, band);
      const auto t0 = Clock::now();
      key(d, i % 2 == 0 ? XK_x : XK_BackSpace);
      std::vector<uint32_t> now;
      do {
        now = grab(d, win, top, a.width, band);
      } while (now == before && ms_since(t0) < 500);
      if (now != before) samples.push_back(ms_since(t0));
    }
    if (latency_samples > 0 && samples.empty()) {
      // No key changed the band: a figure of 0 ms would read as the best ever.
      std::printf("keypress to pixel: failed (no key changed the pane's top %d rows of pixels from y %d)\n", band, top);
      status = 1;
    } else if (!samples.empty()) {
      std::printf("keypress to pixel: median %.2f ms, p90 %.2f ms over %zu keys\n", percentile(samples, 0.5),
                  percentile(samples, 0.9), samples.size());
    }
  }
  if (d) XCloseDisplay(d);
  stop(orvanel);
  stop(xvfb);
  fs::remove_all(dir);
  return status;
}
