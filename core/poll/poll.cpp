/*
 * Merges two kinds of readiness into one event list: descriptors watched by epoll, and user-space
 * nodes that other threads mark ready. Each node packs readiness, interest, options and token
 * slots into one atomic word; whoever turns its queued bit on pushes it on a lock-free queue that
 * the polling thread empties. That thread takes the Poll's lock, parks a sleep marker in the
 * queue, waits in epoll, then collects kernel events and drains the queue. The first push behind
 * the marker writes an eventfd, which ends the wait. Nodes and queue are reference counted, so
 * handles may outlive the Poll.
 */
#include "poll/poll.hpp"

#include "support/log.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cassert>
#include <climits>
#include <cstring>
#include <thread>

namespace kel::tidewell {

std::string IoError::to_string() const {
  if (!text.empty()) return text;
  if (kind == ErrorKind::os) return fmt::format("{} (os error {})", std::strerror(os_code), os_code);
  // Reached by the other kinds when they have no text; the result is then empty.
  return text;
}

std::string to_string(Token token) { return fmt::format("Token({})", token.value); }

std::string to_string(Ready ready) {
  static constexpr std::pair<std::uintptr_t, const char*> kNames[] = {
      {Ready::kReadable, "Readable"}, {Ready::kWritable, "Writable"}, {Ready::kError, "Error"}, {Ready::kHup, "Hup"}};
  std::string out;
  // Table order is output order: bits 9 give "Readable | Hup".
  for (auto [bit, name] : kNames) {
    if (!(ready.bits() & bit)) continue;
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out.empty() ? "(empty)" : out;
}

namespace {

IoError invalid_token() { return IoError::other("invalid token"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Selector (epoll)

IoResult<Selector> Selector::create() {
  int fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return IoError::last_os_error();
  return Selector(fd);
}

Selector::~Selector() {
  if (epfd_ >= 0) ::close(epfd_);
}

// Adds or changes a watch, so it serves first and repeated registration alike: an ADD that fails
// with EEXIST is repeated as a MOD. Level needs no flag, being what epoll does without EPOLLET.
IoStatus Selector::register_(int fd, Token token, Ready interest, RegisterOpts opts) {
  log::trace("registering; token={}; interests={}", to_string(token), to_string(interest));
  epoll_event ev{};
  if (interest.is_readable()) ev.events |= EPOLLIN | EPOLLRDHUP;
  if (interest.is_writable()) ev.events |= EPOLLOUT;
  if (ev.events == 0) {
    // Both filters deleted: the descriptor is no longer watched; a missing entry is fine.
    if (epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr) < 0 && errno != ENOENT) return IoError::last_os_error();
    return {};
  }
  if (opts.is_edge()) ev.events |= EPOLLET;
  if (opts.is_oneshot()) ev.events |= EPOLLONESHOT;
  ev.data.u64 = token.value;
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) == 0) return {};
  if (errno != EEXIST) return IoError::last_os_error();
  if (epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev) < 0) return IoError::last_os_error();
  return {};
}

// Unlike the empty-interest path of register_, this reports ENOENT for a descriptor that is not
// watched.
IoStatus Selector::deregister(int fd) {
  if (epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr) < 0) return IoError::last_os_error();
  return {};
}

// ---------------------------------------------------------------------------------------------
// Events

Events Events::with_capacity(std::size_t capacity) { return Events(capacity); }

// Capacity 0 becomes 1, as epoll_wait refuses an empty array. The map gets a power of two of at
// least twice the capacity, so slot_for can mask its index and finds a free slot: capacity 100
// gives 256 slots.
Events::Events(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  kernel_.resize(capacity_);
  events_.reserve(capacity_);
  std::size_t slots = 16;
  while (slots < capacity_ * 2) slots <<= 1;
  map_.resize(slots);
}

// Empties the map too without touching it: a slot whose stamp differs from the new generation
// counts as free.
void Events::clear() {
  events_.clear();
  ++generation_;
}

// Finds or creates the token's event by linear probing, so that kernel entries sharing a token
// merge into one event. The reference holds while events_ stays within its reserved capacity;
// poll_locked calls this at most capacity times after a clear.
Event& Events::slot_for(Token token) {
  const std::size_t mask = map_.size() - 1;
  std::size_t i = (token.value * 0x9E3779B97F4A7C15ull) >> 20 & mask;
  for (;; i = (i + 1) & mask) {
    MapSlot& s = map_[i];
    if (s.stamp != generation_) {
      s = {generation_, token.value, static_cast<std::uint32_t>(events_.size())};
      events_.push_back(Event{Ready::empty(), token});
      return events_.back();
    }
    if (s.token == token.value) return events_[s.index];
  }
}

// ---------------------------------------------------------------------------------------------
// User-space readiness: nodes and the intrusive multi-producer single-consumer queue.

namespace detail {

// State word layout.
constexpr std::uintptr_t kReadinessMask = 0xF;
// Bits 0 to 3 hold readiness, 4 to 7 interest, 8 to 11 options, 12 and 13 the token slot the
// poller reads, 14 and 15 the slot last written. A readable source wanted as readable and
// writable, by edge, has 0x131 in the low twelve bits.
constexpr unsigned kInterestShift = 4;
constexpr unsigned kOptsShift = 8;
constexpr unsigned kTokenReadShift = 12;
constexpr unsigned kTokenWriteShift = 14;
constexpr std::uintptr_t kQueued = 1u << 16;
constexpr std::uintptr_t kDropped = 1u << 17;

// A plain copy of the state word. Setters change just the copy; it takes effect when the caller
// swaps it in by compare-exchange, so other threads do not see half of a change to several fields.
struct State {
  std::uintptr_t w;
  Ready readiness() const { return Ready(w & kReadinessMask); }
  Ready interest() const { return Ready((w >> kInterestShift) & 0xF); }
  RegisterOpts opts() const { return RegisterOpts(static_cast<std::uint8_t>((w >> kOptsShift) & 0xF)); }
  unsigned read_pos() const { return (w >> kTokenReadShift) & 3; }
  unsigned write_pos() const { return (w >> kTokenWriteShift) & 3; }
  bool queued() const { return w & kQueued; }
  bool dropped() const { return w & kDropped; }
  // An event is due for bits both ready and wanted. Readiness outside the interest stays stored
  // and counts once a later update asks for it.
  Ready effective() const { return readiness() & interest(); }
  void set_readiness(Ready r) { w = (w & ~kReadinessMask) | (r.bits() & kReadinessMask); }
  // The inverted mask is 32 bits wide and widens with zeros, so this also clears bits 32 and up;
  // no field may be placed there.
  void set_interest(Ready r) { w = (w & ~(0xFu << kInterestShift)) | ((r.bits() & 0xF) << kInterestShift); }
  void set_opts(RegisterOpts o) { w = (w & ~(0xFu << kOptsShift)) | (std::uintptr_t{o.bits() & 0xFu} << kOptsShift); }
  void set_write_pos(unsigned p) { w = (w & ~(3u << kTokenWriteShift)) | (std::uintptr_t{p} << kTokenWriteShift); }
  void copy_write_to_read() { w = (w & ~(3u << kTokenReadShift)) | (std::uintptr_t{write_pos()} << kTokenReadShift); }
  void set_queued() { w |= kQueued; }
  void clear_queued() { w &= ~kQueued; }
  // The next free token slot: never the one the poller may be reading.
  unsigned next_token_pos() const {
    // Three slots suffice, as at most two are taken: write 0 and read 1 give 2, write 2 and read 0
    // give 1.
    const unsigned wr = write_pos(), rd = read_pos();
    switch (wr) {
      case 0: return rd == 1 ? 2 : 1;
      case 1: return rd == 2 ? 0 : 2;
      default: return rd == 0 ? 1 : 0;
    }
  }
};

// One user-space source, shared by its Registration, its SetReadiness copies and, once bound, the
// queue. Each holds one count of ref_count, and the last to let go frees the node.
struct ReadinessNode {
  std::atomic<std::uintptr_t> state{0};
  // Slots are written only under the update lock and read by the poller from the slot the
  // state word names; atomics keep the handover well-defined.
  std::atomic<std::size_t> token[3] = {0, 0, 0};
  // Null at the end of the queue, and also between the two steps of a push behind this node.
  std::atomic<ReadinessNode*> next{nullptr};
  std::atomic<bool> update_lock{false};
  // Set once, by the first update, so a node stays with one Poll for life. A bound node holds a
  // reference to the queue.
  std::atomic<ReadinessQueueInner*> queue{nullptr};
  std::atomic<std::size_t> ref_count{0};
};

enum class Dequeue { data, empty, inconsistent };

struct ReadinessQueueInner {
  // One for the Poll and one for each bound node; the last release also closes the eventfd.
  std::atomic<std::size_t> refs{1};
  std::atomic<std::uint64_t> wakeups{0};
  int waker_fd = -1;  // eventfd, non-blocking, close-on-exec
  std::atomic<ReadinessNode*> head{nullptr};
  ReadinessNode* tail = nullptr;  // the polling thread's alone
  ReadinessNode end_marker, sleep_marker, closed_marker;

  ReadinessQueueInner() {
    head.store(&end_marker, std::memory_order_relaxed);
    tail = &end_marker;
  }
  ~ReadinessQueueInner() {
    if (waker_fd >= 0) ::close(waker_fd);
  }

  bool is_marker(const ReadinessNode* n) const {
    return n == &end_marker || n == &sleep_marker || n == &closed_marker;
  }

  // Push; true when the node went right behind the sleep marker (the poller may be blocked).
  bool enqueue_node(ReadinessNode* node);
  IoStatus wakeup();
  Dequeue dequeue_node(ReadinessNode* until, ReadinessNode** out);
  void clear_sleep_marker();
  bool prepare_for_sleep();
};

void acquire_queue(ReadinessQueueInner* q) { q->refs.fetch_add(1, std::memory_order_relaxed); }
void release_queue(ReadinessQueueInner* q) {
  // acq_rel rather than release + fence: same ordering, and visible to the thread sanitizer.
  if (q->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  delete q;
}

void acquire_node(ReadinessNode* n) { n->ref_count.fetch_add(1, std::memory_order_relaxed); }
void release_node(ReadinessNode* n) {
  if (n->ref_count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (ReadinessQueueInner* q = n->queue.load(std::memory_order_relaxed)) release_queue(q);
  delete n;
}

bool ReadinessQueueInner::enqueue_node(ReadinessNode* node) {
  node->next.store(nullptr, std::memory_order_relaxed);
  ReadinessNode* prev = head.load(std::memory_order_acquire);
  // A compare-exchange loop rather than a plain exchange, so that closed_marker, once at the head,
  // is not replaced and the queue takes nothing more.
  for (;;) {
    if (prev == &closed_marker) {
      // The queue is gone: whoever set `queued` now owns the queue's reference.
      if (node != &end_marker) release_node(node);
      return false;
    }
    if (head.compare_exchange_weak(prev, node, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  // Until this store the new node cannot be reached from the tail. Release pairs with the acquire
  // load in dequeue_node, so the poller sees what the producer wrote.
  prev->next.store(node, std::memory_order_release);
  return prev == &sleep_marker;
}

IoStatus ReadinessQueueInner::wakeup() {
  const std::uint64_t one = 1;
  wakeups.fetch_add(1, std::memory_order_relaxed);
  for (;;) {
    ssize_t n = ::write(waker_fd, &one, sizeof one);
    if (n == sizeof one) return {};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return {};  // counter saturated: a wake-up is already pending
    if (n < 0) return IoError::last_os_error();
    return IoError{ErrorKind::write_zero, 0, "failed to write to the wake-up descriptor"};
  }
}

IoStatus enqueue_with_wakeup(ReadinessNode* node) {
  ReadinessQueueInner* q = node->queue.load(std::memory_order_acquire);
  // An unbound node gets here from ~Registration alone, since without interest set_readiness does
  // not queue it. There is no queue reference to give back.
  if (q == nullptr) return {};
  if (q->enqueue_node(node)) return q->wakeup();
  return {};
}

// Takes the oldest node, unless it is `until`, which stays queued for the next poll. A node can
// leave only when it has a successor for the tail to move to, so end_marker is pushed behind the
// last one first.
Dequeue ReadinessQueueInner::dequeue_node(ReadinessNode* until, ReadinessNode** out) {
  ReadinessNode* t = tail;
  ReadinessNode* next = t->next.load(std::memory_order_acquire);
  if (is_marker(t)) {
    if (next == nullptr) {
      clear_sleep_marker();
      return Dequeue::empty;
    }
    tail = next;
    t = next;
    next = next->next.load(std::memory_order_acquire);
  }
  if (t == until) return Dequeue::empty;
  if (next != nullptr) {
    tail = next;
    *out = t;
    return Dequeue::data;
  }
  if (head.load(std::memory_order_acquire) != t) return Dequeue::inconsistent;  // a push is midway
  enqueue_node(&end_marker);
  next = t->next.load(std::memory_order_acquire);
  if (next != nullptr) {
    tail = next;
    *out = t;
    return Dequeue::data;
  }
  // Another push came between the head check and ours and has not linked its node yet. While
  // closing, t can also be closed_marker, behind which nothing is pushed; the next call then finds
  // a marker at the end and returns empty.
  return Dequeue::inconsistent;
}

// Swaps sleep_marker for end_marker, so that pushes made while the poller is awake skip the
// eventfd write. If the head has moved on, the marker stays and dequeue_node steps over it.
void ReadinessQueueInner::clear_sleep_marker() {
  if (tail != &sleep_marker) return;
  end_marker.next.store(nullptr, std::memory_order_relaxed);
  ReadinessNode* expected = &sleep_marker;
  if (!head.compare_exchange_strong(expected, &end_marker, std::memory_order_acq_rel)) return;  // not empty
  tail = &end_marker;
}

// True when the queue is empty and marked, so the caller may block; false when a node is queued or
// being pushed. This must come before epoll_wait: a push after the marker rings the eventfd, and
// one before it makes the exchange fail, so neither is slept through.
bool ReadinessQueueInner::prepare_for_sleep() {
  // The marker can be left over from a poll that ended with an epoll_wait error.
  if (tail == &sleep_marker) return head.load(std::memory_order_acquire) == &sleep_marker;
  if (tail != &end_marker) return false;
  sleep_marker.next.store(nullptr, std::memory_order_relaxed);
  ReadinessNode* expected = &end_marker;
  if (!head.compare_exchange_strong(expected, &sleep_marker, std::memory_order_acq_rel)) return false;
  tail = &sleep_marker;
  return true;
}

// Closes the queue when its Poll goes: later producers release their nodes themselves.
void close_queue(ReadinessQueueInner* q) {
  q->enqueue_node(&q->closed_marker);
  for (;;) {
    ReadinessNode* n = nullptr;
    Dequeue d = q->dequeue_node(nullptr, &n);
    if (d == Dequeue::empty) break;
    if (d == Dequeue::inconsistent) {
      std::this_thread::yield();  // a producer is midway through a push
      continue;
    }
    // The queued bit stays set, so a surviving handle does not push the node again and release
    // this reference a second time.
    release_node(n);
  }
}

}  // namespace detail

using detail::ReadinessNode;
using detail::State;

// ---------------------------------------------------------------------------------------------
// SetReadiness and Registration

SetReadiness::SetReadiness(const SetReadiness& o) : node_(o.node_) {
  if (node_) detail::acquire_node(node_);
}

SetReadiness& SetReadiness::operator=(const SetReadiness& o) {
  if (this != &o) {
    // The copy takes its reference first; the old node is released when `copy` goes out of scope.
    SetReadiness copy(o);
    std::swap(node_, copy.node_);
  }
  return *this;
}

SetReadiness& SetReadiness::operator=(SetReadiness&& o) noexcept {
  // A swap: the old node is released when `o` is destroyed, not here.
  std::swap(node_, o.node_);
  return *this;
}

SetReadiness::~SetReadiness() {
  if (node_) detail::release_node(node_);
}

Ready SetReadiness::readiness() const {
  return State{node_->state.load(std::memory_order_relaxed)}.readiness();
}

// Replaces the readiness and queues the node if a wanted bit is set and it is not queued yet.
// Clearing readiness leaves a queued node in place; the poller later takes it out without an
// event. Once the Registration is gone, the call succeeds without effect.
IoStatus SetReadiness::set_readiness(Ready ready) const {
  std::uintptr_t cur = node_->state.load(std::memory_order_acquire);
  State next{cur};
  for (;;) {
    State s{cur};
    if (s.dropped()) return {};
    next = s;
    next.set_readiness(ready);
    if (!next.effective().is_empty()) next.set_queued();
    // A failed swap reloads cur and the change is built anew. After success cur is the word that
    // was replaced, so of several racing callers just the one that turned queued on pushes the
    // node.
    if (node_->state.compare_exchange_weak(cur, next.w, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  if (!State{cur}.queued() && next.queued()) return detail::enqueue_with_wakeup(node_);
  return {};
}

std::pair<Registration, SetReadiness> Registration::create() {
  auto* node = new ReadinessNode();
  node->ref_count.store(2, std::memory_order_relaxed);  // the Registration and the SetReadiness
  return {Registration(node), SetReadiness(node)};
}

std::pair<Registration, SetReadiness> Registration::make(Poll& poll, Token token, Ready interest,
                                                         RegisterOpts opts) {
  auto pair = create();
  // A fresh node cannot be bound elsewhere or locked, so this cannot fail.
  (void)pair.first.update(poll, token, interest, opts);
  return pair;
}

Registration& Registration::operator=(Registration&& o) noexcept {
  // A swap: the old registration stays active until `o` is destroyed.
  std::swap(node_, o.node_);
  return *this;
}

Registration::~Registration() {
  if (node_ == nullptr) return;
  // Mark dropped and queued in one step; if it was not queued, queue it so that the poller
  // releases the queue's reference.
  std::uintptr_t prev = node_->state.fetch_or(detail::kDropped | detail::kQueued, std::memory_order_acq_rel);
  if (!(prev & detail::kQueued)) (void)detail::enqueue_with_wakeup(node_);
  detail::release_node(node_);
}

// Binds the node to the Poll on first use, then sets token slot, interest and options in one swap.
// Readiness set before registration is not missed: if it is wanted now, the node is queued here.
IoStatus Registration::update(Poll& poll, Token token, Ready interest, RegisterOpts opts) {
  detail::ReadinessQueueInner* mine = poll.queue_;
  detail::ReadinessQueueInner* bound = node_->queue.load(std::memory_order_acquire);
  if (bound == nullptr) {
    // On failure `bound` receives the queue that another thread installed, and the check below
    // compares that one.
    if (node_->queue.compare_exchange_strong(bound, mine, std::memory_order_release, std::memory_order_acquire)) {
      detail::acquire_node(node_);  // the queue side now owns the node too
      detail::acquire_queue(mine);
      bound = mine;
    }
  }
  if (bound != mine) return IoError::other("registration handle associated with another `Poll` instance");

  // Another update holds the node for a few instructions: wait for it. Skipping ours would
  // report success for a change that never happened.
  for (bool expected = false; !node_->update_lock.compare_exchange_weak(expected, true, std::memory_order_acquire);
       expected = false) {
    std::this_thread::yield();
  }

  std::uintptr_t cur = node_->state.load(std::memory_order_relaxed);
  const unsigned cur_pos = State{cur}.write_pos();
  unsigned next_pos = cur_pos;
  // The current slot is not overwritten, as the poller may be reading it. A new token goes to a
  // free slot and becomes visible with the swap below; an unchanged token keeps its slot.
  if (node_->token[cur_pos].load(std::memory_order_relaxed) != token.value) {
    next_pos = State{cur}.next_token_pos();
    node_->token[next_pos].store(token.value, std::memory_order_relaxed);
  }
  State next{cur};
  for (;;) {
    next = State{cur};
    next.set_write_pos(next_pos);
    next.set_interest(interest);
    next.set_opts(opts);
    if (!next.effective().is_empty()) next.set_queued();
    // Producers change readiness without taking update_lock, so this can fail and retry. Release
    // order publishes the token stored above.
    if (node_->state.compare_exchange_weak(cur, next.w, std::memory_order_release, std::memory_order_relaxed)) break;
  }
  node_->update_lock.store(false, std::memory_order_release);
  if (!State{cur}.queued() && next.queued()) return detail::enqueue_with_wakeup(node_);
  return {};
}

IoStatus Registration::register_(Poll& poll, Token token, Ready interest, RegisterOpts opts) {
  // Checked here because update takes whatever token it is given.
  if (token == kWakeupToken) return invalid_token();
  return update(poll, token, interest, opts);
}

IoStatus Registration::reregister(Poll& poll, Token token, Ready interest, RegisterOpts opts) {
  return register_(poll, token, interest, opts);
}

// Empty interest stops events, and a node still queued is taken out by a later drain. The node
// stays bound, so it can be registered again with the same Poll only.
IoStatus Registration::deregister(Poll& poll) {
  return update(poll, Token(0), Ready::empty(), RegisterOpts::empty());
}

const char* debug_name(const Registration&) { return "Registration"; }
const char* debug_name(const SetReadiness&) { return "SetReadiness"; }

// ---------------------------------------------------------------------------------------------
// EventedFd

IoStatus EventedFd::register_(Poll& poll, Token token, Ready interest, RegisterOpts opts) {
  return poll.selector().register_(fd_, token, interest, opts);
}
IoStatus EventedFd::reregister(Poll& poll, Token token, Ready interest, RegisterOpts opts) {
  // Selector::register_ adds or modifies, so a descriptor not yet watched is added here instead of
  // failing.
  return poll.selector().register_(fd_, token, interest, opts);
}
IoStatus EventedFd::deregister(Poll& poll) { return poll.selector().deregister(fd_); }

// ---------------------------------------------------------------------------------------------
// Poll

IoResult<Poll> Poll::create() {
  auto selector = Selector::create();
  if (!selector) return selector.error();
  int wfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wfd < 0) return IoError::last_os_error();
  auto* queue = new detail::ReadinessQueueInner();
  queue->waker_fd = wfd;
  if (auto st = selector.value().register_(wfd, kWakeupToken, Ready::readable(), RegisterOpts::edge()); !st) {
    // The queue owns the eventfd, so this closes it too.
    detail::release_queue(queue);
    return st.error();
  }
  return Poll(std::move(selector.value()), queue);
}

Poll::Poll(Selector selector, detail::ReadinessQueueInner* queue) : selector_(std::move(selector)), queue_(queue) {}

// The source is left without a queue, which its destructor takes as nothing to do. The lock does
// not move along, so no thread may be polling the source.
Poll::Poll(Poll&& o) noexcept : selector_(std::move(o.selector_)), queue_(std::exchange(o.queue_, nullptr)) {}

Poll::~Poll() {
  if (queue_ == nullptr) return;
  // Closing comes first, to release the nodes still queued. Nodes held by handles keep the queue's
  // memory until they go.
  detail::close_queue(queue_);
  detail::release_queue(queue_);
}

std::uint64_t Poll::wakeups() const { return queue_->wakeups.load(std::memory_order_relaxed); }

IoStatus Poll::register_(Evented& source, Token token, Ready interest, RegisterOpts opts) {
  if (token == kWakeupToken) return invalid_token();
  log::trace("registering with poller");
  return source.register_(*this, token, interest, opts);
}

IoStatus Poll::reregister(Evented& source, Token token, Ready interest, RegisterOpts opts) {
  if (token == kWakeupToken) return invalid_token();
  log::trace("registering with poller");
  return source.reregister(*this, token, interest, opts);
}

IoStatus Poll::deregister(Evented& source) {
  log::trace("deregistering handle with poller");
  return source.deregister(*this);
}

// Takes the right to poll; false when the timeout ran out first. lock_state_ is 1 while a thread
// polls, plus 2 for each counted waiter: 5 means one polling and two waiting. Time spent here is
// taken off `timeout`, so epoll waits just for the rest.
bool Poll::enter(std::optional<std::chrono::nanoseconds>& timeout) {
  std::size_t expected = 0;
  if (lock_state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return true;
  std::unique_lock lk(lock_);
  bool counted = false;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::size_t cur = lock_state_.load(std::memory_order_acquire);
    if ((cur & 1) == 0) {
      // A counted waiter takes the lock and removes its own count in one step: 4 becomes 3, locked
      // with one still waiting.
      std::size_t next = (cur | 1) - (counted ? 2 : 0);
      if (lock_state_.compare_exchange_weak(cur, next, std::memory_order_acquire)) return true;
      continue;
    }
    if (timeout && timeout->count() == 0) {
      if (counted) lock_state_.fetch_sub(2, std::memory_order_relaxed);
      return false;
    }
    if (!counted) {
      // Counted with lock_ held and only while the poll bit is set, so leave() sees this waiter,
      // and its notify has to wait until condvar_ releases lock_. No wake-up is lost in between.
      if (!lock_state_.compare_exchange_weak(cur, cur + 2, std::memory_order_relaxed)) continue;
      counted = true;
    }
    if (timeout) {
      condvar_.wait_for(lk, *timeout);
      auto now = std::chrono::steady_clock::now();
      auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
      start = now;
      *timeout = waited >= *timeout ? std::chrono::nanoseconds(0) : *timeout - waited;
    } else {
      condvar_.wait(lk);
    }
  }
}

void Poll::leave() {
  std::size_t prev = lock_state_.fetch_and(~std::size_t{1}, std::memory_order_release);
  // A previous value of 1 means nobody was waiting, and lock_ need not be touched.
  if (prev != 1) {
    std::lock_guard lk(lock_);
    condvar_.notify_one();
  }
}

IoResult<std::size_t> Poll::poll(Events& events, std::optional<std::chrono::nanoseconds> timeout) {
  if (!enter(timeout)) {
    // Another thread polled for the whole timeout: that counts as no events, not as an error.
    events.clear();
    return std::size_t{0};
  }
  auto result = poll_locked(events, timeout);
  leave();
  return result;
}

namespace {

// epoll waits in whole milliseconds: round up so that a short timeout does not become a spin.
int to_epoll_ms(std::optional<std::chrono::nanoseconds> t) {
  if (!t) return -1;
  auto ns = t->count();
  if (ns <= 0) return 0;
  // 1 ns gives 1 ms, and 1,500,000 ns give 2.
  auto ms = (ns + 999'999) / 1'000'000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// Needs the lock taken by enter(), since the queue's tail is for one thread. It can return 0
// before the timeout: a dropped registration wakes the poller but yields no event.
IoResult<std::size_t> Poll::poll_locked(Events& events, std::optional<std::chrono::nanoseconds> timeout) {
  if (!(timeout && timeout->count() == 0)) {
    // With nodes queued or being pushed, epoll is still asked, but without blocking, so kernel
    // events join the same round.
    if (!queue_->prepare_for_sleep()) timeout = std::chrono::nanoseconds(0);
  }
  events.clear();
  const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  int n = 0;
  for (;;) {
    n = epoll_wait(selector_.fd(), events.kernel_.data(), static_cast<int>(events.capacity_), to_epoll_ms(timeout));
    if (n >= 0) break;
    if (errno != EINTR) return IoError::last_os_error();
    // After a signal only the remaining time is waited; without a deadline the wait starts over.
    if (deadline) {
      auto now = std::chrono::steady_clock::now();
      if (now >= *deadline) {
        n = 0;
        break;
      }
      timeout = *deadline - now;
    }
  }

  bool woken = false;
  for (int i = 0; i < n; ++i) {
    const epoll_event& ke = events.kernel_[i];
    const Token token(ke.data.u64);
    if (token == kWakeupToken) {
      woken = true;
      continue;
    }
    Event& e = events.slot_for(token);
    // A hang-up reads as readable (the next read reports end of file or an error), as the
    // read filter of other kernels fires at end of file.
    if (ke.events & (EPOLLIN | EPOLLPRI | EPOLLHUP | EPOLLRDHUP)) e.readiness |= Ready::readable();
    if (ke.events & EPOLLOUT) e.readiness |= Ready::writable();
    if (ke.events & EPOLLERR) e.readiness |= Ready::error();
    if (ke.events & EPOLLHUP) e.readiness |= Ready::hup();
  }
  if (woken) {
    std::uint64_t buf[16];
    // The first read takes the whole eventfd counter; the next fails with EAGAIN and ends the
    // loop.
    while (::read(queue_->waker_fd, buf, sizeof buf) > 0) {
    }
  }
  drain_queue(events);
  return events.len();
}

// Takes queued nodes while the list has room. Those left over make the next prepare_for_sleep
// fail, so the next poll does not block.
void Poll::drain_queue(Events& events) {
  if (events.len() >= events.capacity()) {
    queue_->clear_sleep_marker();
    return;
  }
  ReadinessNode* until = nullptr;
  while (events.len() < events.capacity()) {
    ReadinessNode* node = nullptr;
    if (queue_->dequeue_node(until, &node) != detail::Dequeue::data) break;
    std::uintptr_t cur = node->state.load(std::memory_order_acquire);
    State next{cur};
    Ready readiness;
    bool dropped = false;
    for (;;) {
      State s{cur};
      if (s.dropped()) {
        dropped = true;
        break;
      }
      next = s;
      readiness = s.effective();
      RegisterOpts opts = s.opts();
      // An edge source leaves the queue and returns when its readiness or registration is set
      // again; oneshot also clears its interest until the next update. Other sources stay queued
      // while a wanted bit is ready.
      if (opts.is_edge()) {
        next.clear_queued();
        if (opts.is_oneshot() && !readiness.is_empty()) next.set_interest(Ready::empty());
      } else if (readiness.is_empty()) {
        next.clear_queued();
      }
      // Claims the slot before reading it: later updates avoid the read slot, so the token cannot
      // change under the poller.
      next.copy_write_to_read();
      if (next.w == cur) break;
      if (node->state.compare_exchange_weak(cur, next.w, std::memory_order_acq_rel, std::memory_order_acquire)) break;
    }
    if (dropped) {
      // This is the queue's reference, for which ~Registration queues the node.
      detail::release_node(node);
      continue;
    }
    if (next.queued()) {
      if (until == nullptr) until = node;  // a level source yields one event per poll
      // The result is ignored because this is the polling thread itself, which needs no wake-up.
      queue_->enqueue_node(node);
    }
    if (!readiness.is_empty()) {
      // The node is still alive even if its Registration has just been dropped, because the
      // queue's reference lasts until the node is dequeued again.
      events.push(Event{readiness, Token(node->token[next.read_pos()].load(std::memory_order_relaxed))});
    }
  }
}

}  // namespace kel::tidewell
