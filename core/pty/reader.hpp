// The PTY reader thread of one surface: it owns the pseudo-terminal and the child, a readiness
// poll and the receiving end of the surface's message channel. It feeds the shell's output (read
// here with the terminal let go, or by its pump while the parse is slow) to the terminal under
// the terminal's lease lock, writes queued input back, applies window sizes, ends synchronized
// updates whose time is up, and tells the listener when to draw and when to close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "vt/ansi/lock_release.hpp"
#include "vt/terminal_shared.hpp"
#include "poll/channel.hpp"
#include "pty/pty.hpp"
#include "pty/pump.hpp"
#include "vt/crosswords/window_size.hpp"
#include "vt/performer/processor.hpp"

namespace kel {

namespace msg {
// Where queued input came from. An interrupt typed while a paste waits for a program that
// reads slowly goes next, and the rest of the paste not at all: it would reach the program
// first, and the shell as commands once the program is gone.
enum class InputKind : uint8_t { typed, paste, bracketed_paste, interrupt };

struct Input {
  std::string bytes;
  bool reply = false;  // the terminal's own answer to a query, not typed or pasted
  InputKind kind = InputKind::typed;
};

// What closes a bracketed paste; a paste cut short still ends with it.
inline constexpr std::string_view kPasteEnd = "\x1b[201~";
struct Resize {
  WindowSize size;
};
struct Shutdown {};
}  // namespace msg

// One message into the reader thread.
using Msg = std::variant<msg::Input, msg::Resize, msg::Shutdown>;

// Input bytes a surface may have waiting for the shell (in the channel and the write queue). A
// program that never reads its input must not make the app's memory grow without bound: input
// beyond this is refused whole, so what is accepted stays in order.
inline constexpr size_t kMaxQueuedInputBytes = size_t(64) << 20;

// The terminal's replies waiting among that input. A program that floods queries and never
// reads (`yes` of a query) would fill the whole budget with them, and every key after them,
// Ctrl+C too, would be refused or wait behind them for ever; replies beyond this are dropped.
// One that reads its replies late has the pseudo-terminal's own buffer (some 18 KB) besides.
inline constexpr size_t kMaxQueuedReplyBytes = size_t(16) << 10;
inline constexpr int64_t kReplyReportIntervalMs = 10000;

// Bytes accepted and not yet written, shared by every sender of one channel and its reader.
struct InputBudget {
  std::atomic<size_t> queued{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<size_t> replies{0};  // of `queued`
  std::atomic<uint64_t> replies_dropped{0};  // since the last report
  std::atomic<int64_t> replies_reported_ms{0};  // steady clock
};

// A sending end of a reader thread's channel that keeps to the input budget. Any thread.
class MsgSender {
 public:
  MsgSender(tidewell::Sender<Msg> sender, std::shared_ptr<InputBudget> budget)
      : sender_(std::move(sender)), budget_(std::move(budget)) {}

  // False when the bytes were refused (budget) or the thread has ended; they are dropped then.
  bool send_input(std::string bytes, msg::InputKind kind = msg::InputKind::typed) {
    return queue(std::move(bytes), false, kind);
  }
  // The same for a reply, which must also fit in kMaxQueuedReplyBytes with the replies waiting.
  bool send_reply(std::string bytes);
  // False when the thread has ended.
  bool send(Msg message);

  const std::shared_ptr<InputBudget>& budget() const { return budget_; }

 private:
  bool queue(std::string bytes, bool reply, msg::InputKind kind = msg::InputKind::typed);

  tidewell::Sender<Msg> sender_;
  std::shared_ptr<InputBudget> budget_;
};

// Why the loop ended.
struct ExitReason {
  enum class Kind : uint8_t { shutdown, child_exited } kind = Kind::shutdown;
  ptyforge::LifecycleState state;  // for child_exited
};

// Reader threads still running in this process (tests wait for it to reach zero).
size_t reader_threads_alive();

// The parse's pace over a stretch of output: bytes, the time parsing them took, and the time
// output was flowing. A spell with no output at all (the program paused, or the user reads what
// it wrote) is not counted as flowing: it says nothing of how busy the parse is while output
// comes, and counted, the pause before each `cat` made a parse busy all the while look idle, so
// the next flood began with its first megabytes read and parsed in turn on one thread.
struct ParseRate {
  using Clock = std::chrono::steady_clock;
  // Longer than the kernel keeps a busy writer waiting on a loaded machine, shorter than a pause
  // a person notices.
  static constexpr std::chrono::milliseconds kIdleSpell{50};

  explicit ParseRate(Clock::time_point now = Clock::now()) : start_(now), last_end_(now) {}
  // One parse, from `begin` to `end`, of `n` bytes.
  void record(Clock::time_point begin, Clock::time_point end, size_t n) {
    const auto gap = begin - std::max(last_end_, start_);
    if (gap >= kIdleSpell) idle_ += gap;
    parse_ += end - begin;
    bytes_ += n;
    last_end_ = end;
  }
  uint64_t bytes() const { return bytes_; }
  uint64_t parse_ns() const { return uint64_t(std::chrono::nanoseconds(parse_).count()); }
  // Since the start, less the idle spells (the one going on at `now` too).
  uint64_t flowing_ns(Clock::time_point now) const {
    auto idle = idle_;
    if (const auto gap = now - std::max(last_end_, start_); gap >= kIdleSpell) idle += gap;
    return uint64_t(std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(now - start_ - idle)).count());
  }

 private:
  Clock::time_point start_;
  Clock::time_point last_end_;
  Clock::duration parse_{0};
  Clock::duration idle_{0};
  uint64_t bytes_ = 0;
};

class Machine {
 public:
  // Reads ask for this much at a time...
  static constexpr size_t kReadChunk = 0x10000;
  // ...into a buffer this large, which fills while the main thread holds the terminal.
  static constexpr size_t kReadBufferSize = 0x100000;
  // Parsed per lease, so a main thread waiting for the terminal gets it between passes.
  static constexpr size_t kMaxParsedPerLease = 0x40000;
  // Parsing goes in slices of this size, and a main thread waiting for the terminal is let in
  // between them: output heavy in line feeds costs far more per byte than plain text, so a
  // byte count alone does not bound how long the main thread waits. Output waiting in the pty
  // is read between them too, well before its queue (some 18 KB) is full.
  static constexpr size_t kParseSlice = 0x1000;
  // Who reads the pseudo-terminal follows the parse over this much output: the reader thread
  // itself while the parse keeps far ahead of the kernel (each hand-off to another thread is a
  // wake-up, dear on a virtual machine), the pump while the parse would hold the writer up. The
  // parse's speed (MB/s) and its share of the time (percent) tell them apart, with room between
  // them so it does not flap. Measured side by side, the pump kept raw output parsed at 200 to
  // 400 MB/s (many colours) a quarter faster than reading between parses, and tied with it on
  // plain text at 800 MB/s. A parse that waits for the kernel nearly all the time gains little
  // from the pump's thread, which competes for a CPU with the writer and the kernel's own worker;
  // but on a loaded machine the pump kept its lead while parsing was busy as little as a tenth of
  // the time, since it reads on while the parsing thread waits for a CPU.
  static constexpr size_t kRateWindow = 0x100000;
  static constexpr uint64_t kPumpBelowMBps = 600;
  static constexpr uint64_t kDirectAboveMBps = 1200;
  static constexpr uint64_t kPumpAbovePercentBusy = 15;
  static constexpr uint64_t kDirectBelowPercentBusy = 5;
  // After the child's exit, output still in the pseudo-terminal is read for this long.
  static constexpr std::chrono::milliseconds kFinalDrain{100};
  static constexpr size_t kEventsCapacity = 1024;

  Machine(std::unique_ptr<ptyforge::Pty> pty, tidewell::Poll poll, tidewell::Receiver<Msg> receiver,
          TerminalHandle terminal, Listener listener, std::shared_ptr<InputBudget> budget);

  // Starts the thread named "PTY reader" running the loop; the machine lives in the thread.
  static std::thread spawn(std::unique_ptr<Machine> machine);

  enum class ReadOutcome : uint8_t { would_block, eof, limit_reached };

  struct State {
    std::deque<msg::Input> write_queue;
    std::optional<msg::Input> writing;
    size_t written = 0;
    bool master_gone = false;  // a write found the other side closed
    Processor processor;
    std::unique_ptr<uint8_t[]> read_buffer{new uint8_t[kReadBufferSize]};
    std::optional<Msg> pending;  // taken from the channel, not yet handled
    ParseRate rate;  // since the reader was last chosen
  };

  // The whole loop and its end; the result is what ended it.
  tidewell::IoResult<ExitReason> run(State& state);

  // One read-and-parse pass, reading the master here.
  tidewell::IoResult<ReadOutcome> pty_read(State& state);

  // Whether the pump reads the master (else this thread does).
  bool pumping() const { return pumping_; }

  ~Machine();

 private:
  // Lets the terminal go while an image decodes in the middle of a pass (see LockRelease), and
  // writes what was typed meanwhile: the rest of the pass may decode as long again, and Ctrl+C
  // must not wait for it.
  class PassRelease final : public LockRelease {
   public:
    explicit PassRelease(Machine& machine) : machine_(machine) {}
    // From the thread that will hold the locks, before the terminal is given this.
    void offer() { thread_ = std::this_thread::get_id(); }
    // The locks a pass holds the terminal with (`lease` none when taken in one), until `release`.
    void hold(State& state, std::unique_lock<std::mutex>* lease, std::unique_lock<std::mutex>& data);
    void release() { data_ = nullptr; }

   private:
    void run_unlocked(void (*work)(void*), void* arg) override;

    Machine& machine_;
    std::thread::id thread_;
    State* state_ = nullptr;
    std::unique_lock<std::mutex>* lease_ = nullptr;
    std::unique_lock<std::mutex>* data_ = nullptr;
  };
  // Ends a pass's hold on `release_` with the pass.
  struct Held {
    PassRelease& release;
    ~Held() { release.release(); }
  };

  // Parses what the pump has read, up to a lease's worth.
  void parse_pass(State& state);
  // The parse of `bytes` (a slice), timed for choose_reader.
  void advance(State& state, std::span<const uint8_t> bytes);
  // Hands the reading to the pump or takes it back, by the parse's speed.
  tidewell::IoStatus choose_reader(State& state);
  tidewell::IoResult<ExitReason> event_loop(State& state);
  // False when the shutdown message came.
  bool take_messages(State& state);
  tidewell::IoStatus write_queued(State& state);
  // Drops what the pastes in the queue have not written yet, a bracket's end excepted.
  void drop_unwritten_pastes(State& state);
  // Sends a render request when none waits and the terminal changed. Data lock held.
  void request_render(Crosswords& terminal);
  void finish(State& state, const tidewell::IoResult<ExitReason>& result);

  std::unique_ptr<ptyforge::Pty> pty_;
  tidewell::Poll poll_;
  tidewell::Receiver<Msg> receiver_;
  TerminalHandle terminal_;
  Listener listener_;
  std::shared_ptr<InputBudget> budget_;
  tidewell::Ready interest_ = tidewell::Ready::readable();
  // Made the first time the parse is slow, then parked and woken as the speed changes.
  std::unique_ptr<ReadPump> pump_;
  bool pumping_ = false;
  PassRelease release_{*this};
  bool release_offered_ = false;
};

}  // namespace kel
