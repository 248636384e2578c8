// Readiness poll: one thread sleeps until kernel descriptors (epoll) or user-space sources
// (readiness set from other threads) are ready. One Poll per terminal surface; only that
// surface's reader thread polls it, any thread may set readiness.
#pragma once

#include "poll/event.hpp"
#include "poll/io_error.hpp"

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kel::tidewell {

class Poll;

// The kernel side: an epoll instance. One epoll entry stands for both the read and the write
// interest of a descriptor, so read and write readiness of one wait arrive merged.
class Selector {
 public:
  static IoResult<Selector> create();
  Selector(Selector&& o) noexcept : epfd_(std::exchange(o.epfd_, -1)) {}
  Selector& operator=(Selector&&) = delete;
  Selector(const Selector&) = delete;
  ~Selector();

  // Adds the descriptor, or replaces its entry in place. An empty interest removes it.
  IoStatus register_(int fd, Token token, Ready interest, RegisterOpts opts);
  // ENOENT when the descriptor is not registered.
  IoStatus deregister(int fd);
  int fd() const { return epfd_; }

 private:
  explicit Selector(int fd) : epfd_(fd) {}
  int epfd_ = -1;
};

// The result buffer of one poll: made once with capacity N and reused.
class Events {
 public:
  static Events with_capacity(std::size_t capacity);

  std::size_t len() const { return events_.size(); }
  std::size_t capacity() const { return capacity_; }
  bool is_empty() const { return events_.empty(); }
  const Event& operator[](std::size_t i) const { return events_[i]; }
  std::vector<Event>::const_iterator begin() const { return events_.begin(); }
  std::vector<Event>::const_iterator end() const { return events_.end(); }
  // Empties the results; keeps the memory.
  void clear();

 private:
  friend class Poll;
  explicit Events(std::size_t capacity);
  // The Event of `token`, appended on first sight in this poll.
  Event& slot_for(Token token);
  void push(Event e) { events_.push_back(e); }

  std::size_t capacity_;
  std::vector<epoll_event> kernel_;
  std::vector<Event> events_;
  // Open-addressing map token -> index into events_; a slot is live when its stamp matches the
  // current generation, so clearing costs nothing.
  struct MapSlot {
    std::uint64_t stamp = 0;
    std::size_t token = 0;
    std::uint32_t index = 0;
  };
  std::vector<MapSlot> map_;
  std::uint64_t generation_ = 1;
};

// Anything that can be registered with a Poll.
class Evented {
 public:
  virtual IoStatus register_(Poll& poll, Token token, Ready interest, RegisterOpts opts) = 0;
  virtual IoStatus reregister(Poll& poll, Token token, Ready interest, RegisterOpts opts) = 0;
  virtual IoStatus deregister(Poll& poll) = 0;

 protected:
  ~Evented() = default;
};

// A borrowed descriptor, registered as it is.
class EventedFd final : public Evented {
 public:
  explicit EventedFd(int fd) : fd_(fd) {}
  IoStatus register_(Poll& poll, Token token, Ready interest, RegisterOpts opts) override;
  IoStatus reregister(Poll& poll, Token token, Ready interest, RegisterOpts opts) override;
  IoStatus deregister(Poll& poll) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

namespace detail {
struct ReadinessNode;
struct ReadinessQueueInner;
}  // namespace detail

// Makes a user-space source ready; any thread, any number of copies.
class SetReadiness {
 public:
  SetReadiness(const SetReadiness& o);
  SetReadiness& operator=(const SetReadiness& o);
  SetReadiness(SetReadiness&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  SetReadiness& operator=(SetReadiness&& o) noexcept;
  ~SetReadiness();

  Ready readiness() const;
  IoStatus set_readiness(Ready ready) const;

 private:
  friend class Registration;
  explicit SetReadiness(detail::ReadinessNode* node) : node_(node) {}
  detail::ReadinessNode* node_;
};

// The handle given to a Poll for a user-space source. Move-only; dropping it retires the source.
class Registration final : public Evented {
 public:
  // An unbound source: readiness may be set before it is registered with a poll.
  static std::pair<Registration, SetReadiness> create();
  // A source registered with `poll` at once.
  static std::pair<Registration, SetReadiness> make(Poll& poll, Token token, Ready interest,
                                                    RegisterOpts opts);

  Registration(Registration&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  Registration& operator=(Registration&& o) noexcept;
  Registration(const Registration&) = delete;
  ~Registration();

  // Binds to `poll` on first use, then changes token, interest and options. A concurrent update
  // is waited for.
  IoStatus update(Poll& poll, Token token, Ready interest, RegisterOpts opts);

  IoStatus register_(Poll& poll, Token token, Ready interest, RegisterOpts opts) override;
  IoStatus reregister(Poll& poll, Token token, Ready interest, RegisterOpts opts) override;
  IoStatus deregister(Poll& poll) override;

 private:
  explicit Registration(detail::ReadinessNode* node) : node_(node) {}
  detail::ReadinessNode* node_;
};

// "Registration" and "SetReadiness"
const char* debug_name(const Registration&);
const char* debug_name(const SetReadiness&);

class Poll {
 public:
  static IoResult<Poll> create();
  Poll(Poll&& o) noexcept;
  Poll& operator=(Poll&&) = delete;
  Poll(const Poll&) = delete;
  ~Poll();

  IoStatus register_(Evented& source, Token token, Ready interest, RegisterOpts opts);
  IoStatus reregister(Evented& source, Token token, Ready interest, RegisterOpts opts);
  IoStatus deregister(Evented& source);

  // Waits at most `timeout` (none: until something is ready). A signal during the wait is
  // retried with the time that remains. Returns the number of events.
  IoResult<std::size_t> poll(Events& events, std::optional<std::chrono::nanoseconds> timeout);

  Selector& selector() { return selector_; }
  // How often a producer rang the wake-up descriptor (diagnostics and tests).
  std::uint64_t wakeups() const;

 private:
  friend class Registration;
  Poll(Selector selector, detail::ReadinessQueueInner* queue);
  bool enter(std::optional<std::chrono::nanoseconds>& timeout);
  void leave();
  IoResult<std::size_t> poll_locked(Events& events, std::optional<std::chrono::nanoseconds> timeout);
  void drain_queue(Events& events);

  Selector selector_;
  detail::ReadinessQueueInner* queue_;  // one reference held
  // Bit 0: a thread is inside poll; the rest counts waiting threads (each adds 2).
  std::atomic<std::size_t> lock_state_{0};
  std::mutex lock_;
  std::condition_variable condvar_;
};

}  // namespace kel::tidewell
