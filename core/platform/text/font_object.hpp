// Inside of a FontHandle, for the platform layer's own sources only.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <hb-ot.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/font_handle.hpp"

namespace kel::text {

// The bytes of a font file, mapped or borrowed, shared by every face made of them.
struct FontBytes {
  hb_blob_t* blob = nullptr;
  std::span<const uint8_t> bytes;
  ~FontBytes() { hb_blob_destroy(blob); }
};

// Shaping runs at this many units per em unit, so that positions keep a 1/16-unit fraction
// (variable fonts) before they are scaled to the pixel size.
inline constexpr int kShapeSubunits = 16;

// One glyph as shaping gives it, in shaping units (upem * kShapeSubunits), whatever the size.
struct UnitGlyph {
  uint32_t glyph = 0;
  uint32_t cluster = 0;
  int32_t x_advance = 0;
  int32_t x_offset = 0;
  int32_t y_offset = 0;
};
using UnitRun = std::shared_ptr<const std::vector<UnitGlyph>>;

// The shaping of texts met lately: a terminal draws the same lines frame after frame, and a font
// with contextual alternates costs tens of microseconds a line. Two generations: a text found in
// the older one moves to the newer, and the older is dropped when the newer fills.
class ShapeCache {
 public:
  static constexpr size_t kGeneration = 256;

  UnitRun find(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = current_.find(key); it != current_.end()) return it->second;
    auto it = previous_.find(key);
    if (it == previous_.end()) return nullptr;
    UnitRun run = it->second;
    add(std::string(key), run);
    return run;
  }
  void insert(std::string key, UnitRun run) {
    std::lock_guard lock(mutex_);
    add(std::move(key), std::move(run));
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, UnitRun, Hash, std::equal_to<>>;

  void add(std::string key, UnitRun run) {
    if (current_.size() >= kGeneration) {
      previous_ = std::move(current_);
      current_ = Map();
    }
    current_.insert_or_assign(std::move(key), std::move(run));
  }

  std::mutex mutex_;
  Map current_;
  Map previous_;
};

struct FontObject {
  std::shared_ptr<FontBytes> bytes;
  uint32_t index = 0;
  hb_face_t* face = nullptr;
  // Thread-safe for shaping and glyph queries; scale upem * kShapeSubunits.
  hb_font_t* font = nullptr;
  std::optional<float> wght;
  std::vector<FontFeature> features;
  std::vector<hb_feature_t> hb_features;
  uint32_t upem = 1000;
  // Filled by shaping; each object has its own, as its features and variation shape differently.
  mutable ShapeCache shapes;

  FontObject() = default;
  FontObject(const FontObject&) = delete;
  FontObject& operator=(const FontObject&) = delete;
  ~FontObject();

  // The FreeType face, made on first use with the same variation; only under freetype_lock().
  FT_Face freetype_face() const;
  float scale_to_px(float size) const { return size / float(upem * kShapeSubunits); }

 private:
  mutable FT_Face ft_ = nullptr;
};

// FreeType objects are not thread-safe: every use of a library or face holds this lock.
std::unique_lock<std::mutex> freetype_lock();
FT_Library freetype_library();

}  // namespace kel::text
