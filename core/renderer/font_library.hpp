// The set of fonts a renderer draws with: the four faces of the configured family (or the
// embedded ones), the platform's fallback cascade, symbol-map fonts, and fonts found on demand
// for characters nothing loaded covers. Ids are stable for the library's life; 0 is regular.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/text/font_handle.hpp"
#include "renderer/font_config.hpp"

namespace kel::renderer {

enum class FontStyle : uint8_t { Normal, Italic, Oblique };

// How a character is to show: as its default presentation says, or as a selector after it asked
// (a variation base widened to emoji, or kept narrow as text).
enum class Presentation : uint8_t { Default, Emoji, Text };

struct FontAttributes {
  FontStyle style = FontStyle::Normal;
  uint16_t weight = 400;
  uint16_t stretch = 100;
  Presentation presentation = Presentation::Default;
};

// The font id that sends a character to the custom-glyph registry.
inline constexpr uint32_t kCustomGlyphFontId = 0xFFFFFFFF;

struct FontData {
  text::FontHandle handle;  // at size 1.0
  std::optional<std::span<const uint8_t>> data;  // the embedded fonts' bytes
  std::optional<text::FontLocation> path;        // fonts found on disk: file and face index
  std::optional<std::string> postscript_name;
  std::optional<float> wght;
  uint64_t cache_key = 0;
  FontStyle style = FontStyle::Normal;
  uint16_t weight = 400;
  uint16_t stretch = 100;
  bool synthesize_bold = false;
  bool synthesize_italic = false;
  bool is_emoji = false;

  // A face found on disk, for `slot` as `face` configures it; on failure `error` says why.
  static std::optional<FontData> from_path(const text::FontLocation& location, Slot slot, const BrightloomFont& face,
                                           std::string* error = nullptr);
  // A font the platform found for a character: no file or bytes of its own are kept.
  static FontData from_platform_font(text::FontHandle font);
  static FontData from_static_slice_with_wght(std::span<const uint8_t> bytes, std::optional<float> wght);
};

struct FontAlias {
  uint32_t id = 0;
};
using FontEntry = std::variant<FontData, FontAlias>;

struct SymbolMap {
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
  uint32_t font_id = 0;
};

struct ResolvedFont {
  uint32_t font_id = 0;
  bool is_color = false;  // draw as a colour glyph
  friend bool operator==(const ResolvedFont&, const ResolvedFont&) = default;
};

// A custom-glyph registry as resolution asks it: whether a code point has a registered glyph.
using GlyphRegistryContains = std::function<bool(uint32_t)>;

struct FontLibraryData {
  std::optional<std::vector<SymbolMap>> symbol_maps;
  std::vector<FontEntry> fonts;  // the id is the index
  std::shared_ptr<const std::vector<text::FontFeature>> features =
      std::make_shared<const std::vector<text::FontFeature>>();
  std::unordered_map<std::string, uint32_t> postscript_names;
  std::map<uint32_t, GlyphRegistryContains> glyph_registries;
  bool hinting = true;
  // What the platform answered for a code point that no loaded font covers, so that asking
  // again costs a hash lookup: the fonts scanned before never change their coverage.
  std::unordered_map<uint32_t, ResolvedFont> platform_fallbacks;
  void remember_platform_fallback(uint32_t cp, ResolvedFont font);
  // The font that draws bold what a font of no bold weight draws (a fallback font found for the
  // regular face): by font id.
  std::unordered_map<uint32_t, uint32_t> bold_fonts;
  // The font emboldened, for the characters its family's bold face lacks: by font id.
  std::unordered_map<uint32_t, uint32_t> emboldened_fonts;

  std::vector<BrightloomFont> load(BrightloomFonts config);
  uint32_t insert(FontData font);
  std::optional<uint32_t> font_id_for_postscript_name(const std::string& name) const;
  // The font of an id, an alias followed once.
  const FontData* owned(uint32_t id) const;
  // The file of the first colour font, the one emoji are drawn from; none without one.
  std::optional<text::FontLocation> color_font_location() const;
};

// The face `face` configures for `slot`; none for the default family and when nothing fits.
std::optional<FontData> find_font(const BrightloomFont& face, Slot slot);

// Whether `font` draws every character of the cluster (one code point in resolution's use).
bool cluster_covered(std::span<const uint32_t> cluster, const FontData& font);

// `emoji`: the cluster shows as emoji, and a colour font that covers it comes first. `whole`: a
// font matches only when it draws every character of the cluster, and colour fonts do not.
std::optional<ResolvedFont> lookup_for_font_match(std::span<const uint32_t> cluster, const FontLibraryData& data,
                                                  bool italic, bool bold, bool emoji, bool whole = false);

// Libraries keep no process-wide font data; kept for the renderer's font-change path.
void clear_font_data_cache();

class FontLibrary {
 public:
  static std::pair<FontLibrary, std::optional<BrightloomErrors>> create(BrightloomFonts config);
  // A library of fonts loaded by hand.
  static FontLibrary with_data(FontLibraryData data);

  ResolvedFont resolve_font_for_char(uint32_t c, FontAttributes attributes,
                                     std::optional<uint32_t> registry_id = std::nullopt) const;
  // The first font, colour fonts left out, that draws every character of a letter's cluster
  // (marks a letter's own font lacks are drawn with it from one font): the loaded fonts in the
  // order above, then the platform's; none when no font has all of it.
  std::optional<ResolvedFont> resolve_font_for_cluster(std::span<const uint32_t> cluster, FontAttributes attributes) const;
  // The platform font of an id (an alias followed once), or none.
  text::FontHandle ct_font(uint32_t id) const;
  std::optional<uint32_t> font_id_for_postscript_name(const std::string& name) const;

  // Runs `f` on the data under the read lock.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(state_->lock);
    return f(static_cast<const FontLibraryData&>(state_->data));
  }
  // Adds a custom-glyph registry under an id (none is added by the library itself).
  void add_glyph_registry(uint32_t id, GlyphRegistryContains contains);

 private:
  // `font`, which draws c, as bold: itself when it is bold or colour, else its family's bold face
  // when that has c, else the font emboldened.
  ResolvedFont bold_of(ResolvedFont font, uint32_t c) const;
  // The first font that covers c in the order resolution asks them.
  ResolvedFont resolve_by_coverage(uint32_t c, FontAttributes attributes, std::optional<uint32_t> registry_id) const;
  // The id of a font the platform found, registered under its PostScript name when new.
  ResolvedFont adopt_platform_font(text::FontHandle fallback, uint32_t c) const;

  struct State {
    mutable std::shared_mutex lock;
    FontLibraryData data;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kel::renderer
