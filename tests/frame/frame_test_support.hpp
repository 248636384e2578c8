// A pane's terminal, its render state and a renderer handle with one grid over them, drawing on
// the CPU context: what the app's pane host does per frame, without the app.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capi/bl.h"
#include "capi/bl_handle.hpp"
#include "capi/render_state.hpp"
#include "support/utf8.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace kel::testing {

struct FramePane {
  // With `gpu` the frames are drawn offscreen on the GPU, and `draw` reads them back.
  FramePane(size_t lines, size_t columns, float font_size = 14, float scale = 1, float line_height = 1,
            bool gpu = false)
      : terminal(std::make_shared<TerminalShared>(lines, columns, 0, 0, 100, 1, recorder.listener())),
        state(render_state_new(terminal)) {
    view.user_data = this;
    view.present = [](void* self, const uint32_t* px, uint32_t w, uint32_t h) {
      auto* pane = static_cast<FramePane*>(self);
      ++pane->frames;
      pane->pixels.assign(px, px + size_t(w) * h);
      pane->width = w;
    };
    if (gpu) view.native_window = BL_VIEW_OFFSCREEN;
    bl = bl_new(&view, 0, 1200, 800, scale, font_size, line_height);
    grid = bl_grid_new(bl, uint32_t(columns), uint32_t(lines));
    params.cursor_r = 0xF7;
    params.cursor_g = 0x12;
    params.cursor_b = 0xFF;
    params.focused = 1;
  }
  ~FramePane() {
    bl_grid_free(grid);
    bl_free(bl);
    kel_render_state_free(state);
  }

  void feed(std::string_view bytes) {
    auto lock = terminal->mutex.lock();
    processor.advance(terminal->term, bytes);
  }
  void update() { kel_render_state_update(state); }
  void draw() {
    bl_render_surface(bl, grid, state, &params);
    if (view.native_window == nullptr) return;
    pixels.assign(1200 * 800, 0);
    uint32_t h = 0;
    if (bl_read_frame(bl, pixels.data(), pixels.size(), &width, &h) == 0) pixels.clear();
  }
  // A frame tick as the pane host runs it.
  void frame() {
    update();
    draw();
  }

  renderer::Bl& handle() { return bl->bl; }
  renderer::GridRenderer& g() { return *grid->grid; }
  RenderState& rs() { return state->state; }
  const std::vector<renderer::CellText>& quads(uint32_t row) { return g().text_lists()[row + 1]; }
  renderer::CellBg bg(uint32_t row, uint32_t column) { return g().cells()[size_t(row) * g().columns() + column]; }
  const renderer::FrameStats& stats() { return handle().last_frame; }

  // The texts of every shaped run in the run caches, as UTF-8.
  std::set<std::string> runs() {
    std::set<std::string> out;
    const auto add = [&](const renderer::RunCacheEntry& entry) {
      std::string text;
      for (size_t i = 0; i < entry.text.size(); ++i) {
        char32_t c = entry.text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < entry.text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (entry.text[++i] - 0xDC00);
        utf8::append(text, c);
      }
      out.insert(text);
    };
    for (const auto& bucket : handle().rasterizer.buckets()) {
      for (const auto& entry : bucket) add(entry);
    }
    for (const auto& [key, entry] : handle().rasterizer.cell_runs()) add(entry);
    return out;
  }

  RecordingListener recorder;
  TerminalHandle terminal;
  kel_render_state_t* state;
  Processor processor;
  bl_view_s view{};
  bl_renderer_t* bl = nullptr;
  bl_grid_t* grid = nullptr;
  bl_frame_params_t params{};
  int frames = 0;
  std::vector<uint32_t> pixels;  // the last frame's
  uint32_t width = 0;
  uint32_t pixel(uint32_t x, uint32_t y) const { return pixels.at(size_t(y) * width + x) & 0xFFFFFF; }
};

}  // namespace kel::testing
