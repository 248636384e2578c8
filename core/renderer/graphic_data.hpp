// Images the host uploads to a renderer, and the requests to draw them.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kel::renderer {

using GraphicId = uint64_t;

// One request to draw an uploaded image.
struct GraphicOverlay {
  float source_rect[4] = {0, 0, 1, 1};  // left, top, right, bottom as fractions of the image
  GraphicId id = 0;
  float x = 0, y = 0, width = 0, height = 0;  // frame pixels, origin top left
  int32_t z_index = 0;
};

// Image pixels: only RGBA is ever made (rows top to bottom, straight alpha).
struct Data {
  enum Kind : uint8_t { Path = 0, Encoded = 1, Rgba = 2 };
  Kind kind = Rgba;
  uint32_t width = 0;
  uint32_t height = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // shared and immutable
};

// The data and its content id (XXH64 over kind, size and pixels).
struct Handle {
  Data data;
  uint64_t id = 0;
  static Handle from_data(Data data);
};

// A monotonic time.
struct UploadTime {
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;
  friend bool operator==(const UploadTime&, const UploadTime&) = default;
  static UploadTime now();
};

struct GraphicDataEntry {
  Handle handle;
  UploadTime uploaded_at;
  float width = 0, height = 0;  // display size in pixels
};

struct GraphicIdHash {
  size_t operator()(GraphicId id) const { return size_t((id * 0x9E3779B97F4A7C15ull) >> 7); }
};
using UploadedImages = std::unordered_map<GraphicId, GraphicDataEntry, GraphicIdHash>;

// Placements by key; the renderer interface uses key 0.
using Placements = std::unordered_map<size_t, std::vector<GraphicOverlay>>;

// The image layer a z-index draws in: 0 under the cell backgrounds, 1 between backgrounds and
// glyphs, 2 over the glyphs.
inline constexpr int32_t kBelowBackgroundsZ = -1073741824;
constexpr uint8_t image_layer(int32_t z) { return z < kBelowBackgroundsZ ? 0 : z < 0 ? 1 : 2; }

}  // namespace kel::renderer
