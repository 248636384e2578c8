// Events that leave the terminal through its listener. The listener runs synchronously on the
// thread of the operation that emits the event, with the terminal's lock held, and never calls
// back into the terminal.
#pragma once

#include "vt/crosswords/color.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kel {

class GlyphRegistry;
struct GraphicQueues;

namespace event {

struct Redraw {};
struct Title {
  std::string title;
  int32_t owner = 0;  // the foreground process group that set it; 0 when unknown
};
struct ClipboardStore {
  uint8_t kind = 0;  // 0 clipboard, 1 selection
  std::string text;
};
struct ClipboardLoad {
  uint8_t kind = 0;
  std::shared_ptr<std::function<std::string(std::string_view)>> format;
};
// Bytes for the program in the pane (replies to its queries).
struct WriteBack {
  std::string bytes;
};
struct CursorBlinkChanged {};
struct Progress {
  uint8_t state = 0;
  std::optional<uint8_t> value;
};
struct Bell {};
struct PointerStateChanged {};
struct WorkingDirectory {
  std::string path;
};
struct Notify {
  std::string title;
  std::string body;
};
struct ColorQuery {
  size_t index = 0;
  std::shared_ptr<std::function<std::string(ColorRgb)>> format;
};
struct TextAreaSizeQuery {
  std::shared_ptr<std::function<std::string(uint16_t lines, uint16_t columns, uint16_t width,
                                            uint16_t height)>>
      format;
};
struct ColorChanged {
  size_t index = 0;
  std::optional<ColorRgb> color;
};
struct UpdateGraphics {
  std::shared_ptr<GraphicQueues> queues;
};
struct GlyphRegistryCreated {
  std::shared_ptr<GlyphRegistry> registry;
};
struct GlyphQuery {
  uint32_t codepoint = 0;
};
// The reader thread saw the child go (or failed): the surface should close.
struct ChildExit {};
// How the child ended (the lifecycle tag and its payload); nobody acts on it.
struct ChildExitStatus {
  uint32_t tag = 0;
  uint32_t payload = 0;
};

}  // namespace event

using KelEvent =
    std::variant<event::Redraw, event::Title, event::ClipboardStore, event::ClipboardLoad,
                 event::WriteBack, event::CursorBlinkChanged, event::Progress, event::Bell,
                 event::PointerStateChanged, event::WorkingDirectory, event::Notify,
                 event::ColorQuery, event::TextAreaSizeQuery, event::ColorChanged,
                 event::UpdateGraphics, event::GlyphRegistryCreated, event::GlyphQuery,
                 event::ChildExit, event::ChildExitStatus>;

// Whether the event answers the program in the pane (a reply, or a question whose answer is one).
inline bool asks_program_reply(const KelEvent& e) {
  return std::holds_alternative<event::WriteBack>(e) || std::holds_alternative<event::ColorQuery>(e) ||
         std::holds_alternative<event::ClipboardLoad>(e) || std::holds_alternative<event::TextAreaSizeQuery>(e);
}

// One line of text per event, for logs, tests and the feed tool. A reply's bytes are written
// with C escapes (\e, \x07, \\).
std::string describe(const KelEvent& event);
std::string escape_bytes(std::string_view bytes);

// The event sink of one terminal. A plain function pointer with a context: events are rare next
// to the bytes parsed, so one indirect call per event costs nothing that matters.
// `group` names the program in the foreground of the terminal's pty, which owns the titles it
// sets; 0 when there is none or it is not known.
class Listener {
 public:
  using Fn = void (*)(void* context, KelEvent&& event);
  using GroupFn = int32_t (*)(void* context);
  Listener() = default;
  Listener(Fn fn, void* context, GroupFn group = nullptr) : fn_(fn), group_(group), context_(context) {}
  void dispatch(KelEvent&& event) const {
    if (fn_ != nullptr) fn_(context_, std::move(event));
  }
  int32_t foreground_group() const { return group_ != nullptr ? group_(context_) : 0; }

 private:
  Fn fn_ = nullptr;
  GroupFn group_ = nullptr;
  void* context_ = nullptr;
};

// Keeps every event it receives; replies are also concatenated into `writeback`.
class RecordingListener {
 public:
  Listener listener() { return Listener(&RecordingListener::record, this, &RecordingListener::group_of); }
  std::vector<KelEvent> events;
  std::string writeback;
  int32_t foreground_group = 0;  // what the terminal is told holds its pty
  size_t foreground_group_asked = 0;

  template <class T>
  size_t count() const {
    size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<T>(e) ? 1 : 0;
    return n;
  }
  void clear() {
    events.clear();
    writeback.clear();
  }

 private:
  static void record(void* context, KelEvent&& event) {
    auto* self = static_cast<RecordingListener*>(context);
    if (const auto* wb = std::get_if<event::WriteBack>(&event)) self->writeback += wb->bytes;
    self->events.push_back(std::move(event));
  }
  static int32_t group_of(void* context) {
    auto* self = static_cast<RecordingListener*>(context);
    ++self->foreground_group_asked;
    return self->foreground_group;
  }
};

}  // namespace kel
