// Runs a real program on a pseudo-terminal of a given size, feeds its output to a TestTerminal
// through the processor as the reader thread would, and writes the terminal's replies back to
// the program. Also runs the same program under tmux, whose captured screen serves as the
// reference where the two must agree.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/terminal.hpp"

namespace kel::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class PtySession {
 public:
  // `env` entries ("NAME=value") are added to a minimal environment.
  PtySession(const std::vector<std::string>& argv, size_t rows, size_t cols,
             const std::vector<std::string>& env = {})
      : term(rows, cols, 1000) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      std::vector<std::string> vars = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                       "PATH=/usr/local/bin:/usr/bin:/bin"};
      vars.insert(vars.end(), env.begin(), env.end());
      std::vector<char*> envp;
      for (auto& v : vars) envp.push_back(v.data());
      envp.push_back(nullptr);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (pid_ > 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtySession() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Reads and parses output until `done` holds after a read (or at once), the program exits, or
  // the timeout passes. Replies are written back after every chunk.
  bool pump_until(const std::function<bool()>& done, milliseconds timeout = milliseconds(5000)) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (done()) return true;
      if (!read_once(milliseconds(50)) && exited_) return done();
    }
    return done();
  }
  // Reads until the program has written nothing for `quiet`.
  void settle(milliseconds quiet = milliseconds(300), milliseconds timeout = milliseconds(5000)) {
    const auto deadline = Clock::now() + timeout;
    auto last = Clock::now();
    while (Clock::now() < deadline && Clock::now() - last < quiet) {
      if (read_once(milliseconds(20))) last = Clock::now();
      if (exited_) break;
    }
  }
  void send(std::string_view bytes) { write_all(bytes); }
  void resize(size_t rows, size_t cols) {
    term.term.resize(WindowSize{uint16_t(rows), uint16_t(cols), 0, 0});
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  // Waits for the program to end; its exit status, or -1.
  int wait_exit(milliseconds timeout = milliseconds(5000)) {
    pump_until([&] { return exited_; }, timeout);
    return exited_ ? status_ : -1;
  }
  bool has_exited() const { return exited_; }
  bool screen_contains(std::string_view text) const { return term.screen().find(text) != std::string::npos; }

  TestTerminal term;

 private:
  bool read_once(milliseconds wait) {
    if (!exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, int(wait.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    term.feed(std::string_view(buf, size_t(n)));
    const std::string& replies = term.recorder.writeback;
    if (replies.size() > written_) {
      write_all(std::string_view(replies).substr(written_));
      written_ = replies.size();
    }
    return true;
  }
  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
          std::this_thread::sleep_for(milliseconds(1));
          continue;
        }
        return;
      }
      bytes.remove_prefix(size_t(n));
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  int status_ = -1;
  size_t written_ = 0;
};

// The screen of a program run under tmux at the given size, once it has stayed the same for a
// while and holds `marker`; rows with trailing spaces and trailing empty rows removed. Empty
// when tmux is missing or the marker never shows.
inline std::string tmux_screen(const std::string& command, size_t rows, size_t cols, const std::string& marker,
                               const std::string& keys_after = {}) {
  const std::string socket = "orvtest" + std::to_string(getpid());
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
  const auto deadline = Clock::now() + milliseconds(5000);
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
    if (keys_sent && screen == last && screen.find(marker) != std::string::npos) break;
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
