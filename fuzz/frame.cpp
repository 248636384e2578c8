// What a pane draws from whatever its program wrote: output into a terminal, then its render state
// taken and a frame built and drawn on the CPU context, with resizes, selections, search spans and
// a pre-edit text between frames.
//
// Input: 3 header bytes (lines, columns, history), then steps. A step is an op byte and an
// argument byte; output steps take that many bytes of output after them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "capi/bl.h"
#include "capi/render_state.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/performer/processor.hpp"
#include "vt/terminal_shared.hpp"

namespace {

constexpr float kFontSize = 12;

bl_view_s make_view() {
  bl_view_s view{};
  view.present = [](void*, const uint32_t*, uint32_t, uint32_t) {};
  return view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bl_view_s view = make_view();
  // One renderer for every input, as a pane keeps its own across frames: loading the fonts
  // again per input would leave no time for the frames.
  static bl_renderer_t* const bl = [] {
    kel::log::set_threshold(kel::log::Level::off);
    return bl_new(&view, 0, 320, 200, 1, kFontSize, 1);
  }();
  if (size < 3) return 0;
  size_t lines = 1 + data[0] % 10;
  size_t columns = 1 + data[1] % 30;
  const size_t history = data[2] % 40;
  data += 3;
  size -= 3;

  auto terminal = std::make_shared<kel::TerminalShared>(lines, columns, 0, 0, history, 1, kel::Listener());
  kel_render_state_t* state = kel::render_state_new(terminal);
  bl_grid_t* grid = bl_grid_new(bl, uint32_t(columns), uint32_t(lines));
  kel::Processor processor;
  bl_frame_params_t params{};
  params.focused = 1;
  bl_search_span_t span{};
  std::string preedit;

  size_t at = 0;
  while (at + 1 < size) {
    const uint8_t op = data[at];
    const uint8_t arg = data[at + 1];
    at += 2;
    switch (op % 6) {
      case 0:
      case 1: {  // output
        const size_t n = std::min<size_t>(arg, size - at);
        auto lock = terminal->mutex.lock();
        processor.advance(terminal->term, std::string_view(reinterpret_cast<const char*>(data + at), n));
        at += n;
        break;
      }
      case 2:  // a frame
        kel_render_state_update(state);
        bl_render_surface(bl, grid, state, &params);
        break;
      case 3: {  // a new pane size
        lines = 1 + arg % 10;
        columns = 1 + (arg / 10 + op) % 30;
        {
          auto lock = terminal->mutex.lock();
          terminal->term.resize(kel::WindowSize{uint16_t(lines), uint16_t(columns), 0, 0});
        }
        bl_grid_resize(grid, uint32_t(columns), uint32_t(lines));
        if (op & 0x40) bl_resize(bl, 40 + arg, 30 + op);
        break;
      }
      case 4:  // a search span, in or out of the grid
        span = bl_search_span_t{uint16_t(arg % 12), uint16_t(op / 6 % 32), uint16_t(arg / 8), uint8_t(op & 1)};
        params.search_spans = (op & 2) ? &span : nullptr;
        params.search_span_count = (op & 2) ? 1 : 0;
        break;
      case 5: {  // the input method's pre-edit text, or none
        // As an input method gives it: whole characters, some wide, some marks.
        static constexpr char32_t kWide[] = {0x4E2D, 0x1F600, 0x0301, 0x200D, 0xFE0F, 0x1F1E9, 0xAC00, 0x0E33};
        const size_t n = std::min<size_t>(arg % 16, size - at);
        preedit.clear();
        for (size_t k = 0; k < n; ++k) {
          const uint8_t b = data[at + k];
          kel::utf8::append(preedit, b < 0x80 ? char32_t(0x20 + b % 95) : kWide[b % 8]);
        }
        params.preedit = (op & 8) ? preedit.c_str() : nullptr;
        params.cursor_blinking = op & 16;
        params.cursor_blink_visible = op & 32;
        at += n;
        break;
      }
    }
  }
  kel_render_state_update(state);
  bl_render_surface(bl, grid, state, &params);
  bl_grid_free(grid);
  kel_render_state_free(state);
  return 0;
}
