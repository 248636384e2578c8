// A platform font: one face of a font file (or of bytes in the program), kept at size 1.0, with
// an optional `wght` variation and OpenType features. Sized operations (font_services.hpp) take
// the pixel size and scale; nothing here holds a size.
//
// The face index is fontconfig's: the low 16 bits pick the face of a collection, the high bits
// a named instance plus one, so a handle opens exactly the face fontconfig matched.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kel::text {

struct FontObject;

// An OpenType feature setting: a big-endian four-byte tag and its value.
struct FontFeature {
  uint32_t tag = 0;
  uint16_t value = 0;
  friend bool operator==(const FontFeature&, const FontFeature&) = default;
};

// Where a face lives on disk.
struct FontLocation {
  std::string path;
  uint32_t index = 0;
  friend bool operator==(const FontLocation&, const FontLocation&) = default;
};

// Symbolic trait bits, as the font library reads them.
inline constexpr uint32_t kTraitItalic = 1u << 0;
inline constexpr uint32_t kTraitBold = 1u << 1;
inline constexpr uint32_t kTraitMonospace = 1u << 10;
inline constexpr uint32_t kTraitColorGlyphs = 1u << 13;

inline constexpr uint32_t tag_of(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

// Shared and immutable: copies share one font object; any thread may use it.
class FontHandle {
 public:
  FontHandle() = default;
  explicit FontHandle(std::shared_ptr<const FontObject> object) : object_(std::move(object)) {}

  // The face `index` of the file; none when the file is missing, unreadable or no font.
  static FontHandle from_path(const std::string& path, uint32_t index = 0);
  // A face of bytes that outlive every handle made of them (the embedded fonts); not copied.
  static FontHandle from_static_bytes(std::span<const uint8_t> bytes, uint32_t index = 0);

  // The handle with these features set; the same handle when none has a valid tag.
  FontHandle with_features(std::span<const FontFeature> features) const;
  // The handle at this value of the `wght` axis; none when the face has no such axis.
  FontHandle with_wght_variation(float wght) const;

  explicit operator bool() const { return object_ != nullptr; }
  const FontObject& object() const { return *object_; }
  bool same_object(const FontHandle& other) const { return object_ == other.object_; }

  uint32_t symbolic_traits() const;
  std::string postscript_name() const;
  std::string family_name() const;
  uint32_t glyph_count() const;
  uint32_t units_per_em() const;
  std::optional<float> wght() const;
  std::span<const FontFeature> features() const;
  // The raw bytes of a table, empty when the face has none.
  std::span<const uint8_t> table(uint32_t tag) const;
  bool has_table(uint32_t tag) const { return !table(tag).empty(); }
  // The nominal glyph of a code point, 0 when the face maps none.
  uint16_t glyph_for_char(uint32_t cp) const;
  // The bytes of the whole file and the face's index in it.
  std::span<const uint8_t> file_bytes() const;
  uint32_t face_index() const;

 private:
  std::shared_ptr<const FontObject> object_;
};

}  // namespace kel::text
