// Start-up as a user sees it: from starting the app binary on a virtual X server (Xvfb) until the
// shell's prompt is drawn in the pane (its window's pixels, polled with XGetImage). Each run gets
// fresh settings and support folders, so it starts like a first launch. Prints the median and the
// slowest of the runs. Skips (exit 0) when Xvfb or the app is missing. Arguments are ignored.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../app_window.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvanel::bench::find_main;
using orvanel::bench::spawn;
using orvanel::bench::stop;

constexpr int kRuns = 7;
constexpr double kTimeoutMs = 10000;

// A prompt is text several cells wide on the pane's top rows; the cursor alone is one cell. The
// one pane fills the content area beside the sidebar: its background is the colour at the
// window's centre right, and its extent is the run of that colour around that point on a row
// below the prompt. Chrome, sidebar and the tile's ring lie outside it.
bool prompt_drawn(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.width < 100 || a.height < 100) return false;
  XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!img) return false;
  const int cx = img->width * 3 / 5, cy = img->height * 3 / 5;
  const unsigned long bg = XGetPixel(img, cx, cy);
  int top = -1;
  for (int y = 0; y < cy && top < 0; ++y) {
    if (XGetPixel(img, cx, y) == bg) top = y;
  }
  int left = cx, right = cx;
  while (left > 0 && XGetPixel(img, left - 1, cy) == bg) --left;
  while (right + 1 < img->width && XGetPixel(img, right + 1, cy) == bg) ++right;
  int inkLeft = img->width, inkRight = -1;
  if (top >= 0) {
    for (int y = top; y < std::min(cy, top + 60); ++y) {
      for (int x = left + 2; x < right - 2; ++x) {
        if (XGetPixel(img, x, y) == bg) continue;
        inkLeft = std::min(inkLeft, x);
        inkRight = std::max(inkRight, x);
      }
    }
  }
  XDestroyImage(img);
  return inkRight - inkLeft > 48;
}

struct Run {
  double window_ms = 0;  // the main window mapped
  double prompt_ms = 0;  // the prompt drawn in it
};

std::optional<Run> one_run(Display* d, const std::string& display, const fs::path& app, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "home");
  const auto start = Clock::now();
  const pid_t pid = spawn({app.string()}, {"DISPLAY=" + display, "HOME=" + (dir / "home").string(),
                                           "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                           "XDG_DATA_HOME=" + (dir / "data").string(), "QT_QPA_PLATFORM=xcb",
                                           "PS1=orvanel-bench$ ", "SHELL=/bin/bash"});
  std::optional<Run> run;
  Run r;
  Window w = 0;
  while (!run) {
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (elapsed > kTimeoutMs) break;
    if (w == 0 && (w = find_main(d)) != 0) r.window_ms = elapsed;
    if (w != 0 && prompt_drawn(d, w)) {
      r.prompt_ms = elapsed;
      run = r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop(pid);
  return run;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path app = bin / "orvanel";
  if (!fs::exists(app) || std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
    std::printf("bench_startup: skipped (needs Xvfb and %s)\n", app.c_str());
    return 0;
  }
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, fds[1]);
  close(fds[1]);
  char number[16] = {};
  pollfd pfd{fds[0], POLLIN, 0};
  if (poll(&pfd, 1, 10000) <= 0 || read(fds[0], number, sizeof number - 1) <= 0) {
    std::printf("bench_startup: Xvfb did not start\n");
    stop(xvfb);
    return 1;
  }
  const std::string display = ":" + std::to_string(std::atoi(number));
  Display* d = XOpenDisplay(display.c_str());
  const fs::path dir = "/tmp/orvanel-startup-" + std::to_string(getpid());
  std::vector<double> times, windows;
  int failed = 0;
  for (int i = 0; i < kRuns && d; ++i) {
    if (auto r = one_run(d, display, app, dir)) {
      times.push_back(r->prompt_ms);
      windows.push_back(r->window_ms);
    } else {
      ++failed;
    }
  }
  if (d) XCloseDisplay(d);
  stop(xvfb);
  fs::remove_all(dir);
  if (times.empty()) {
    std::printf("bench_startup: no run drew its prompt within %.0f ms\n", kTimeoutMs);
    return 1;
  }
  std::sort(times.begin(), times.end());
  std::sort(windows.begin(), windows.end());
  std::printf("bench_startup: start to first painted prompt over %zu runs: median %.0f ms, slowest %.0f ms "
              "(window mapped: median %.0f ms)%s\n",
              times.size(), times[times.size() / 2], times.back(), windows[windows.size() / 2],
              failed ? " (some runs timed out)" : "");
  return 0;
}
