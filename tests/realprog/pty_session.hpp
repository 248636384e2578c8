// Runs a real program on a pseudo-terminal of a given size, feeds its output to a TestTerminal
// through the processor as the reader thread would, and writes the terminal's replies back to
// the program. Also runs the same program under tmux, whose captured screen serves as the
// reference where the two must agree (common/tmux_screen.hpp).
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
#include "common/tmux_screen.hpp"

namespace kel::test {

class PtySession {
 public:
  // `env` entries ("NAME=value") are added to a minimal environment, replacing a default of the
  // same name. A pixel size, when given, is reported to the program and to the terminal.
  PtySession(const std::vector<std::string>& argv, size_t rows, size_t cols,
             const std::vector<std::string>& env = {}, uint16_t width_px = 0, uint16_t height_px = 0)
      : term(rows, cols, 1000) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    ws.ws_xpixel = width_px;
    ws.ws_ypixel = height_px;
    if (width_px != 0 && height_px != 0) {
      term.term.resize(WindowSize{uint16_t(rows), uint16_t(cols), width_px, height_px});
    }
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      std::vector<std::string> vars = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                       "PATH=/usr/local/bin:/usr/bin:/bin"};
      for (const auto& e : env) {
        const std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(vars, [&](const std::string& v) { return v.starts_with(name); });
        vars.push_back(e);
      }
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
  // the timeout passes. Replies are written back after every chunk. The timeout is generous: a
  // loaded machine can take seconds to start a program.
  bool pump_until(const std::function<bool()>& done, milliseconds timeout = milliseconds(20000)) {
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
  int wait_exit(milliseconds timeout = milliseconds(20000)) {
    const auto deadline = Clock::now() + timeout;
    pump_until([&] { return exited_; }, timeout);
    // What the program wrote last may still wait in the pty when it has gone.
    while (exited_ && Clock::now() < deadline && read_once(milliseconds(50))) {
    }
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

}  // namespace kel::test
