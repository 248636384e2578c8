// The child process of a pane: its lifecycle state machine (running, hang-up sent, kill sent,
// exited, reaped), hanging it up from the main thread, killing and reaping it.
#pragma once

#include "poll/io_error.hpp"
#include "vt/crosswords/window_size.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kel::ptyforge {

using tidewell::IoError;
using tidewell::IoResult;
using tidewell::IoStatus;

// The kernel's window-size record, in its field order; the terminal's own resize takes the same.
using kel::WindowSize;

enum class LifecycleTag : std::uint32_t { reaped = 0, exited = 1, running = 2, hangup_sent = 3, kill_sent = 4 };

struct LifecycleState {
  LifecycleTag tag = LifecycleTag::running;
  std::uint32_t payload = 0;  // wait status when exited, process id while alive
  bool is_final() const { return tag == LifecycleTag::reaped || tag == LifecycleTag::exited; }
};

// Shared by the Child and every ChildTerminator; the state is only touched with `mutex` held.
class ChildLifecycle {
 public:
  // Each Child registers its own, so that finish_all_children finds it.
  explicit ChildLifecycle(pid_t pid) : state_{LifecycleTag::running, static_cast<std::uint32_t>(pid)}, pid_(pid) {}

  pid_t pid() const { return pid_; }
  LifecycleState state() {
    std::lock_guard lk(mutex);
    return state_;
  }

  // With `mutex` held: record the child's exit if a non-blocking wait sees it; true when the
  // state is final afterwards.
  IoResult<bool> wait_locked();
  // With `mutex` held: in a final state nothing; otherwise wait once, and while still running
  // send SIGHUP once.
  IoStatus hangup_locked();

  std::mutex mutex;
  LifecycleState state_;

 private:
  pid_t pid_;
};

// SIGHUP or SIGKILL to the child's process group (or the child alone when it shares ours).
IoStatus send_signal(pid_t pid, int sig);

// True when the child is gone within `timeout` (polls every 5 ms; the lock is not held while
// sleeping).
IoResult<bool> reap_within(ChildLifecycle& lifecycle, std::chrono::milliseconds timeout);

// At exit: hangs up every child of this process's pseudo-terminals that is still there, kills
// those still there three quarters into `timeout` and reaps them. True when every child is gone
// within `timeout`. Reader threads may be reaping the same children at the same time.
bool finish_all_children(std::chrono::milliseconds timeout);

// The main thread's handle: it may outlive the Pty.
class ChildTerminator {
 public:
  explicit ChildTerminator(std::shared_ptr<ChildLifecycle> lifecycle) : lifecycle_(std::move(lifecycle)) {}
  // Hangs the child up. Never blocks longer than about 10 ms on the lifecycle lock: when the
  // lock stays busy it gives false (nothing was done); true once done.
  IoResult<bool> hangup();

 private:
  std::shared_ptr<ChildLifecycle> lifecycle_;
};

class MasterFd {
 public:
  explicit MasterFd(int fd) : fd_(fd) {}
  MasterFd(const MasterFd&) = delete;
  ~MasterFd();
  int fd() const { return fd_; }

 private:
  int fd_;
};

class Child {
 public:
  Child(pid_t pid, std::shared_ptr<MasterFd> master, std::string slave_name);
  Child(const Child&) = delete;
  // Terminates the child; a failure is logged.
  ~Child();

  pid_t pid() const { return pid_; }
  const std::string& slave_name() const { return slave_name_; }
  const std::shared_ptr<ChildLifecycle>& lifecycle() const { return lifecycle_; }
  ChildTerminator terminator() const { return ChildTerminator(lifecycle_); }

  IoStatus set_winsize(const WindowSize& ws);
  // After a non-blocking wait: (reaped, pid), (exited, status) or (running, 0) while alive.
  IoResult<LifecycleState> poll_exit();
  // SIGHUP, up to 1 s, SIGKILL, up to 1 s more. Succeeds once the child is gone.
  IoStatus terminate();

 private:
  pid_t pid_;
  std::shared_ptr<MasterFd> master_;
  std::shared_ptr<ChildLifecycle> lifecycle_;
  std::string slave_name_;
};

}  // namespace kel::ptyforge
