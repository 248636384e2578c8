// The screen of a program under tmux at a given size: the reference that screens drawn by this
// terminal are compared with.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace kel::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline bool tmux_available() { return access("/usr/bin/tmux", X_OK) == 0; }

// The screen of a program run under tmux at the given size, once it has stayed the same for a
// while and holds `marker`; rows with trailing spaces and trailing empty rows removed. Empty
// when tmux is missing or the marker never shows. With `keys_after`, those keys (tmux key names)
// are sent once the marker shows, and the screen is taken once it holds `marker_after` (the
// marker again when that is empty). The limit is generous: a loaded machine can take seconds to
// start a full-screen program.
inline std::string tmux_screen(const std::string& command, size_t rows, size_t cols, const std::string& marker,
                               const std::string& keys_after = {}, const std::string& marker_after = {}) {
  // A server of its own per call: a server just told to exit may still hold a reused socket.
  static int calls = 0;
  const std::string socket = "orvtest" + std::to_string(getpid()) + "-" + std::to_string(++calls);
  const std::string conf = "/tmp/" + socket + ".conf";
  if (FILE* f = std::fopen(conf.c_str(), "w")) {
    std::fputs("set -g default-terminal xterm-256color\nset -g status off\nset -g escape-time 0\n", f);
    std::fclose(f);
  }
  auto run = [&](const std::string& args) -> std::string {
    const std::string cmd = "tmux -L " + socket + " -f " + conf + " " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  };
  run("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " '" + command + "'");
  std::string last;
  std::string screen;
  const auto deadline = Clock::now() + milliseconds(15000);
  bool keys_sent = keys_after.empty();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(150));
    screen = run("capture-pane -p");
    if (!keys_sent && screen.find(marker) != std::string::npos) {
      run("send-keys " + keys_after);
      keys_sent = true;
      last.clear();
      continue;
    }
    const std::string& awaited = keys_after.empty() || marker_after.empty() ? marker : marker_after;
    if (keys_sent && screen == last && screen.find(awaited) != std::string::npos) break;
    last = screen;
  }
  run("kill-server");
  std::remove(conf.c_str());
  // The same normal form as TestTerminal::screen().
  std::string out;
  size_t start = 0;
  while (start < screen.size()) {
    size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    std::string line = screen.substr(start, end - start);
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + '\n';
    start = end + 1;
  }
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out == "\n" ? std::string() : out;
}

}  // namespace kel::test
