// The PTY reader thread of one surface: it owns the pseudo-terminal and the child, a readiness
// poll and the receiving end of the surface's message channel. It feeds the shell's output, read
// by its pump, to the terminal under the terminal's lease lock, writes queued input back,
// applies window sizes, ends synchronized updates whose time is up, and tells the listener when
// to draw and when to close.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "vt/terminal_shared.hpp"
#include "poll/channel.hpp"
#include "pty/pty.hpp"
#include "pty/pump.hpp"
#include "vt/crosswords/window_size.hpp"
#include "vt/performer/processor.hpp"

namespace kel {

namespace msg {
struct Input {
  std::string bytes;
};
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

// Bytes accepted and not yet written, shared by every sender of one channel and its reader.
struct InputBudget {
  std::atomic<size_t> queued{0};
  std::atomic<uint64_t> refused{0};
};

// A sending end of a reader thread's channel that keeps to the input budget. Any thread.
class MsgSender {
 public:
  MsgSender(tidewell::Sender<Msg> sender, std::shared_ptr<InputBudget> budget)
      : sender_(std::move(sender)), budget_(std::move(budget)) {}

  // False when the bytes were refused (budget) or the thread has ended; they are dropped then.
  bool send_input(std::string bytes);
  // False when the thread has ended.
  bool send(Msg message);

  const std::shared_ptr<InputBudget>& budget() const { return budget_; }

 private:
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

class Machine {
 public:
  // Parsed per lease, so a main thread waiting for the terminal gets it between passes.
  static constexpr size_t kMaxParsedPerLease = 0x40000;
  // Parsing goes in slices of this size, and a main thread waiting for the terminal is let in
  // between them: output heavy in line feeds costs far more per byte than plain text, so a
  // byte count alone does not bound how long the main thread waits.
  static constexpr size_t kParseSlice = 0x1000;
  // After the child's exit, output still in the pseudo-terminal is read for this long.
  static constexpr std::chrono::milliseconds kFinalDrain{100};
  static constexpr size_t kEventsCapacity = 1024;

  Machine(std::unique_ptr<ptyforge::Pty> pty, tidewell::Poll poll, tidewell::Receiver<Msg> receiver,
          TerminalHandle terminal, Listener listener, std::shared_ptr<InputBudget> budget);

  // Starts the thread named "PTY reader" running the loop; the machine lives in the thread.
  static std::thread spawn(std::unique_ptr<Machine> machine);

  struct State {
    std::deque<std::string> write_queue;
    std::optional<std::string> writing;
    size_t written = 0;
    bool master_gone = false;  // a write found the other side closed
    Processor processor;
    std::optional<Msg> pending;  // taken from the channel, not yet handled
  };

  // The whole loop and its end; the result is what ended it.
  tidewell::IoResult<ExitReason> run(State& state);

 private:
  // Parses what the pump has read, up to a lease's worth.
  void parse_pass(State& state);
  tidewell::IoResult<ExitReason> event_loop(State& state);
  // False when the shutdown message came.
  bool take_messages(State& state);
  tidewell::IoStatus write_queued(State& state);
  // Sends a render request when none waits and the terminal changed. Data lock held.
  void request_render(Crosswords& terminal);
  void finish(State& state, const tidewell::IoResult<ExitReason>& result);

  std::unique_ptr<ptyforge::Pty> pty_;
  tidewell::Poll poll_;
  tidewell::Receiver<Msg> receiver_;
  TerminalHandle terminal_;
  Listener listener_;
  std::shared_ptr<InputBudget> budget_;
  tidewell::Ready interest_ = tidewell::Ready::empty();
  std::unique_ptr<ReadPump> pump_;
};

}  // namespace kel
