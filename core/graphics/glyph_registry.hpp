// The custom glyphs programs register for private-use code points. Written on the PTY reader
// thread under the terminal's lock, read by the renderer and the font fallback from their own
// threads: a readers-writer lock guards the table, and readers get a shared handle to the payload
// so that a replacement or a clear never pulls bytes out from under them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kel {

// One registered glyph's data: a simple-glyph record, or a colour-glyph container (its glyph
// records by glyph id, the COLR table and the CPAL table). Immutable once stored.
struct GlyphPayload {
  enum class Format : uint8_t { glyf, colrv0, colrv1 };
  Format format = Format::glyf;
  std::string glyf;
  std::vector<std::string> glyphs;
  std::string colr;
  std::string cpal;  // may be empty
};
using StoredPayload = std::shared_ptr<const GlyphPayload>;

struct RegisteredGlyph {
  StoredPayload payload;
  uint64_t stamp = 0;       // order of first registration; eviction goes oldest first
  uint32_t generation = 0;  // changes with every replacement
  uint16_t upm = 0;
  uint16_t slot = 0;
  uint8_t width = 1;
};

// U+E000-U+F8FF and the two supplementary private-use planes (without their last two points).
constexpr bool in_glyph_namespace(uint32_t cp) {
  return (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) || (cp >= 0x100000 && cp <= 0x10FFFD);
}

class GlyphRegistry {
 public:
  // The slot table bounds the registry whatever programs send.
  static constexpr size_t kCapacity = 1024;

  struct RegisterResult {
    enum class Kind : uint8_t { Stored, StoredAfterEviction, Refused };
    Kind kind = Kind::Refused;
    uint32_t evicted = 0;  // StoredAfterEviction: the code point that made room
  };

  RegisterResult register_with_width(uint32_t cp, StoredPayload payload, uint16_t upm, uint8_t width);
  std::optional<RegisteredGlyph> get(uint32_t cp) const;
  bool contains(uint32_t cp) const;
  void clear_one(uint32_t cp);
  void clear_all();

  uint32_t generation() const;
  size_t size() const;

 private:
  struct Slot {
    uint32_t used = 0;
    uint32_t cp = 0;
  };
  mutable std::shared_mutex mutex_;
  std::array<Slot, kCapacity> slots_{};
  std::unordered_map<uint32_t, RegisteredGlyph> by_cp_;
  uint32_t generation_ = 0;
  uint64_t next_stamp_ = 0;
};

}  // namespace kel
