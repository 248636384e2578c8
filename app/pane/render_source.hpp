// What the software renderer reads from a frame's snapshot. The live implementation reads the
// core's render state; tests and benchmarks use a plain grid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanel {

struct SnapshotColor {
  static constexpr uint8_t kDefault = 3;  // nothing resolved: the renderer uses the theme's colour
  uint8_t kind = kDefault;
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

// SnapshotCell::width: the columns of a character as the terminal laid it out.
enum : uint8_t {
  kCellNarrow = 0,
  kCellWide = 1,    // the first of a double-width character's cells
  kCellSpacer = 2,  // the second
  kCellLeadingSpacer = 3,  // a line's last cell, left for a wide character moved to the next line
};

struct SnapshotCell {
  uint32_t codepoint = 0x20;
  SnapshotColor fg;
  SnapshotColor bg;
  uint16_t style = 0;
  uint8_t width = kCellNarrow;
};

struct SnapshotSelection {
  bool active = false;
  uint16_t startRow = 0;
  uint16_t startCol = 0;
  uint16_t endRow = 0;
  uint16_t endCol = 0;
  bool block = false;
};

// Style bits of SnapshotCell::style.
enum : uint16_t {
  kStyleReverse = 0x0001,
  kStyleBold = 0x0002,
  kStyleItalic = 0x0004,
  kStyleDim = 0x0008,
  kStyleHidden = 0x0010,
  kStyleStrike = 0x0020,
  kStyleUnderline = 0x0040,
  kStyleDoubleUnderline = 0x0080,
  kStyleCurlyUnderline = 0x0100,
  kStyleDottedUnderline = 0x0200,
  kStyleDashedUnderline = 0x0400,
  kStyleAnyUnderline = 0x07C0,
  kStyleUnderlineColor = 0x4000,  // the cell's underline has a colour of its own
  kStyleMarks = 0x8000,  // the cell carries combining marks
};

// One inline image placement: destination in device pixels from the grid's origin, source as
// fractions of the image.
struct SnapshotPlacement {
  uint32_t id = 0;
  int32_t z = 0;
  float x = 0, y = 0, w = 0, h = 0;
  float srcX = 0, srcY = 0, srcW = 1, srcH = 1;
};

class RenderSource {
 public:
  virtual ~RenderSource() = default;
  virtual uint32_t columns() const = 0;
  virtual uint32_t lines() const = 0;
  virtual SnapshotCell cell(uint32_t row, uint32_t column) const = 0;
  // Row in bits 0-15, column in bits 16-31; the row does not include the display offset.
  virtual uint32_t cursor() const = 0;
  // 0 block, 1 underline, 2 beam, 3 hidden (also while the view is scrolled back).
  virtual uint8_t cursorShape() const { return 0; }
  // Up to `capacity` code points of the cell's cluster (base, then marks); the cluster's length, 0
  // for a cell without marks.
  virtual size_t cluster(uint32_t /*row*/, uint32_t /*column*/, uint32_t* /*out*/, size_t /*capacity*/) const {
    return 0;
  }
  // The colour of a kStyleUnderlineColor cell's underline; kind kDefault for the text's colour.
  virtual SnapshotColor underlineColor(uint32_t /*row*/, uint32_t /*column*/) const { return {}; }
  virtual uint32_t displayOffset() const = 0;
  virtual SnapshotSelection selection() const = 0;
  virtual size_t imageCount() const { return 0; }
  virtual bool imagePlacement(size_t, SnapshotPlacement&, float /*cellWidthPx*/, float /*cellHeightPx*/) const {
    return false;
  }
  virtual bool imageInfo(uint32_t, uint32_t& /*width*/, uint32_t& /*height*/, int64_t& /*stamp*/) const {
    return false;
  }
  // Bytes written, width x height x 4 RGBA; 0 when the image is gone.
  virtual size_t imagePixels(uint32_t, uint8_t*, size_t) const { return 0; }
};

}  // namespace orvanel
