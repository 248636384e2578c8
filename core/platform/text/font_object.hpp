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
