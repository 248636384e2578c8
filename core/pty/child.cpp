/*
 * Ends and reaps PTY child processes, escalating from SIGHUP to SIGKILL. A Child, its terminators
 * and the global list meet in one ChildLifecycle, whose mutex guards the state tag and makes each
 * "still there?" check and the signal after it one step. That order matters: once a pid is reaped
 * the kernel may reuse it, so code here calls wait_locked before signalling. Waiting is done by
 * polling every 5 ms with the mutex released between checks.
 */
#include "pty/child.hpp"

#include "support/log.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace kel::ptyforge {

using namespace std::chrono_literals;

namespace {

// Every child's lifecycle while its Child lives; what finish_all_children works through.
std::mutex g_lifecycles_mutex;
std::vector<std::weak_ptr<ChildLifecycle>> g_lifecycles;

std::shared_ptr<ChildLifecycle> register_lifecycle(pid_t pid) {
  auto lifecycle = std::make_shared<ChildLifecycle>(pid);
  std::lock_guard lk(g_lifecycles_mutex);
  // Entries are weak, so dead ones are swept out here and the list doesn't grow with every child
  // ever started.
  std::erase_if(g_lifecycles, [](const std::weak_ptr<ChildLifecycle>& w) { return w.expired(); });
  g_lifecycles.push_back(lifecycle);
  return lifecycle;
}

// Strong references keep the lifecycles alive after the list lock is dropped, so the caller can
// signal and sleep without blocking new registrations.
std::vector<std::shared_ptr<ChildLifecycle>> live_lifecycles() {
  std::vector<std::shared_ptr<ChildLifecycle>> out;
  std::lock_guard lk(g_lifecycles_mutex);
  for (const auto& w : g_lifecycles) {
    if (auto l = w.lock()) out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

bool finish_all_children(std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  // With a timeout of 2000 ms, children get SIGHUP at once and SIGKILL from 1500 ms on, leaving
  // 500 ms to reap them.
  const auto kill_at = start + timeout * 3 / 4;
  const auto deadline = start + timeout;
  auto lifecycles = live_lifecycles();
  for (;;) {
    const bool killing = std::chrono::steady_clock::now() >= kill_at;
    std::erase_if(lifecycles, [&](const std::shared_ptr<ChildLifecycle>& lc) {
      std::lock_guard lk(lc->mutex);
      auto gone = lc->wait_locked();
      if (!gone || gone.value()) return true;  // a failed wait leaves nothing this can do
      // A failed hangup leaves the tag at running, so the next pass tries again.
      if (lc->state_.tag == LifecycleTag::running) (void)lc->hangup_locked();
      if (killing && lc->state_.tag != LifecycleTag::kill_sent) {
        if (send_signal(lc->pid(), SIGKILL)) lc->state_.tag = LifecycleTag::kill_sent;
      }
      return false;
    });
    if (lifecycles.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// The caller holds the mutex. True means the child is gone; a final state answers without another
// waitpid, whose pid could by then belong to a different child.
IoResult<bool> ChildLifecycle::wait_locked() {
  if (state_.is_final()) return true;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      state_ = {LifecycleTag::exited, static_cast<std::uint32_t>(status)};
      return true;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    // The child was already reaped elsewhere or its status discarded, so the 0 stored here is no
    // real exit status.
    if (errno == ECHILD) {
      state_ = {LifecycleTag::reaped, 0};
      return true;
    }
    return IoError::last_os_error();
  }
}

IoStatus ChildLifecycle::hangup_locked() {
  auto gone = wait_locked();
  if (!gone) return gone.error();
  if (gone.value() || state_.tag != LifecycleTag::running) return {};
  if (auto st = send_signal(pid_, SIGHUP); !st) return st;
  state_.tag = LifecycleTag::hangup_sent;
  return {};
}

// Signals the child's whole process group, unless the group can't be read or is our own, where
// killpg would hit this process too. A target that no longer exists counts as success.
IoStatus send_signal(pid_t pid, int sig) {
  const pid_t group = ::getpgid(pid);
  const bool to_group = group > 0 && group != ::getpgrp();
  const int r = to_group ? ::killpg(group, sig) : ::kill(pid, sig);
  if (r == 0 || errno == ESRCH || (to_group && errno == EPERM)) return {};
  return IoError::last_os_error();
}

// Checks before looking at the clock, so even a zero timeout gets one attempt. Must be called
// without the mutex.
IoResult<bool> reap_within(ChildLifecycle& lifecycle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lk(lifecycle.mutex);
      auto gone = lifecycle.wait_locked();
      if (!gone) return gone.error();
      if (gone.value()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// False means the mutex stayed busy for 10 ms and nothing was sent; true also covers a child
// already gone or signalled earlier.
IoResult<bool> ChildTerminator::hangup() {
  const auto deadline = std::chrono::steady_clock::now() + 10ms;
  std::unique_lock lk(lifecycle_->mutex, std::defer_lock);
  while (!lk.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  if (auto st = lifecycle_->hangup_locked(); !st) return st.error();
  return true;
}

MasterFd::~MasterFd() {
  if (fd_ >= 0) ::close(fd_);
}

Child::Child(pid_t pid, std::shared_ptr<MasterFd> master, std::string slave_name)
    : pid_(pid),
      master_(std::move(master)),
      lifecycle_(register_lifecycle(pid)),
      slave_name_(std::move(slave_name)) {}

Child::~Child() {
  if (auto st = terminate(); !st) log::warn("failed to terminate PTY child: {}", st.error().to_string());
}

IoStatus Child::set_winsize(const WindowSize& ws) {
  winsize w{ws.rows, ws.columns, ws.width_px, ws.height_px};
  if (::ioctl(master_->fd(), TIOCSWINSZ, &w) < 0) return IoError::last_os_error();
  return {};
}

IoResult<LifecycleState> Child::poll_exit() {
  std::lock_guard lk(lifecycle_->mutex);
  auto gone = lifecycle_->wait_locked();
  if (!gone) return gone.error();
  if (gone.value()) return lifecycle_->state_;
  // Reported as running even after SIGHUP or SIGKILL was sent, until the child is reaped.
  return LifecycleState{LifecycleTag::running, 0};
}

// Can block for about two seconds: up to 1000 ms after SIGHUP, then 1000 ms after SIGKILL.
IoStatus Child::terminate() {
  ChildLifecycle& lc = *lifecycle_;
  std::unique_lock lk(lc.mutex);
  auto gone = lc.wait_locked();
  if (!gone) return gone.error();
  if (gone.value()) return {};

  std::chrono::milliseconds last_wait = 1000ms;
  switch (lc.state_.tag) {
    case LifecycleTag::running:
      if (auto st = send_signal(pid_, SIGHUP); !st) return st;
      lc.state_.tag = LifecycleTag::hangup_sent;
      [[fallthrough]];
    case LifecycleTag::hangup_sent: {
      // reap_within takes this non-recursive mutex itself, so holding it here would deadlock.
      lk.unlock();
      auto r = reap_within(lc, 1000ms);
      if (!r) return r.error();
      if (r.value()) return {};
      lk.lock();
      // Another thread may have reaped the child while the mutex was free, so check again before
      // SIGKILL.
      auto again = lc.wait_locked();
      if (!again) return again.error();
      if (again.value()) return {};
      if (auto st = send_signal(pid_, SIGKILL); !st) return st;
      lc.state_.tag = LifecycleTag::kill_sent;
      lk.unlock();
      break;
    }
    case LifecycleTag::kill_sent:
      if (auto st = send_signal(pid_, SIGKILL); !st) return st;
      lk.unlock();
      last_wait = 5ms;
      break;
    default:
      return {};
  }
  auto r = reap_within(lc, last_wait);
  if (!r) return r.error();
  if (r.value()) return {};
  return IoError::timed_out("child not reaped after SIGKILL");
}

}  // namespace kel::ptyforge
