// A plain grid standing in for the core's render state in renderer tests and benchmarks.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pane/render_source.hpp"

namespace orvanel::testing {

class FakeSource final : public RenderSource {
 public:
  FakeSource(uint32_t cols, uint32_t lines) : cols_(cols), lines_(lines), cells_(size_t(cols) * lines) {}
  uint32_t columns() const override { return cols_; }
  uint32_t lines() const override { return lines_; }
  SnapshotCell cell(uint32_t row, uint32_t column) const override {
    if (row >= lines_ || column >= cols_) return {};
    return cells_[size_t(row) * cols_ + column];
  }
  uint32_t cursor() const override { return cursorRow | (cursorCol << 16); }
  uint8_t cursorShape() const override { return shape; }
  size_t cluster(uint32_t row, uint32_t column, uint32_t* out, size_t capacity) const override {
    const auto it = clusters.find({row, column});
    if (it == clusters.end()) return 0;
    std::copy_n(it->second.begin(), std::min(capacity, it->second.size()), out);
    return it->second.size();
  }
  SnapshotColor underlineColor(uint32_t row, uint32_t column) const override {
    const auto it = underlineColors.find({row, column});
    return it == underlineColors.end() ? SnapshotColor{} : it->second;
  }
  uint32_t displayOffset() const override { return offset; }
  SnapshotSelection selection() const override { return sel; }

  SnapshotCell& at(uint32_t row, uint32_t column) { return cells_[size_t(row) * cols_ + column]; }
  void write(uint32_t row, uint32_t column, const char* text, SnapshotCell style = {}) {
    for (; *text && column < cols_; ++text, ++column) {
      style.codepoint = static_cast<unsigned char>(*text);
      at(row, column) = style;
    }
  }
  static SnapshotColor rgb(uint8_t r, uint8_t g, uint8_t b) { return SnapshotColor{2, r, g, b}; }

  uint32_t cursorRow = 0;
  uint32_t cursorCol = 0;
  uint8_t shape = 0;
  // Base and marks of the cells that carry marks (their style also needs kStyleMarks).
  std::map<std::pair<uint32_t, uint32_t>, std::u32string> clusters;
  // Own underline colours of the cells that have one (their style also needs kStyleUnderlineColor).
  std::map<std::pair<uint32_t, uint32_t>, SnapshotColor> underlineColors;
  uint32_t offset = 0;
  SnapshotSelection sel;

 private:
  uint32_t cols_;
  uint32_t lines_;
  std::vector<SnapshotCell> cells_;
};

}  // namespace orvanel::testing
