// Reads a built frame back as text: every glyph quad of the grid is traced to the character whose
// glyph sits at that place in the grid's atlas, so the text shows what the frame draws, not what
// the terminal holds.
#pragma once

#include <wchar.h>

#include <clocale>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "capi/surface_frame.hpp"
#include "support/utf8.hpp"

namespace kel::testing {

class FrameReader {
 public:
  // Characters traced: Latin, general punctuation, arrows, symbols, box drawing and blocks.
  FrameReader(renderer::Bl& bl, renderer::GridRenderer& grid) : bl_(bl), grid_(grid) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const renderer::CellMetrics m =
        renderer::compute_cell_metrics(bl.core->font_library(), bl.font_size, bl.line_height, bl.scale);
    ch_ = m.cell_height_px;
    cw_ = m.cell_width_px;
    size_q_ = uint16_t(std::lround(4.0 * bl.font_size * bl.scale));
  }

  // Row texts joined with '\n': trailing spaces and empty rows removed (tmux's capture form).
  // A quad that no traced character accounts for shows as U+FFFD.
  std::string screen() {
    index();
    std::string out;
    const auto& lists = grid_.text_lists();
    for (uint32_t r = 0; r < grid_.rows(); ++r) {
      std::vector<char32_t> cells(grid_.columns(), U' ');
      for (const renderer::CellText& q : lists[r + 1]) {
        if (q.grid_pos[0] >= cells.size()) continue;
        const auto key = std::tuple{q.atlas, q.glyph_pos[0], q.glyph_pos[1]};
        if (decorations_.count(key)) continue;
        const auto it = chars_.find(key);
        cells[q.grid_pos[0]] = it == chars_.end() ? U'\uFFFD' : it->second;
      }
      std::string line;
      for (size_t c = 0; c < cells.size(); ++c) {
        utf8::append(line, cells[c]);
        if (wcwidth(wchar_t(cells[c])) == 2) ++c;  // the spacer half draws nothing
      }
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + '\n';
    }
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    return out == "\n" ? std::string() : out;
  }

  // Where the glyph of font 0 with this id lies in the atlas (tests of single glyphs).
  std::optional<renderer::AtlasSlot> font_glyph(uint32_t font, uint16_t glyph) const {
    return grid_.lookup_glyph({font, uint32_t(glyph) | ch_ << 16, size_q_});
  }
  uint32_t cell_width() const { return cw_; }

 private:
  void index() {
    chars_.clear();
    decorations_.clear();
    const renderer::FontLibrary& library = bl_.core->font_library();
    const size_t fonts = library.read([](const renderer::FontLibraryData& d) { return d.fonts.size(); });
    auto add = [&](const std::optional<renderer::AtlasSlot>& slot, uint8_t atlas, char32_t c) {
      if (slot) chars_.emplace(std::tuple{atlas, uint32_t(slot->x), uint32_t(slot->y)}, c);
    };
    for (uint32_t id = 0; id < fonts; ++id) {
      const text::FontHandle font = library.ct_font(id);
      if (!font) continue;
      for (const auto& [lo, hi] : {std::pair{0x21u, 0x17Fu}, std::pair{0x2000u, 0x2BFFu}}) {
        for (uint32_t c = lo; c <= hi; ++c) {
          const uint16_t g = font.glyph_for_char(c);
          if (g == 0) continue;
          const renderer::GlyphKey key{id, uint32_t(g) | ch_ << 16, size_q_};
          add(grid_.lookup_glyph(key), renderer::ATLAS_GRAYSCALE, char32_t(c));
          add(grid_.lookup_glyph_color(key), renderer::ATLAS_COLOR, char32_t(c));
        }
      }
    }
    for (uint32_t c = 0x2500; c < 0x2600; ++c) {
      add(grid_.lookup_glyph({renderer::kSpriteKey, c, uint16_t(ch_)}), renderer::ATLAS_GRAYSCALE, char32_t(c));
    }
    for (uint32_t t = 1; t < 8; ++t) {
      for (uint32_t k = 0; k < 6; ++k) {
        const auto slot =
            grid_.lookup_glyph({renderer::kDecorationKey + k, cw_, uint16_t(t << 12 | std::min<uint32_t>(ch_, 4095))});
        if (slot) decorations_.insert(std::tuple{renderer::ATLAS_GRAYSCALE, uint32_t(slot->x), uint32_t(slot->y)});
      }
    }
  }

  renderer::Bl& bl_;
  renderer::GridRenderer& grid_;
  uint32_t ch_ = 1, cw_ = 1;
  uint16_t size_q_ = 0;
  std::map<std::tuple<uint8_t, uint32_t, uint32_t>, char32_t> chars_;
  std::set<std::tuple<uint8_t, uint32_t, uint32_t>> decorations_;
};

}  // namespace kel::testing
