#include <unistd.h>

#include <algorithm>
#include <type_traits>

#include "capi/surface.hpp"
#include "support/log.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {
namespace {

// Texts are handed over NUL-terminated, so one that holds a NUL would arrive cut: it arrives empty.
std::string c_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos ? std::string(text) : std::string();
}

}  // namespace

void CDelegate::wakeup(uint64_t id) {
  if (cb_.wakeup) cb_.wakeup(cb_.user_data, id);
}

void CDelegate::close_surface(uint64_t id) {
  if (cb_.close_surface) cb_.close_surface(cb_.user_data, id);
}

void CDelegate::action(uint64_t id, const SurfaceAction& a) {
  if (!cb_.action) return;
  kel_action_s out{};
  out.kind = uint32_t(a.kind);
  std::string text1, text2;
  if (a.kind == SurfaceAction::Kind::title) {
    text1 = c_text(a.text1);
    out.text1 = text1.c_str();
    if (a.text2) {
      text2 = c_text(*a.text2);
      out.text2 = text2.c_str();
    }
  } else if (a.kind == SurfaceAction::Kind::progress) {
    out.value1 = a.state;
    out.value2 = a.value;
  }
  if (a.kind == SurfaceAction::Kind::title) out.value1 = uint32_t(a.owner);
  cb_.action(cb_.user_data, id, &out);
}

void CDelegate::clipboard_write(uint64_t id, uint8_t clipboard, std::string_view text) {
  if (!cb_.clipboard_write) return;
  // A C string cannot carry a NUL: handed over empty, the write would wipe the user's clipboard.
  if (text.find('\0') != std::string_view::npos) return;
  const std::string copy(text);
  cb_.clipboard_write(cb_.user_data, id, clipboard, copy.c_str());
}

void RuntimeListener::dispatch(void* context, KelEvent&& event) {
  auto* self = static_cast<RuntimeListener*>(context);
  SurfaceDelegate& d = *self->delegate;
  const uint64_t id = self->id;
  std::visit(
      [&](auto&& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, event::Redraw>) {
          d.wakeup(id);
        } else if constexpr (std::is_same_v<T, event::Title>) {
          SurfaceAction title{SurfaceAction::Kind::title, std::move(e.title), std::nullopt, 0, 0};
          title.owner = e.owner;
          d.action(id, title);
        } else if constexpr (std::is_same_v<T, event::ClipboardStore>) {
          d.clipboard_write(id, e.kind, e.text);
        } else if constexpr (std::is_same_v<T, event::WriteBack>) {
          std::lock_guard lock(self->slot->mutex);
          if (self->slot->sender) (void)self->slot->sender->send_reply(std::move(e.bytes));
        } else if constexpr (std::is_same_v<T, event::CursorBlinkChanged>) {
          d.action(id, SurfaceAction{SurfaceAction::Kind::cursor_style, {}, std::nullopt, 0, 0});
        } else if constexpr (std::is_same_v<T, event::Progress>) {
          d.action(id, SurfaceAction{SurfaceAction::Kind::progress, {}, std::nullopt, e.state, e.value.value_or(0)});
        } else if constexpr (std::is_same_v<T, event::Bell>) {
          d.action(id, SurfaceAction{SurfaceAction::Kind::bell, {}, std::nullopt, 0, 0});
        } else if constexpr (std::is_same_v<T, event::ChildExit>) {
          d.close_surface(id);
        }
        // Everything else is dropped: queries get no reply, notices reach nobody.
      },
      event);
}

int32_t RuntimeListener::foreground_group(void* context) {
  // Asked while the title is parsed, on the reader thread: by the time the app reads it, the
  // program that set it may have exited or a command the shell started may hold the pane.
  const auto* self = static_cast<const RuntimeListener*>(context);
  const std::shared_ptr<SenderSlot>& slot = self->slot;
  std::lock_guard lock(slot->mutex);
  const auto master = slot->master.lock();
  if (!master) return 0;
  const pid_t group = ::tcgetpgrp(master->fd());
  return group > 0 ? group : 0;
}

uint16_t clamp_columns(uint32_t columns) {
  if (columns > kMaxGridColumns) {
    log::info("grid columns {} clamped to {}", columns, kMaxGridColumns);
    return kMaxGridColumns;
  }
  return uint16_t(std::max<uint32_t>(columns, kMinGridSize));
}

uint16_t clamp_rows(uint32_t rows) {
  if (rows > kMaxGridRows) {
    log::info("grid rows {} clamped to {}", rows, kMaxGridRows);
    return kMaxGridRows;
  }
  return uint16_t(std::max<uint32_t>(rows, kMinGridSize));
}

uint64_t clamp_scrollback(uint64_t lines) {
  if (lines > kMaxScrollbackLines) {
    log::info("scrollback of {} lines clamped to {}", lines, kMaxScrollbackLines);
    return kMaxScrollbackLines;
  }
  return lines;
}

namespace {

struct TerminalBox {
  template <class... Args>
  explicit TerminalBox(RuntimeListener l, Args&&... args)
      : listener(std::move(l)), shared(std::forward<Args>(args)...) {}
  RuntimeListener listener;  // declared first: destroyed after the terminal
  TerminalShared shared;
};

}  // namespace

TerminalHandle make_terminal(const SurfaceDesc& desc, uint64_t id, std::shared_ptr<SurfaceDelegate> delegate,
                             std::shared_ptr<SenderSlot> slot) {
  auto box = std::make_shared<TerminalBox>(RuntimeListener{std::move(delegate), id, std::move(slot)},
                                           size_t(desc.rows), size_t(desc.columns), uint32_t(desc.width_px),
                                           uint32_t(desc.height_px), size_t(desc.scrollback_lines), id, Listener());
  // The box never moves, so the terminal can point at the listener beside it.
  box->shared.term.listener = box->listener.listener();
  return TerminalHandle(box, &box->shared);
}

}  // namespace kel

using kel::tidewell::IoError;
using kel::tidewell::IoResult;

IoResult<std::unique_ptr<kel_surface>> kel_engine::create_surface(const kel::SurfaceDesc& desc) {
  using namespace kel;
  const uint64_t id = next_id.fetch_add(1, std::memory_order_relaxed);
  auto slot = std::make_shared<SenderSlot>();
  TerminalHandle terminal = make_terminal(desc, id, delegate, slot);
  auto surface = std::make_unique<kel_surface>();
  surface->terminal = terminal;
  // Before the child exists: its first output (a prompt) must come after restored text, not race it.
  // Text whose column moves hold only at the width it was written at goes in at that width and is
  // then reflowed, as the pane it came from would have been by a resize.
  if (!desc.initial_output.empty()) {
    const size_t written = written_columns(
        std::string_view(reinterpret_cast<const char*>(desc.initial_output.data()), desc.initial_output.size()));
    const bool other_width = written != 0 && clamp_columns(uint32_t(written)) != desc.columns;
    if (other_width) surface->resize(uint16_t(written), desc.rows, desc.width_px, desc.height_px);
    surface->inject_output(desc.initial_output);
    if (other_width) surface->resize(desc.columns, desc.rows, desc.width_px, desc.height_px);
  }

  // The caller's pairs first: the terminal's own TERM and COLORTERM are not the caller's to change.
  ptyforge::EnvPairs env = desc.env;
  for (auto& pair : ptyforge::terminal_env_pairs(ptyforge::TerminfoEnv::from_process())) env.push_back(std::move(pair));
  auto pty = ptyforge::create_pty_with_spawn(desc.program, desc.args, desc.working_directory, env, desc.columns,
                                             desc.rows, desc.width_px, desc.height_px);
  if (!pty) return pty.error();
  std::unique_ptr<ptyforge::Pty> owned = std::move(pty.value());

  surface->id = id;
  surface->child_pid = owned->child().pid();
  surface->master = owned->master();
  surface->terminator.emplace(owned->child().terminator());

  auto [tx, rx] = tidewell::channel<Msg>();
  auto poll = tidewell::Poll::create();
  if (!poll) return IoError::other(poll.error().to_string());

  auto budget = std::make_shared<InputBudget>();
  {
    std::lock_guard lock(slot->mutex);
    slot->sender.emplace(tx, budget);
    slot->master = surface->master;
  }
  surface->sender.emplace(std::move(tx), budget);
  const Listener listener = terminal->term.listener;
  auto machine = std::make_unique<Machine>(std::move(owned), std::move(poll.value()), std::move(rx),
                                           std::move(terminal), listener, budget);
  try {
    // Nothing joins the reader: it ends on its own after the surface or the child, and a quit
    // leaves the process with surfaces still open.
    Machine::spawn(std::move(machine)).detach();
  } catch (const std::system_error& e) {
    return IoError::other(std::string("cannot start the reader thread: ") + e.what());
  }
  return surface;
}

kel_surface::~kel_surface() {
  if (sender) (void)sender->send(kel::msg::Shutdown{});
  if (terminator) (void)terminator->hangup();
  terminal.reset();
  {
    std::lock_guard lock(inject_mutex);
    inject_parser.reset();
  }
  sender.reset();
  terminator.reset();
}

bool kel_surface::report_focus(bool focused) {
  {
    auto lock = terminal->mutex.lock();
    if (!terminal->term.mode.contains(kel::TerminalMode::ReportFocusInOut)) return false;
  }
  // The terminal's own report, not typed: it leaves the view and the selection where they are.
  return sender && sender->send_reply(focused ? "\x1b[I" : "\x1b[O");
}

bool kel_surface::write(std::string bytes, kel::msg::InputKind kind) {
  {
    auto lock = terminal->mutex.lock();
    kel::Crosswords& t = terminal->term;
    if (t.grid.display_offset != 0) t.scroll_display(kel::ViewScroll::to_live());
    t.selection.reset();
  }
  return sender && sender->send_input(std::move(bytes), kind);
}
