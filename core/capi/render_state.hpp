// The per-pane snapshot of a terminal that the renderers read between frames. One update per
// display-link tick takes the terminal's lock once, copies what changed since the previous update
// and lets go; from then on the frame builder and the accessors read only the snapshot.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "capi/kel_render_state.h"
#include "vt/terminal_shared.hpp"
#include "capi/theme.hpp"
#include "renderer/snapshot_extras.hpp"
#include "vt/ansi/graphics.hpp"
#include "vt/config/colors/colors.hpp"
#include "vt/crosswords/color.hpp"
#include "vt/crosswords/extras.hpp"
#include "vt/crosswords/grid.hpp"
#include "vt/crosswords/row.hpp"
#include "vt/crosswords/style.hpp"

namespace kel {

// A cell colour in four bytes, the form the frame builder reads: byte 0 the kind; named colours
// carry their number little-endian in bytes 2 and 3, RGB colours their channels in bytes 1 to 3,
// palette colours their index in byte 1.
struct alignas(4) PackedColor {
  static constexpr uint8_t kNamed = 0;
  static constexpr uint8_t kRgb = 1;
  static constexpr uint8_t kIndexed = 2;
  static constexpr uint8_t kNone = 0xFF;

  std::array<uint8_t, 4> bytes{};

  static constexpr PackedColor none() { return PackedColor{{kNone, 0, 0, 0}}; }
  static constexpr PackedColor pack(AnsiColor c) {
    switch (c.kind) {
      case AnsiColor::Kind::Named:
        return PackedColor{{kNamed, 0, uint8_t(c.named & 0xFF), uint8_t(c.named >> 8)}};
      case AnsiColor::Kind::Spec: return PackedColor{{kRgb, c.rgb.r, c.rgb.g, c.rgb.b}};
      case AnsiColor::Kind::Indexed: return PackedColor{{kIndexed, c.index, 0, 0}};
    }
    return none();
  }

  constexpr uint8_t kind() const { return bytes[0]; }
  constexpr bool present() const { return bytes[0] != kNone; }
  // Nothing for "none" and for kinds no packer writes.
  constexpr std::optional<AnsiColor> unpack() const {
    switch (bytes[0]) {
      case kNamed: return AnsiColor::Named(NamedColor(uint16_t(bytes[2] | bytes[3] << 8)));
      case kRgb: return AnsiColor::Spec(ColorRgb{bytes[1], bytes[2], bytes[3]});
      case kIndexed: return AnsiColor::Indexed(bytes[1]);
      default: return std::nullopt;
    }
  }
  constexpr bool operator==(const PackedColor&) const = default;
};

// One cell's style as the renderers read it.
struct ResolvedStyle {
  PackedColor fg = PackedColor::pack(AnsiColor::Named(NamedColor::Foreground));
  PackedColor bg = PackedColor::pack(AnsiColor::Named(NamedColor::Background));
  PackedColor underline = PackedColor::none();
  uint16_t flags = 0;

  static constexpr ResolvedStyle from(const Style& s) {
    return ResolvedStyle{PackedColor::pack(s.fg), PackedColor::pack(s.bg),
                         s.underline_color ? PackedColor::pack(*s.underline_color) : PackedColor::none(), s.flags};
  }
  constexpr bool operator==(const ResolvedStyle&) const = default;
};

// What a cell accessor reports (the interface's cell record, field for field).
struct CellInfo {
  // Added to the style flags: the style has an underline colour / the cell has combining marks.
  static constexpr uint16_t kHasUnderlineColor = 0x4000;
  static constexpr uint16_t kHasCombining = 0x8000;

  uint32_t codepoint = U' ';
  KelColor fg{};
  KelColor bg{};
  uint16_t style_flags = 0;
  uint8_t width = 0;  // the Square's width class: 0 narrow, 1 wide, 2 spacer, 3 leading spacer
  constexpr bool operator==(const CellInfo&) const = default;
};

// The visible part of the selection in screen rows and columns (both ends included).
struct SnapshotSelection {
  static constexpr uint8_t kStream = 0;
  static constexpr uint8_t kBlock = 1;
  static constexpr uint8_t kNone = 2;

  uint16_t start_row = 0;
  uint16_t start_col = 0;
  uint16_t end_row = 0;
  uint16_t end_col = 0;
  uint8_t kind = kNone;
  constexpr bool operator==(const SnapshotSelection&) const = default;
};

// A selection's covered cells in grid lines (0 = top of the live screen, negative = history).
struct SelectionRange {
  Point start;
  Point end;
  bool block = false;
};

// The selection range clipped to a view `display_offset` lines back, `lines` x `columns` big.
SnapshotSelection clip_selection(const std::optional<SelectionRange>& range, size_t display_offset, size_t lines,
                                 size_t columns);

// Nanoseconds from `epoch` to `stored`, negative (and one further off, so 0 stays "at the epoch")
// for an image stored before the epoch.
int64_t image_stamp(std::chrono::steady_clock::time_point epoch, std::chrono::steady_clock::time_point stored);

// Writes a `width` x `height` image as RGBA into `dst`: stored RGBA (format 1) is copied, anything
// else is read as RGB and given alpha 255. Returns the bytes written, or 0 (writing nothing) when
// `dst` is too small, the stored data too short, or the size does not fit in memory at all.
size_t export_image_rgba(const uint8_t* data, size_t data_len, uint64_t width, uint64_t height, uint8_t format,
                         uint8_t* dst, size_t dst_len);

class RenderState {
 public:
  static constexpr uint8_t kCursorHidden = 3;

  // Reads the column count and the colour overrides; copies no rows until the first update.
  explicit RenderState(TerminalHandle terminal);

  // The snapshot: one lock, copies what changed, consumes the damage and the wakeup mark.
  void update();

  // ---- readers of the snapshot (no lock) ----
  uint16_t lines() const { return uint16_t(rows.size()); }
  uint16_t column_count() const { return uint16_t(columns); }
  bool row_dirty(size_t row) const { return row < rows.size() && rows[row].dirty; }
  void reset_dirty() {
    for (Row& r : rows) r.dirty = false;
  }
  // Column in the high 16 bits, row in the low 16 bits.
  uint32_t packed_cursor() const { return uint32_t(cursor_col & 0xFFFF) << 16 | uint32_t(cursor_row & 0xFFFF); }
  uint8_t visible_cursor_shape() const { return cursor_visible ? cursor_shape : kCursorHidden; }

  CellInfo cell(size_t row, size_t column) const;
  // Code points of the cell's cluster (base then combining marks); writes at most `capacity` of
  // them and returns the full count, 0 for a cell without combining marks.
  size_t cell_cluster(size_t row, size_t column, uint32_t* out, size_t capacity) const;
  KelColor cell_underline_color(size_t row, size_t column) const;
  // The override of the foreground (0), background (1) or cursor (2) colour, when one is set.
  std::optional<ColorRgb> dynamic_color(uint32_t index) const;

  // ---- kitty images: placements that touch the screen, ordered by z-index ----
  struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t stamp = 0;  // image_stamp() of the moment the image was stored
  };
  // A placed image, or a run of placeholder cells showing a virtual placement (z-index -1).
  struct KittyEntry {
    bool is_virtual = false;
    KittyPlacement placement;  // placed image
    VirtualPlacement virtual_placement;
    PlaceholderRun run;        // virtual run
    uint64_t screen_row = 0, screen_column = 0;
    uint64_t image_width = 0, image_height = 0;
    int32_t sort_key() const { return is_virtual ? -1 : placement.z_index; }
  };
  size_t kitty_count() const { return kitty.size(); }
  // Images cover the screen at most this many times over in a frame; the lowest beyond go.
  static constexpr uint64_t kMaxKittyScreens = 16;
  // The placement's rectangles for cells of the given pixel size; false when off screen.
  bool kitty_geometry(size_t index, float cell_width, float cell_height, kel_image_placement_s& out) const;
  // These read the terminal's image store, under its lock.
  std::optional<ImageInfo> kitty_image_info(uint32_t image_id) const;
  size_t kitty_image_rgba(uint32_t image_id, uint8_t* dst, size_t dst_len) const;

  // ---- the snapshot; the frame builder reads these directly ----
  std::vector<Row> rows;
  std::vector<std::vector<ResolvedStyle>> styles;
  std::vector<KittyEntry> kitty;
  std::chrono::steady_clock::time_point epoch;
  TerminalHandle terminal;
  SnapshotExtras extras;
  size_t columns = 0;
  size_t cursor_row = 0;
  size_t cursor_col = 0;
  size_t display_offset = 0;
  uint64_t top_line = 0;
  size_t history = 0;  // lines in the scrollback
  std::array<std::optional<ColorArray>, kColorCount> palette{};
  SnapshotSelection selection;
  bool cursor_visible = true;
  bool alt_screen = false;
  uint8_t cursor_shape = 0;

 private:
  enum class CopyKind { Full, Lines, RowFlags };

  CopyKind choose_copy(const Crosswords& term) const;
  void copy_row(const Crosswords& term, const Row& source, size_t index);
  // The records of a copied row's cells into `extras`, each id once per update.
  void copy_extras(const Grid& grid, const Row& row);
  // `whole`: every row is copied again, so no entry is kept (their storage is).
  void begin_extras_copy(bool whole);
  void end_extras_copy();
  void resolve_styles(const Grid& grid, const Row& row, std::vector<ResolvedStyle>& out) const;
  void copy_palette(const Crosswords& term);
  void snapshot_cursor(const Crosswords& term);
  void snapshot_selection(const Crosswords& term);
  void collect_kitty(const Crosswords& term);
  void drop_buried_kitty();
  void collect_placeholder_runs(const Graphics& graphics, size_t row);
  const ResolvedStyle* style_at(size_t row, size_t column) const;

  // The last colour resolved for the foreground and for the background: runs of one colour are
  // the rule, and each resolution reads the theme under its lock. Good for one theme and one
  // snapshot's overrides.
  struct ResolvedColor {
    PackedColor packed = PackedColor::none();
    uint64_t theme = 0;
    KelColor color{};
  };
  KelColor resolved(PackedColor packed, AnsiColor color, ResolvedColor& last) const;
  mutable ResolvedColor last_fg_, last_bg_;

  // Per extras id, the update that last copied it.
  std::vector<uint8_t> extras_copied_;
  uint8_t update_mark_ = 0;
};

// A render state behind its C handle, for the surface's kel_render_state_new; null for a null
// terminal.
kel_render_state_t* render_state_new(TerminalHandle terminal);

}  // namespace kel

struct kel_render_state_t {
  explicit kel_render_state_t(kel::TerminalHandle terminal) : state(std::move(terminal)) {}
  kel::RenderState state;
};
