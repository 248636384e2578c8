// Helpers for tests that run real children on real pseudo-terminals.
#pragma once

#include "pty/pty.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace pty_test {

using namespace std::chrono_literals;
using kel::ptyforge::Pty;

// Runs a child on a real pseudo-terminal and gives tests bounded helpers around its master side.
// spawn records a test failure and returns null when the child cannot be started, so its result
// needs a check before it is dereferenced for the reading and typing helpers. Reading and waiting
// both work by short polls against a steady-clock deadline, and return what they have when it
// passes.
inline std::unique_ptr<Pty> spawn(const std::optional<std::string>& program, std::vector<std::string> args,
                                  kel::ptyforge::EnvPairs env = {}, std::uint16_t cols = 80, std::uint16_t rows = 24,
                                  std::optional<std::string> dir = std::nullopt) {
  auto r = kel::ptyforge::create_pty_with_spawn(program, args, dir, env, cols, rows, 800, 480);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(r.value()) : nullptr;
}

// Reads the master until `done` holds for what was read, end of file, or `limit`. The limit is
// generous: a loaded machine can take seconds to start a shell.
inline std::string read_until(Pty& pty, const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds limit = 20s) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint8_t buf[4096];
  while (std::chrono::steady_clock::now() < deadline && !pty.at_eof()) {
    // The condition is tested before each poll, so one that holds for the empty string returns
    // without reading. A null `done`, as read_to_eof passes, leaves end of file and the deadline.
    if (done && done(out)) break;
    pollfd p{pty.master_fd(), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    auto n = pty.read(buf);
    if (!n.ok()) {
      if (n.error().is_os(EAGAIN) || n.error().is_os(EINTR)) continue;
      ADD_FAILURE() << n.error().to_string();
      break;
    }
    out.append(reinterpret_cast<char*>(buf), n.value());
  }
  return out;
}

inline std::string read_to_eof(Pty& pty) { return read_until(pty, nullptr); }

inline void type(Pty& pty, std::string_view text) {
  auto n = pty.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  // A failed ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_TRUE(n.ok());
  ASSERT_EQ(n.value(), text.size());
}

// Waits until `check` holds, polling every 10 ms.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition met during the final sleep.
  return check();
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvanel-pty-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    // Resolves symbolic links, so the path compares equal to one a child reports resolved.
    path = std::filesystem::canonical(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace pty_test
