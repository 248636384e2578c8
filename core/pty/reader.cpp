#include "pty/reader.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>

#include "support/log.hpp"

namespace kel {

using tidewell::IoError;
using tidewell::IoResult;
using tidewell::IoStatus;
using tidewell::Ready;
using tidewell::RegisterOpts;
using tidewell::Token;

namespace {

constexpr Token kChannelToken{0};
constexpr Token kMasterToken{1};
constexpr Token kSignalToken{2};
constexpr Token kPumpToken{3};

std::atomic<size_t> g_alive{0};

bool interrupted(const IoError& e) { return e.is_os(EINTR); }
bool would_block(const IoError& e) { return e.is_os(EAGAIN) || e.is_os(EWOULDBLOCK); }

}  // namespace

size_t reader_threads_alive() { return g_alive.load(std::memory_order_acquire); }

bool MsgSender::send_reply(std::string bytes) {
  const size_t n = bytes.size();
  // Taken only when it fits, so the count never stands above the limit, not even for a moment.
  // One reply alone always goes, however long.
  size_t before = budget_->replies.load(std::memory_order_acquire);
  bool fits = false;
  do {
    fits = before == 0 || before + n <= kMaxQueuedReplyBytes;
  } while (fits && !budget_->replies.compare_exchange_weak(before, before + n, std::memory_order_acq_rel));
  if (!fits) {
    // A flood drops thousands a second, and its queue empties now and then: one line a while.
    const uint64_t dropped = budget_->replies_dropped.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t last = budget_->replies_reported_ms.load(std::memory_order_relaxed);
    if ((last == 0 || now - last >= kReplyReportIntervalMs) &&
        budget_->replies_reported_ms.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
      budget_->replies_dropped.fetch_sub(dropped, std::memory_order_relaxed);
      log::warn("replies dropped: {} bytes of earlier ones still wait for the program (limit {}); {} dropped", before,
                kMaxQueuedReplyBytes, dropped);
    }
    return false;
  }
  if (!queue(std::move(bytes), true)) {
    budget_->replies.fetch_sub(n, std::memory_order_acq_rel);
    return false;
  }
  return true;
}

bool MsgSender::queue(std::string bytes, bool reply, msg::InputKind kind) {
  const size_t n = bytes.size();
  const size_t before = budget_->queued.fetch_add(n, std::memory_order_acq_rel);
  if (before + n > kMaxQueuedInputBytes) {
    budget_->queued.fetch_sub(n, std::memory_order_acq_rel);
    // One line per refusal run, not per key: count them and report the first.
    if (budget_->refused.fetch_add(1, std::memory_order_relaxed) == 0) {
      log::warn("input refused: {} bytes already wait for the shell (limit {})", before, kMaxQueuedInputBytes);
    }
    return false;
  }
  budget_->refused.store(0, std::memory_order_relaxed);
  auto r = sender_.send(msg::Input{std::move(bytes), reply, kind});
  if (!r.ok()) return true;  // queued; only the wake-up failed
  if (r.value().has_value()) {
    budget_->queued.fetch_sub(n, std::memory_order_acq_rel);
    return false;
  }
  return true;
}

bool MsgSender::send(Msg message) {
  auto r = sender_.send(std::move(message));
  return !r.ok() || !r.value().has_value();
}

Machine::Machine(std::unique_ptr<ptyforge::Pty> pty, tidewell::Poll poll, tidewell::Receiver<Msg> receiver,
                 TerminalHandle terminal, Listener listener, std::shared_ptr<InputBudget> budget)
    : pty_(std::move(pty)),
      poll_(std::move(poll)),
      receiver_(std::move(receiver)),
      terminal_(std::move(terminal)),
      listener_(listener),
      budget_(std::move(budget)) {}

Machine::~Machine() {
  if (!release_offered_) return;
  auto lock = terminal_->mutex.lock();
  if (terminal_->term.graphics.lock_release == &release_) terminal_->term.graphics.lock_release = nullptr;
}

void Machine::PassRelease::hold(State& state, std::unique_lock<std::mutex>* lease, std::unique_lock<std::mutex>& data) {
  state_ = &state;
  lease_ = lease;
  data_ = &data;
}

void Machine::PassRelease::run_unlocked(void (*work)(void*), void* arg) {
  // Output the main thread injects is parsed there, with the lock its own: only this thread
  // reads the rest.
  if (std::this_thread::get_id() != thread_ || data_ == nullptr || !data_->owns_lock()) return work(arg);
  Machine& m = machine_;
  FairMutex& mutex = m.terminal_->mutex;
  m.request_render(m.terminal_->term);
  data_->unlock();
  if (lease_) lease_->unlock();
  struct Retake {
    PassRelease& r;
    FairMutex& mutex;
    ~Retake() {
      if (r.lease_) {
        *r.lease_ = mutex.lease();
        *r.data_ = mutex.lock_unfair();
      } else {
        *r.data_ = mutex.lock();
      }
    }
  } retake{*this, mutex};
  work(arg);
  if (m.take_messages(*state_)) (void)m.write_queued(*state_);
}

std::thread Machine::spawn(std::unique_ptr<Machine> machine) {
  g_alive.fetch_add(1, std::memory_order_acq_rel);
  return std::thread([m = std::move(machine)]() mutable {
    pthread_setname_np(pthread_self(), "PTY reader");
    try {
      auto state = std::make_unique<State>();
      (void)m->run(*state);
    } catch (const std::exception& e) {
      log::error("PTY reader failed: {}", e.what());
    }
    m.reset();
    g_alive.fetch_sub(1, std::memory_order_acq_rel);
  });
}

IoResult<ExitReason> Machine::run(State& state) {
  auto result = event_loop(state);
  finish(state, result);
  return result;
}

IoResult<ExitReason> Machine::event_loop(State& state) {
  log::trace("registering with poller");
  if (auto st = poll_.register_(receiver_.ctl(), kChannelToken, Ready::readable(), RegisterOpts::edge()); !st) {
    return st.error();
  }
  if (auto st = pty_->register_(poll_, kMasterToken, kSignalToken, Ready::readable(), RegisterOpts::level()); !st) {
    return st.error();
  }
  interest_ = Ready::readable();
  auto events = tidewell::Events::with_capacity(kEventsCapacity);
  {
    release_.offer();
    auto lock = terminal_->mutex.lock();
    terminal_->term.graphics.lock_release = &release_;
    release_offered_ = true;
  }

  for (;;) {
    std::optional<std::chrono::nanoseconds> timeout;
    if (auto deadline = state.processor.sync_deadline()) {
      timeout = std::max(std::chrono::nanoseconds(0), *deadline - state.processor.now());
    }
    // Output the pump holds is parsed after a look at the other sources, not after a sleep.
    const bool output_waiting = pumping_ && !pump_->arm();
    if (output_waiting) timeout = std::chrono::nanoseconds(0);
    events.clear();
    auto polled = poll_.poll(events, timeout);
    if (pumping_) pump_->disarm();
    if (!polled) {
      if (interrupted(polled.error())) continue;
      return polled.error();
    }

    if (events.is_empty() && !state.pending && !output_waiting) {
      auto got = receiver_.try_recv();
      if (got.status == tidewell::TryRecvStatus::message) {
        state.pending = std::move(got.message);
      } else {
        // The synchronized update's time is up (or the wake-up was spurious).
        auto lock = terminal_->mutex.lock();
        release_.hold(state, nullptr, lock);
        Held held{release_};
        state.processor.stop_sync_internal(terminal_->term);
        request_render(terminal_->term);
        continue;
      }
    }

    if (!take_messages(state)) return ExitReason{ExitReason::Kind::shutdown, {}};

    for (const auto& event : events) {
      if (event.token == kSignalToken) {
        if (pty_->exit_seen() || !pty_->take_child_signal()) continue;
        auto exit = pty_->child().poll_exit();
        if (exit.ok() && exit.value().is_final()) {
          pty_->set_exit_seen();
          return ExitReason{ExitReason::Kind::child_exited, exit.value()};
        }
      } else if (event.token == kPumpToken) {
        pump_->clear_wake();
      } else if (event.token == kMasterToken) {
        if (!pumping_ && (event.readiness.is_readable() || event.readiness.is_hup() || event.readiness.is_error())) {
          if (auto r = pty_read(state); !r) return r.error();
        }
        if (event.readiness.is_writable()) {
          if (auto st = write_queued(state); !st) return st.error();
        }
      }
    }

    if (pumping_) {
      if (pump_->has_data()) {
        parse_pass(state);
      } else if (pump_->end() == ReadPump::End::error) {
        return IoError::from_errno(pump_->error());
      }
    }
    if (auto st = choose_reader(state); !st) return st.error();

    // Once the other side is gone nothing more can be written, and its hang-up would wake the
    // poll for ever.
    const bool pending_writes = state.writing.has_value() || !state.write_queue.empty();
    Ready wanted = Ready::readable();
    if (pumping_) {
      const bool can_write = !state.master_gone && pump_->end() == ReadPump::End::none;
      wanted = pending_writes && can_write ? Ready::writable() : Ready::empty();
    } else if (pending_writes && !state.master_gone) {
      wanted = Ready::readable() | Ready::writable();
    }
    if (wanted != interest_) {
      if (auto st = pty_->reregister(poll_, wanted, RegisterOpts::level()); !st) return st.error();
      interest_ = wanted;
    }
  }
}

IoStatus Machine::choose_reader(State& state) {
  const ParseRate rate = state.rate;
  if (rate.bytes() < kRateWindow) return {};
  const auto now = std::chrono::steady_clock::now();
  const uint64_t wall_ns = rate.flowing_ns(now);
  // MB/s is bytes per microsecond.
  const bool slow = rate.bytes() * 1000 < rate.parse_ns() * kPumpBelowMBps;
  const bool fast = rate.bytes() * 1000 > rate.parse_ns() * kDirectAboveMBps;
  const bool busy = rate.parse_ns() * 100 >= wall_ns * kPumpAbovePercentBusy;
  const bool idle = rate.parse_ns() * 100 < wall_ns * kDirectBelowPercentBusy;
  state.rate = ParseRate(now);
  if (!pumping_ && slow && busy && !pty_->at_eof()) {
    if (!pump_) {
      try {
        pump_ = std::make_unique<ReadPump>(pty_->master_fd());
      } catch (const std::exception& e) {
        log::warn("PTY pump not started, the reader reads on: {}", e.what());
        return {};
      }
      if (auto st = poll_.selector().register_(pump_->wake_fd(), kPumpToken, Ready::readable(), RegisterOpts::level());
          !st) {
        return st.error();
      }
    } else {
      pump_->unpark();
    }
    pumping_ = true;
  } else if (pumping_ && (fast || idle) && pump_->end() == ReadPump::End::none) {
    pump_->park();
    // An ended pump read up to the end of output: what it holds is parsed as before.
    if (pump_->end() != ReadPump::End::none) return {};
    while (pump_->has_data()) parse_pass(state);
    pumping_ = false;
  }
  return {};
}

bool Machine::take_messages(State& state) {
  for (;;) {
    std::optional<Msg> message = std::move(state.pending);
    state.pending.reset();
    if (!message) {
      auto got = receiver_.try_recv();
      if (got.status != tidewell::TryRecvStatus::message) return true;
      message = std::move(got.message);
    }
    if (auto* input = std::get_if<msg::Input>(&*message)) {
      if (input->kind == msg::InputKind::interrupt) drop_unwritten_pastes(state);
      state.write_queue.push_back(std::move(*input));
    } else if (auto* resize = std::get_if<msg::Resize>(&*message)) {
      (void)::ioctl(pty_->master_fd(), TIOCSWINSZ, &resize->size);
    } else {
      // Kept for the loop, when this was taken in the middle of a pass.
      state.pending = std::move(message);
      return false;
    }
  }
}

void Machine::drop_unwritten_pastes(State& state) {
  const auto is_paste = [](const msg::Input& input) {
    return input.kind == msg::InputKind::paste || input.kind == msg::InputKind::bracketed_paste;
  };
  size_t dropped = 0;
  if (state.writing && is_paste(*state.writing)) {
    std::string& bytes = state.writing->bytes;
    // A program told a paste began must be told it ended, or it takes what follows as pasted;
    // the bracket's start is whole before that.
    const bool bracketed = state.writing->kind == msg::InputKind::bracketed_paste && state.written > 0;
    const size_t keep_end = bracketed ? msg::kPasteEnd.size() : 0;
    size_t from = bracketed ? std::max(state.written, msg::kPasteEnd.size()) : state.written;
    const size_t end = bytes.size() > keep_end ? bytes.size() - keep_end : 0;
    // A character the kernel took part of is written whole: cut there, it would reach the
    // program broken, and its rest swallow what comes next.
    while (from < end && (static_cast<uint8_t>(bytes[from]) & 0xC0) == 0x80) ++from;
    if (end > from) {
      dropped += end - from;
      bytes.erase(from, end - from);
    }
    // Nothing left to write: a write of nothing would wait for ever.
    if (state.written >= bytes.size()) state.writing.reset();
  }
  std::erase_if(state.write_queue, [&](const msg::Input& input) {
    if (!is_paste(input)) return false;
    dropped += input.bytes.size();
    return true;
  });
  if (dropped == 0) return;
  budget_->queued.fetch_sub(dropped, std::memory_order_acq_rel);
  log::debug("interrupt: {} bytes of pasted text not written", dropped);
}

IoStatus Machine::write_queued(State& state) {
  for (;;) {
    if (!state.writing) {
      if (state.write_queue.empty()) return {};
      state.writing = std::move(state.write_queue.front());
      state.write_queue.pop_front();
      state.written = 0;
      if (state.writing->bytes.empty()) {
        state.writing.reset();
        continue;
      }
    }
    const std::string& buf = state.writing->bytes;
    auto r = pty_->write(std::span(reinterpret_cast<const uint8_t*>(buf.data()) + state.written,
                                   buf.size() - state.written));
    if (!r) {
      if (interrupted(r.error()) || would_block(r.error())) return {};
      // The slave side is closed: the child's exit comes through its own source.
      if (r.error().is_os(EIO)) {
        state.master_gone = true;
        return {};
      }
      return r.error();
    }
    const size_t n = r.value();
    if (n == 0) return {};
    state.written += n;
    budget_->queued.fetch_sub(n, std::memory_order_acq_rel);
    if (state.writing->reply) budget_->replies.fetch_sub(n, std::memory_order_acq_rel);
    if (state.written == buf.size()) state.writing.reset();
  }
}

void Machine::request_render(Crosswords& t) {
  if (t.claim_wakeup()) listener_.dispatch(event::Redraw{});
}

IoResult<Machine::ReadOutcome> Machine::pty_read(State& state) {
  FairMutex& mutex = terminal_->mutex;
  Crosswords& term = terminal_->term;
  uint8_t* buf = state.read_buffer.get();

  // The terminal is held only to parse: a read waits for the kernel (and its worker, which must
  // get a CPU first), and a main thread wanting the terminal meanwhile would wait for it too.
  std::unique_lock<std::mutex> lease;
  std::unique_lock<std::mutex> data;
  release_.hold(state, &lease, data);
  Held held{release_};
  size_t processed = 0;
  size_t len = 0;
  std::optional<IoError> error;
  std::optional<ReadOutcome> end;  // set once a read finished the pass

  const auto let_go = [&] {
    if (data.owns_lock()) data.unlock();
    if (lease.owns_lock()) lease.unlock();
  };
  // Appends one read's bytes to the buffer, the terminal let go; false when it brought none.
  // A read that finds nothing ends the pass (`end` says why), unless it was only a look between
  // slices.
  auto read_more = [&](size_t want, bool between) {
    let_go();
    for (;;) {
      auto r = pty_->read(std::span(buf + len, want));
      if (r.ok()) {
        if (r.value() == 0) {
          end = ReadOutcome::eof;
          return false;
        }
        len += r.value();
        return true;
      }
      if (interrupted(r.error())) continue;
      if (would_block(r.error())) {
        if (!between) end = ReadOutcome::would_block;
      } else {
        error = r.error();
        end = ReadOutcome::limit_reached;
      }
      return false;
    }
  };
  const auto room = [&] { return !end && kReadBufferSize - len >= kReadChunk; };
  // The terminal for the next slice. While the main thread has it, output goes on being read
  // when `reading`.
  const auto take = [&](bool reading) {
    while (!data.owns_lock()) {
      lease = mutex.lease();
      data = mutex.try_lock_unfair();
      if (data.owns_lock()) return;
      if (reading && room()) {
        lease.unlock();
        if (pty_->ready_bytes() > 0 && read_more(kReadChunk, true)) continue;
        lease = mutex.lease();
      }
      data = mutex.lock_unfair();
    }
  };

  while (!end) {
    len = 0;
    if (!read_more(kReadChunk, false)) break;
    for (size_t off = 0; off < len;) {
      take(true);
      const size_t n = std::min(kParseSlice, len - off);
      advance(state, std::span<const uint8_t>(buf + off, n));
      off += n;
      processed += n;
      // The pty holds little, so output that arrived meanwhile is taken now and parsed in this
      // loop: the writer keeps going while we parse. Even the look is a call into the kernel,
      // where a busy machine may take the CPU away: made with the terminal let go.
      // Once at most a slice is left the loop reads after it anyway (below), and a look first
      // would only add a call into the kernel per read.
      const bool reading = len - off > kParseSlice && room() && processed + (len - off) < kMaxParsedPerLease;
      const bool contended = mutex.contended();
      if (reading || (off < len && contended)) {
        if (contended && processed > state.processor.sync.buffer.size()) request_render(term);
        let_go();
        if (reading && pty_->ready_bytes() > 0) (void)read_more(kReadChunk, true);
      }
    }
    if (processed >= kMaxParsedPerLease || mutex.contended()) break;
  }

  if (processed > state.processor.sync.buffer.size()) {
    take(false);
    request_render(term);
  }
  let_go();
  if (error) return *error;
  return end.value_or(ReadOutcome::limit_reached);
}

void Machine::advance(State& state, std::span<const uint8_t> bytes) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  state.processor.advance(terminal_->term, bytes);
  state.rate.record(t0, Clock::now(), bytes.size());
}

void Machine::parse_pass(State& state) {
  FairMutex& mutex = terminal_->mutex;
  Crosswords& term = terminal_->term;
  auto lease = mutex.lease();
  auto data = mutex.lock_unfair();
  release_.hold(state, &lease, data);
  Held held{release_};
  size_t processed = 0;
  for (;;) {
    const std::span<const uint8_t> bytes = pump_->readable();
    if (bytes.empty()) break;
    const size_t n = std::min(kParseSlice, bytes.size());
    advance(state, bytes.first(n));
    pump_->consume(n);
    processed += n;
    if (processed >= kMaxParsedPerLease) break;
    if (mutex.contended() && pump_->has_data()) {
      if (processed > state.processor.sync.buffer.size()) request_render(term);
      data.unlock();
      lease.unlock();
      lease = mutex.lease();
      data = mutex.lock_unfair();
    }
  }
  if (processed > state.processor.sync.buffer.size()) request_render(term);
}

void Machine::finish(State& state, const IoResult<ExitReason>& result) {
  const bool exited = result.ok() && result.value().kind == ExitReason::Kind::child_exited;
  const auto deadline = std::chrono::steady_clock::now() + kFinalDrain;
  if (exited && pumping_) {
    // The child is gone; what it wrote before is still on its way through the pump.
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      if (pump_->has_data()) {
        parse_pass(state);
        continue;
      }
      if (pump_->end() != ReadPump::End::none) break;
      if (pump_->arm()) {
        pollfd wake{pump_->wake_fd(), POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        (void)::poll(&wake, 1, int(left.count()));
        pump_->disarm();
        pump_->clear_wake();
      }
    }
  } else if (exited) {
    for (;;) {
      auto r = pty_read(state);
      if (!r) {
        log::debug("PTY final drain: {}", r.error().to_string());
        break;
      }
      if (r.value() != ReadOutcome::limit_reached || std::chrono::steady_clock::now() >= deadline) break;
    }
  }
  if (pump_) pump_->stop();

  const bool sync_held = !state.processor.sync.buffer.empty();
  {
    auto lock = terminal_->mutex.lock();
    state.processor.stop_sync_internal(terminal_->term);
  }

  if (!result.ok() || exited) {
    ptyforge::LifecycleState st{ptyforge::LifecycleTag::reaped, 0};
    if (!result.ok()) {
      log::error("PTY reader failed: {}", result.error().to_string());
    } else {
      st = result.value().state;
    }
    listener_.dispatch(event::ChildExitStatus{uint32_t(st.tag), st.payload});
    auto lock = terminal_->mutex.lock();
    terminal_->term.emit(event::ChildExit{});
  }

  const bool shutdown = result.ok() && result.value().kind == ExitReason::Kind::shutdown;
  if (!shutdown || sync_held) listener_.dispatch(event::Redraw{});

  if (auto st = pty_->shutdown(); !st) log::error("PTY shutdown failed: {}", st.error().to_string());

  log::trace("deregistering handle with poller");
  (void)poll_.deregister(receiver_.ctl());
  (void)pty_->deregister(poll_);
  if (pump_) (void)poll_.selector().deregister(pump_->wake_fd());
  // Input that never reached the shell leaves the budget with the queue.
  size_t dropped = 0;
  size_t dropped_replies = 0;
  if (state.writing) {
    const size_t left = state.writing->bytes.size() - state.written;
    dropped += left;
    if (state.writing->reply) dropped_replies += left;
  }
  for (const auto& input : state.write_queue) {
    dropped += input.bytes.size();
    if (input.reply) dropped_replies += input.bytes.size();
  }
  budget_->queued.fetch_sub(std::min(dropped, budget_->queued.load()), std::memory_order_acq_rel);
  budget_->replies.fetch_sub(std::min(dropped_replies, budget_->replies.load()), std::memory_order_acq_rel);
  state.write_queue.clear();
  state.writing.reset();
}

}  // namespace kel
