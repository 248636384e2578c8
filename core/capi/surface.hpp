// The session objects behind the interface: the engine with the app's callbacks, and one surface
// per pane (terminal, pseudo-terminal with its child, reader thread). Events leave a terminal
// through its RuntimeListener, which turns each into one call of the engine's delegate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capi/kel.h"
#include "vt/terminal_shared.hpp"
#include "pty/reader.hpp"

namespace kel {

// Grids larger than this are clamped (with a log line) at creation and resize: each cell costs
// 8 bytes in each of two grids, and the app passes sizes straight from window geometry.
inline constexpr uint16_t kMaxGridColumns = 2048;
inline constexpr uint16_t kMaxGridRows = 1024;
inline constexpr uint64_t kMaxScrollbackLines = 100000;
inline constexpr uint16_t kMinGridSize = 2;

// The action payload inside the core.
struct SurfaceAction {
  enum class Kind : uint8_t { title = 0, bell = 1, cursor_style = 2, progress = 3 } kind = Kind::bell;
  std::string text1;
  std::optional<std::string> text2;
  uint8_t state = 0;
  uint8_t value = 0;
  int32_t owner = 0;  // title: the foreground process group when it was parsed; 0 when unknown
};

// Where events leave the core; every operation takes the surface id first.
class SurfaceDelegate {
 public:
  virtual ~SurfaceDelegate() = default;
  virtual void wakeup(uint64_t id) = 0;
  virtual void action(uint64_t id, const SurfaceAction& action) = 0;
  virtual void clipboard_write(uint64_t id, uint8_t clipboard, std::string_view text) = 0;
  virtual void close_surface(uint64_t id) = 0;
  virtual void output(uint64_t, std::string_view) {}
};

// The app's callback functions.
class CDelegate final : public SurfaceDelegate {
 public:
  explicit CDelegate(const kel_engine_callbacks_s& callbacks) : cb_(callbacks) {}
  void wakeup(uint64_t id) override;
  void action(uint64_t id, const SurfaceAction& action) override;
  void clipboard_write(uint64_t id, uint8_t clipboard, std::string_view text) override;
  void close_surface(uint64_t id) override;

 private:
  kel_engine_callbacks_s cb_;
};

// The reader thread's sender, shared between the terminal's listener (replies) and the creation
// code; empty until the channel exists. With it the pty, whose foreground group owns each title;
// held weakly, so that a render state that outlives the surface and the reader keeps no pty open.
struct SenderSlot {
  std::mutex mutex;
  std::optional<MsgSender> sender;
  std::weak_ptr<ptyforge::MasterFd> master;
};

// The context of a terminal's Listener. It lives beside the terminal in one allocation and is
// destroyed after it, so the terminal never dispatches into a freed listener.
struct RuntimeListener {
  std::shared_ptr<SurfaceDelegate> delegate;
  uint64_t id = 0;
  std::shared_ptr<SenderSlot> slot;

  static void dispatch(void* context, KelEvent&& event);
  static int32_t foreground_group(void* context);
  Listener listener() { return Listener(&RuntimeListener::dispatch, this, &RuntimeListener::foreground_group); }
};

// The surface's description, converted from the interface record.
struct SurfaceDesc {
  std::vector<std::string> args;
  std::optional<std::string> program;
  std::optional<std::string> working_directory;
  uint64_t scrollback_lines = 0;
  uint16_t columns = kMinGridSize;
  uint16_t rows = kMinGridSize;
  uint16_t width_px = 0;
  uint16_t height_px = 0;
  std::vector<std::pair<std::string, std::string>> env;  // for the child only
  std::span<const uint8_t> initial_output;                 // parsed before the child starts
};

// A terminal with its listener context in front of it (destroyed last).
TerminalHandle make_terminal(const SurfaceDesc& desc, uint64_t id, std::shared_ptr<SurfaceDelegate> delegate,
                             std::shared_ptr<SenderSlot> slot);

// Columns and rows within kMinGridSize..kMax*, scrollback within kMaxScrollbackLines.
uint16_t clamp_columns(uint32_t columns);
uint16_t clamp_rows(uint32_t rows);
uint64_t clamp_scrollback(uint64_t lines);

}  // namespace kel

struct kel_engine {
  explicit kel_engine(std::shared_ptr<kel::SurfaceDelegate> d) : delegate(std::move(d)) {}
  // Builds a surface; on failure the error's text.
  kel::tidewell::IoResult<std::unique_ptr<kel_surface>> create_surface(const kel::SurfaceDesc& desc);

  std::shared_ptr<kel::SurfaceDelegate> delegate;
  std::atomic<uint64_t> next_id{1};
};

struct kel_surface {
  ~kel_surface();

  // The one road by which bytes reach the shell: returns the view to the bottom, clears the
  // selection and queues the bytes for the reader thread. False when they were dropped: the
  // input budget is spent (the program does not read) or the thread has ended.
  bool write(std::string bytes, kel::msg::InputKind kind = kel::msg::InputKind::typed);

  // Operations of the interface (main thread).
  bool paste(std::string_view text);
  void inject_output(std::span<const uint8_t> bytes);
  void scroll(int32_t delta);
  void resize(uint16_t columns, uint16_t rows, uint16_t width_px, uint16_t height_px);
  void selection_begin(int32_t row, uint32_t column, uint32_t kind, bool side);
  void selection_update(int32_t row, uint32_t column, bool side);
  void selection_clear();
  std::optional<std::string> selection_text();
  void set_grapheme_clustering(bool on);
  uint32_t mode_bits();
  bool report_focus(bool focused);
  std::string dump();
  std::optional<std::string> working_dir();
  std::string foreground_process_name();
  std::vector<std::string> foreground_program_names();
  size_t history_size();
  // Matches (lines counted from the oldest scrollback line), or none for a bad pattern; `dropped`
  // receives the lines gone from the top of the scrollback at the numbering.
  std::optional<std::vector<orvanel_search_match_s>> search(std::string_view pattern, size_t limit,
                                                            uint64_t* dropped = nullptr);
  std::string serialize();

  bool key(const kel_key_event_s& event, bool* refused = nullptr);
  bool mouse_button(uint16_t column, uint16_t line, uint8_t button, bool pressed, uint8_t mods);
  bool mouse_motion(uint16_t column, uint16_t line, uint8_t button, uint8_t mods);
  bool scroll_wheel(int32_t delta, uint16_t column, uint16_t line, uint8_t mods);

  kel::TerminalHandle terminal;
  std::mutex inject_mutex;
  std::unique_ptr<kel::Processor> inject_parser;
  std::optional<kel::MsgSender> sender;
  std::optional<kel::ptyforge::ChildTerminator> terminator;
  uint64_t id = 0;
  int32_t child_pid = 0;
  // Kept open while the surface lives, so the descriptor number is never another file's.
  std::shared_ptr<kel::ptyforge::MasterFd> master;
  std::atomic<bool> alt_is_meta{true};
};

namespace kel {
using Engine = ::kel_engine;
using Surface = ::kel_surface;

// The surface's terminal (for render states and tests).
inline TerminalHandle surface_terminal(const kel_surface_t* surface) {
  return surface ? surface->terminal : nullptr;
}
}  // namespace kel
