// The records of a decoded inline image, shared by the terminal core and the renderer.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kel {

// A kitty image id (below 2^32), a sixel/iTerm2 image number, or an atlas key (number + 2^32).
using GraphicId = uint64_t;
inline constexpr uint64_t kAtlasKeyOffset = uint64_t(1) << 32;

enum class ColorType : uint8_t { Rgb = 0, Rgba = 1 };

// A reading of the monotonic clock, the one the render state measures stamps against.
struct Instant {
  uint64_t secs = 0;
  uint32_t nanos = 0;
  constexpr auto operator<=>(const Instant&) const = default;
  constexpr Instant plus_one_ns() const {
    return nanos >= 999'999'999u ? Instant{secs + 1, 0} : Instant{secs, nanos + 1};
  }
  constexpr int64_t total_nanos() const { return int64_t(secs) * 1'000'000'000 + int64_t(nanos); }
  static Instant now();
};

struct ResizeParameter {
  enum class Tag : uint32_t { Auto = 0, Cells = 1, Pixels = 2, Percent = 3 };
  Tag tag = Tag::Auto;
  uint32_t n = 0;
  constexpr bool operator==(const ResizeParameter&) const = default;
};

struct ResizeCommand {
  ResizeParameter width;
  ResizeParameter height;
  bool preserve_aspect_ratio = false;
  constexpr bool operator==(const ResizeCommand&) const = default;
};

// Pixel bytes are immutable once decoded and shared between the store and the queues that hand
// an image on, so a queued upload costs no copy.
using PixelBuffer = std::shared_ptr<const std::vector<uint8_t>>;

struct GraphicData {
  GraphicId id = 0;
  size_t width = 0;
  size_t height = 0;
  ColorType color_type = ColorType::Rgba;
  PixelBuffer pixels;
  bool is_opaque = false;
  Instant transmit_time;
  std::optional<ResizeCommand> resize;
  std::optional<size_t> display_width;
  std::optional<size_t> display_height;

  size_t byte_count() const { return pixels ? pixels->size() : 0; }
  const uint8_t* data() const { return pixels ? pixels->data() : nullptr; }

  // An 8-bit RGBA image taken over without a copy (is_opaque false, no resize).
  static GraphicData from_rgba(GraphicId id, size_t width, size_t height, std::vector<uint8_t> rgba);
  // The display size in pixels for the requested resize; see the rules in graphic_data.cpp.
  std::pair<size_t, size_t> compute_display_dimensions(size_t cell_width, size_t cell_height,
                                                       size_t available_width, size_t available_height) const;
};

}  // namespace kel
