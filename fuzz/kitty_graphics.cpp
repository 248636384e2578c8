// Kitty graphics commands through the whole terminal: parsing, chunk joining, decoding (raw,
// zlib, PNG), placements, virtual placements, deletion and the render-state entries. After each
// command the store's account must balance and the caps must hold.
//
// Input: lines of "control;payload" (payload in base64), each sent as ESC _ G ... ESC \; a line
// starting with '!' is sent as plain output instead (placeholder cells, scrolling, screens); one
// starting with '~' resizes the pane from its next bytes (lines, columns, cell width, cell height),
// so that placements are reflowed and rescaled while they are shown.
// Media other than direct are turned into direct: the fuzzer must not read or remove files.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capi/render_state.hpp"
#include "fuzz_support.hpp"
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace {

void check(const kel::Crosswords& t) {
  const kel::Graphics& g = t.graphics;
  size_t bytes = 0;
  for (const auto* images : {&g.kitty_images, &g.inactive.kitty_images}) {
    for (const auto& [id, img] : *images) bytes += img.data.byte_count();
  }
  for (const auto& [id, n] : g.sizes) bytes += n;
  if (bytes != g.total_bytes) std::abort();
  if (g.kitty_placements.size() > kel::kMaxPlacementsPerScreen) std::abort();
  if (g.virtual_placements.size() > kel::kMaxPlacementsPerScreen) std::abort();
  if (g.kitty_state.uploads.size() > g.kitty_state.max_pending_uploads) std::abort();
  for (const auto& [key, p] : g.kitty_placements.items) {
    if (p.display_width > kel::kMaxPlacementPixels || p.display_height > kel::kMaxPlacementPixels) std::abort();
  }
  const kel::Point c = t.grid.cursor.point;
  if (c.line < 0 || size_t(c.line) >= t.grid.screen_lines || c.column >= t.grid.columns) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    kel::log::set_threshold(kel::log::Level::off);
    return true;
  }();
  (void)quiet;
  auto shared = std::make_shared<kel::TerminalShared>(12, 40, 400, 240, 50, 1, kel::Listener());
  kel::Crosswords& term = shared->term;
  // Limits scaled down so that one input stays within the fuzzer's memory.
  term.graphics.set_memory_limit(8u << 20);
  term.graphics.kitty_state.max_size = 4u << 20;
  term.graphics.kitty_state.max_pending_bytes = 4u << 20;
  kel::Processor processor;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const size_t nl = input.find('\n');
    std::string line(input.substr(0, nl));
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
    if (!line.empty() && line[0] == '!') {
      processor.advance(term, std::string_view(line).substr(1));
    } else if (!line.empty() && line[0] == '~') {
      kel::fuzz::resize_from(term, std::string_view(line).substr(1));
    } else {
      const size_t semi = line.find(';');
      for (size_t k = 0; k + 2 < std::min(semi, line.size()); ++k) {
        if (line[k] == 't' && line[k + 1] == '=') line[k + 2] = 'd';
      }
      processor.advance(term, "\x1b_G" + line + "\x1b\\");
    }
    check(term);
  }
  kel::RenderState state(shared);
  state.update();
  kel_image_placement_s out{};
  // What the renderer samples must lie inside the image, and what it draws must have an area.
  const auto inside = [](float a, float extent) { return std::isfinite(a) && std::isfinite(extent) && a >= -1e-4f && extent >= 0 && a + extent <= 1 + 1e-4f; };
  for (size_t k = 0; k < state.kitty_count(); ++k) {
    if (!state.kitty_geometry(k, 10, 20, out)) continue;
    if (!inside(out.src_x, out.src_w) || !inside(out.src_y, out.src_h)) std::abort();
    if (!std::isfinite(out.x) || !std::isfinite(out.y) || !(out.w > 0) || !(out.h > 0)) std::abort();
  }
  return 0;
}
