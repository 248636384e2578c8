/*
 * Holds the loaded fonts and picks one for a character or a cluster. load fills the list in a
 * fixed order: ids 0 to 3 are the regular, italic, bold and bold italic faces, followed by the
 * platform's cascade and the symbol-map fonts; later finds are appended. A single character goes
 * through resolve_by_coverage, and bold_of may then swap in a heavier font. Platform searches
 * during lookups run with no lock held, so code that adds their result looks again under the
 * exclusive lock first.
 */
#include "renderer/font_library.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <mutex>

#include "platform/text/font_services.hpp"
#include "renderer/font_embedded.hpp"
#include "support/log.hpp"
#include "unicode/emoji.hpp"

namespace kel::renderer {

namespace {

// Text can name any of the 1.1 million code points; past this many remembered answers the
// platform is asked again for new ones.
constexpr size_t kMaxPlatformFallbacks = 65536;

std::atomic<uint64_t> g_next_cache_key{1};
// Keys start at 1, so 0 is not handed out at the start. Relaxed order is enough because the keys
// only have to differ, not order other memory.
uint64_t next_cache_key() { return g_next_cache_key.fetch_add(1, std::memory_order_relaxed); }

// Default_Ignorable_Code_Point of Unicode 17.0 (DerivedCoreProperties.txt), merged ranges.
constexpr std::pair<uint32_t, uint32_t> kDefaultIgnorable[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}};

// The ranges include both ends: the joiner U+200D lies in 200B to 200F and gives false.
bool contributes_to_shaping(uint32_t cp) {
  for (auto [lo, hi] : kDefaultIgnorable)
    if (cp >= lo && cp <= hi) return false;
  return true;
}

std::string debug_form(const std::optional<std::string>& s) { return s ? fmt::format("Some(\"{}\")", *s) : "None"; }

// The usWidthClass of OS/2 as a percentage of the normal width.
uint16_t stretch_of_width_class(uint16_t width_class) {
  static constexpr uint16_t kPercent[] = {50, 62, 75, 87, 100, 112, 125, 150, 200};
  // Class 5 gives 100, and so does a value outside 1 to 9, which would otherwise index past the
  // table.
  return width_class >= 1 && width_class <= 9 ? kPercent[width_class - 1] : 100;
}

bool slanted(const FontData& f) { return f.style != FontStyle::Normal; }

// An upright cell passes over a slanted fallback first (fallbacks are found for italic cells
// too); the pane's own faces draw as configured.
bool accepts_style(const FontData& f, uint32_t id, bool italic, bool bold) {
  // Ids below 4 are the configured faces, which pass as upright even when slanted. A synthesized
  // slant or weight counts as the real thing.
  return (italic ? slanted(f) || f.synthesize_italic : !slanted(f) || id < 4) &&
         (!bold || f.weight >= 700 || f.synthesize_bold);
}

}  // namespace

// Opens a font file for a slot. Returns none, with a message in `error` if the caller passed one,
// when the platform refuses the file.
std::optional<FontData> FontData::from_path(const text::FontLocation& location, Slot slot, const BrightloomFont& face,
                                            std::string* error) {
  text::FontHandle handle = text::FontHandle::from_path(location.path, location.index);
  if (!handle) {
    if (error) *error = fmt::format("CoreText refused {}", location.path);
    return std::nullopt;
  }
  FontData font;
  if (face.weight) {
    if (text::FontHandle varied = handle.with_wght_variation(float(*face.weight))) handle = varied;
    font.wght = float(*face.weight);
  }
  // Read after the variation is applied, so the traits are those of the handle that will draw.
  uint32_t traits = handle.symbolic_traits();
  bool italic = traits & text::kTraitItalic, bold = traits & text::kTraitBold;
  // A configured weight wins over the bold trait; without one, the trait decides between 700 and
  // 400.
  font.weight = face.weight ? *face.weight : bold ? 700 : 400;
  font.style = italic ? FontStyle::Italic : FontStyle::Normal;
  font.is_emoji = traits & text::kTraitColorGlyphs;
  // Synthesis only makes up for what the slot asks and the face lacks. A named style is taken as
  // it is, and a configured weight rules out emboldening: a bold slot with weight 500 stays at
  // 500.
  if (!face.style) {
    font.synthesize_bold = slot_bold(slot) && !face.weight && !bold;
    font.synthesize_italic = slot_italic(slot) && !italic;
  }
  font.postscript_name = handle.postscript_name();
  font.path = location;
  font.handle = std::move(handle);
  font.cache_key = next_cache_key();
  return font;
}

// Neither path nor data is set, which keeps the font out of cluster_covered; such a font is
// reached again through the remembered fallbacks or its PostScript name.
FontData FontData::from_platform_font(text::FontHandle handle) {
  FontData font;
  uint32_t traits = handle.symbolic_traits();
  font.weight = traits & text::kTraitBold ? 700 : 400;
  font.style = traits & text::kTraitItalic ? FontStyle::Italic : FontStyle::Normal;
  font.is_emoji = traits & text::kTraitColorGlyphs;
  font.postscript_name = handle.postscript_name();
  font.handle = std::move(handle);
  font.cache_key = next_cache_key();
  return font;
}

// `bytes` must outlive the font, because data keeps a view of them and not a copy.
FontData FontData::from_static_slice_with_wght(std::span<const uint8_t> bytes, std::optional<float> wght) {
  FontData font;
  text::FontHandle handle = text::FontHandle::from_static_bytes(bytes, 0);
  auto os2 = handle.table(text::tag_of("OS/2"));
  // The last field read, the selection flags, ends at byte 63, so a shorter table leaves weight,
  // stretch and style at their defaults.
  if (os2.size() >= 64) {
    font.weight = uint16_t(os2[4] << 8 | os2[5]);
    font.stretch = stretch_of_width_class(uint16_t(os2[6] << 8 | os2[7]));
    uint16_t selection = uint16_t(os2[62] << 8 | os2[63]);
    // The oblique bit is tested first, so a face with both bits set counts as oblique.
    font.style = selection & 0x200 ? FontStyle::Oblique : selection & 0x1 ? FontStyle::Italic : FontStyle::Normal;
  }
  // The requested axis value replaces the weight stored in the table, which describes the file's
  // default instance.
  if (wght) font.weight = uint16_t(std::clamp(std::round(*wght), 0.0f, 65535.0f));
  font.is_emoji = handle.has_table(text::tag_of("COLR")) || handle.has_table(text::tag_of("CBDT")) ||
                  handle.has_table(text::tag_of("CBLC")) || handle.has_table(text::tag_of("sbix"));
  font.postscript_name = parse_postscript_name(bytes, 0);
  if (wght) {
    if (text::FontHandle varied = handle.with_wght_variation(*wght)) handle = varied;
    font.wght = wght;
  }
  font.handle = std::move(handle);
  font.data = bytes;
  font.cache_key = next_cache_key();
  return font;
}

// Returns none for the embedded family without searching, so a caller must check is_default_family
// itself to tell that case from a font that wasn't found.
std::optional<FontData> find_font(const BrightloomFont& face, Slot slot) {
  if (BrightloomFont::is_default_family(face.family)) return std::nullopt;
  const bool bold = slot_bold(slot), italic = slot_italic(slot);
  log::info("Font search (CoreText): family='{}' bold={} italic={} style={}", face.family, bold, italic,
            debug_form(face.style));
  auto location = text::find_font_path(face.family, bold, italic, face.style);
  if (!location) {
    log::warn("CoreText found no match for family='{}'", face.family);
    return std::nullopt;
  }
  std::string error;
  auto font = FontData::from_path(*location, slot, face, &error);
  if (!font) {
    log::warn("Failed to open font '{}' via CoreText: {}", face.family, error);
    return std::nullopt;
  }
  log::info("Font '{}' matched via CoreText at {}", face.family, location->path);
  return font;
}

bool cluster_covered(std::span<const uint32_t> cluster, const FontData& font) {
  // A font found by the platform keeps neither file nor bytes and is not tested here.
  if ((!font.path && !font.data) || !font.handle) return false;
  // An empty cluster counts as covered by any font that gets past the test above.
  if (cluster.empty()) return true;
  // Of a longer cluster, a font covers what it maps any of; a character that is not drawn
  // (a joiner, a selector) counts only when it stands alone.
  size_t mapped = 0;
  for (uint32_t cp : cluster) {
    if (!contributes_to_shaping(cp)) {
      // Adds 1 only for a lone character. A longer cluster made up entirely of undrawn characters
      // therefore ends at 0 and is not covered.
      mapped += cluster.size() == 1;
      continue;
    }
    mapped += font.handle.glyph_for_char(cp) != 0;
  }
  return mapped > 0;
}

// Follows one alias step only; an unknown id, or an alias that leads to another alias, gives null.
// The pointer refers into the list, so callers use it while they hold the lock.
const FontData* FontLibraryData::owned(uint32_t id) const {
  if (id >= fonts.size()) return nullptr;
  const FontEntry* entry = &fonts[id];
  if (auto* alias = std::get_if<FontAlias>(entry)) {
    if (alias->id >= fonts.size()) return nullptr;
    entry = &fonts[alias->id];
  }
  return std::get_if<FontData>(entry);
}

std::optional<text::FontLocation> FontLibraryData::color_font_location() const {
  for (const FontEntry& entry : fonts) {
    const FontData* f = std::get_if<FontData>(&entry);
    // A colour font the platform handed over as a bare handle has no path and is passed over.
    if (f && f->is_emoji && f->path) return f->path;
  }
  return std::nullopt;
}

namespace {

// Stricter than cluster_covered: each drawn character must have a glyph, while joiners and
// selectors are ignored. For "e" with U+0301, a font with only the "e" fails here but passes
// there.
bool draws_all(std::span<const uint32_t> cluster, const text::FontHandle& font) {
  return font && std::all_of(cluster.begin(), cluster.end(),
                             [&](uint32_t cp) { return !contributes_to_shaping(cp) || font.glyph_for_char(cp) != 0; });
}

bool covers(std::span<const uint32_t> cluster, const FontData& font, bool whole) {
  return whole ? !font.is_emoji && draws_all(cluster, font.handle) : cluster_covered(cluster, font);
}

}  // namespace

// Tries colour fonts if asked, then the configured face of the style, then the whole list in id
// order. With `whole` set, the last two steps need a font that isn't colour and has each drawn
// character.
std::optional<ResolvedFont> lookup_for_font_match(std::span<const uint32_t> cluster, const FontLibraryData& data,
                                                  bool italic, bool bold, bool emoji, bool whole) {
  // A character that shows as emoji is drawn from a colour font when one covers it, ahead of text
  // fonts earlier in the cascade that carry a plain outline of it.
  if (emoji) {
    for (uint32_t id = 0; id < data.fonts.size(); ++id) {
      const FontData* f = std::get_if<FontData>(&data.fonts[id]);
      if (f && f->is_emoji && cluster_covered(cluster, *f)) return ResolvedFont{id, true};
    }
  }
  if (italic || bold) {
    // These are list positions as load fills them, 1 for italic and 2 for bold, which is the
    // reverse of the Slot values.
    uint32_t preferred = italic && bold ? 3 : italic ? 1 : 2;
    if (preferred < data.fonts.size()) {
      uint32_t id = preferred;
      // The alias is resolved here so that the caller gets the id of a real font: a missing italic
      // yields id 0.
      if (auto* alias = std::get_if<FontAlias>(&data.fonts[preferred])) id = alias->id;
      if (const FontData* f = data.owned(id); f && covers(cluster, *f, whole)) return ResolvedFont{id, f->is_emoji};
    }
  }
  // The first pass keeps to fonts that suit the style; the second takes any font that covers the
  // text, since a wrong slant is better than a missing glyph. Aliases are skipped because their
  // target is in the list itself.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t id = 0; id < data.fonts.size(); ++id) {
      const FontData* f = std::get_if<FontData>(&data.fonts[id]);
      if (!f) continue;
      if (pass == 0 && !accepts_style(*f, id, italic, bold)) continue;
      if (covers(cluster, *f, whole)) return ResolvedFont{id, f->is_emoji};
    }
  }
  return std::nullopt;
}

uint32_t FontLibraryData::insert(FontData font) {
  uint32_t id = uint32_t(fonts.size());
  // The first font to bring a name keeps it. The embedded bold shares its bytes and name with the
  // embedded regular, so with the default configuration that name leads to id 0.
  if (font.postscript_name) postscript_names.try_emplace(*font.postscript_name, id);
  fonts.emplace_back(std::move(font));
  return id;
}

std::optional<uint32_t> FontLibraryData::font_id_for_postscript_name(const std::string& name) const {
  auto it = postscript_names.find(name);
  if (it == postscript_names.end()) return std::nullopt;
  return it->second;
}

// Takes the configuration by value because the family override rewrites it. Returns the faces to
// report as not found; a missing italic, bold or bold italic is only logged.
std::vector<BrightloomFont> FontLibraryData::load(BrightloomFonts config) {
  std::vector<BrightloomFont> missing;
  hinting = config.hinting;
  features = std::make_shared<const std::vector<text::FontFeature>>(
      config.features ? parse_font_features(*config.features) : std::vector<text::FontFeature>{});
  if (config.family_override) {
    for (BrightloomFont* face : {&config.regular, &config.bold, &config.italic, &config.bold_italic})
      face->family = *config.family_override;
  }
  // Has to come before the first find_font, so that the fonts in these directories can be found by
  // family name.
  if (config.extra_font_dirs)
    for (const std::string& dir : *config.extra_font_dirs) text::register_fonts_in_dir(dir);

  // Both branches insert exactly one font, which makes the regular face id 0 whether or not the
  // search succeeds.
  if (auto regular = find_font(config.regular, Slot::Regular)) {
    insert(std::move(*regular));
  } else {
    if (!BrightloomFont::is_default_family(config.regular.family)) missing.push_back(config.regular);
    insert(FontData::from_static_slice_with_wght(embedded_upright_font(), std::nullopt));
  }

  const std::pair<const BrightloomFont*, Slot> others[] = {
      {&config.italic, Slot::Italic}, {&config.bold, Slot::Bold}, {&config.bold_italic, Slot::BoldItalic}};
  // Each branch adds one entry, an alias included, so the ids stay 1, 2 and 3 in this order;
  // lookup_for_font_match and the tests against 4 depend on it.
  for (auto [face, slot] : others) {
    if (auto found = find_font(*face, slot)) {
      insert(std::move(*found));
    } else if (BrightloomFont::is_default_family(face->family)) {
      auto bytes = slot_italic(slot) ? embedded_italic_font() : embedded_upright_font();
      insert(FontData::from_static_slice_with_wght(bytes, slot_bold(slot) ? std::optional<float>(700) : std::nullopt));
    } else {
      log::warn("Font family '{}' has no {} variant; falling back to regular", face->family, slot_name(slot));
      fonts.emplace_back(FontAlias{0});
    }
  }

  // The platform's fallbacks for the regular face, from a fresh font of its file or bytes.
  const FontData* regular = owned(0);
  text::FontHandle base;
  if (regular && regular->path)
    base = text::FontHandle::from_path(regular->path->path, regular->path->index);
  else if (regular && regular->data)
    base = text::FontHandle::from_static_bytes(*regular->data, 0);
  if (base) {
    // An empty face asks for no weight or style, so together with the regular slot the cascade
    // fonts get no variation and no synthesis.
    const BrightloomFont cascade_face;
    for (const text::FontLocation& location : text::default_cascade_list(base))
      if (auto font = FontData::from_path(location, Slot::Regular, cascade_face)) insert(std::move(*font));
  }

  if (config.symbol_map) {
    std::vector<SymbolMap> maps;
    for (const SymbolMapEntry& entry : *config.symbol_map) {
      BrightloomFont face{entry.family, std::nullopt, std::nullopt};
      auto font = find_font(face, Slot::Regular);
      if (!font) {
        missing.push_back(face);
        continue;
      }
      // The end is exclusive: E0A0 to E0A4 maps E0A0 through E0A3. A range that fails to parse
      // drops the entry before its font is inserted.
      auto start = parse_unicode(entry.start), end = parse_unicode(entry.end);
      if (!start || !end) {
        log::warn("symbol-map: Failed to parse start and end values");
        continue;
      }
      maps.push_back({*start, *end, insert(std::move(*font))});
    }
    symbol_maps = std::move(maps);
  }
  // Only the report is emptied; the fonts chosen above stay as they are.
  if (config.suppress_not_found) missing.clear();
  return missing;
}

void FontLibraryData::remember_platform_fallback(uint32_t cp, ResolvedFont font) {
  if (platform_fallbacks.size() >= kMaxPlatformFallbacks) {
    // The flag is shared by all libraries in the process, and exchange lets just one thread log
    // the warning.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
      log::warn("Font fallback memory full at {} code points; further ones are looked up each time",
                kMaxPlatformFallbacks);
    return;
  }
  // An answer already stored for the code point is kept if two threads searched for it at once.
  platform_fallbacks.try_emplace(cp, font);
}

void clear_font_data_cache() {}

FontLibrary FontLibrary::with_data(FontLibraryData data) {
  FontLibrary library;
  library.state_->data = std::move(data);
  return library;
}

// The library can be used even when errors come back, since load puts some font in each of the
// four slots.
std::pair<FontLibrary, std::optional<BrightloomErrors>> FontLibrary::create(BrightloomFonts config) {
  FontLibrary library;
  std::vector<BrightloomFont> missing = library.state_->data.load(std::move(config));
  std::optional<BrightloomErrors> errors;
  if (!missing.empty()) errors = BrightloomErrors{std::move(missing)};
  return {std::move(library), std::move(errors)};
}

// Returns the handle by value, so the caller can go on using it after the lock is released. An
// unknown id gives an empty handle.
text::FontHandle FontLibrary::ct_font(uint32_t id) const {
  std::shared_lock lock(state_->lock);
  const FontData* font = state_->data.owned(id);
  return font ? font->handle : text::FontHandle();
}

std::optional<uint32_t> FontLibrary::font_id_for_postscript_name(const std::string& name) const {
  std::shared_lock lock(state_->lock);
  return state_->data.font_id_for_postscript_name(name);
}

// A second call with the same id replaces the first predicate. It is later run under the shared
// lock, so it must not call back into this library.
void FontLibrary::add_glyph_registry(uint32_t id, GlyphRegistryContains contains) {
  std::unique_lock lock(state_->lock);
  state_->data.glyph_registries[id] = std::move(contains);
}

ResolvedFont FontLibrary::resolve_font_for_char(uint32_t c, FontAttributes attributes,
                                                std::optional<uint32_t> registry_id) const {
  const ResolvedFont font = resolve_by_coverage(c, attributes, registry_id);
  // Icons keep their one weight, as the symbol maps' fonts do.
  const bool icon = (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
  // Only a weight of exactly 700 counts as bold. Private-use characters such as U+E0A0 keep the
  // font found for them.
  if (attributes.weight != 700 || font.font_id == kCustomGlyphFontId || icon) return font;
  return bold_of(font, c);
}

// Finds the font that draws `c` in bold in place of `font`. bold_fonts links a font to its bold
// companion and emboldened_fonts to a synthetic copy of itself. Say font 7 gets a real bold as 12:
// a character 12 has draws from 12, and the first one it lacks adds a copy, 13, which serves the
// rest.
ResolvedFont FontLibrary::bold_of(ResolvedFont font, uint32_t c) const {
  // The family's bold face draws what it has; the font emboldened draws the rest, as it draws all
  // of a family that has no bold face.
  auto pick = [&](const FontLibraryData& data, uint32_t bold_id) -> std::optional<ResolvedFont> {
    const FontData* bold = data.owned(bold_id);
    // A synthesized companion is a copy of the font itself, so it needs no glyph test.
    if (bold && (bold->synthesize_bold || bold->handle.glyph_for_char(c) != 0)) return ResolvedFont{bold_id, font.is_color};
    if (auto it = data.emboldened_fonts.find(font.font_id); it != data.emboldened_fonts.end())
      return ResolvedFont{it->second, font.is_color};
    return std::nullopt;
  };
  text::FontHandle regular;
  bool italic = false;
  bool searched = false;
  {
    std::shared_lock lock(state_->lock);
    const FontLibraryData& data = state_->data;
    const FontData* f = data.owned(font.font_id);
    // The faces of the pane's family keep what their configuration made of them.
    if (!f || font.font_id < 4 || f->is_emoji || f->weight >= 700 || f->synthesize_bold) return font;
    if (data.symbol_maps) {
      for (const SymbolMap& map : *data.symbol_maps)
        if (map.font_id == font.font_id) return font;
    }
    if (auto it = data.bold_fonts.find(font.font_id); it != data.bold_fonts.end()) {
      if (auto picked = pick(data, it->second)) return *picked;
      // The companion is known but lacks this character, so there is no need for another platform
      // search; only the emboldened copy is still to be made.
      searched = true;
    }
    // Copied out because `f` must not be used once the lock is released.
    regular = f->handle;
    italic = slanted(*f);
  }
  // Found with no lock held, as the platform's fallbacks are.
  std::optional<FontData> bold;
  const std::string family = regular.family_name();
  if (!searched) {
    // An italic fallback's bold is its family's bold italic.
    if (auto location = text::find_font_path(family, true, italic, std::nullopt)) {
      auto face = FontData::from_path(*location, Slot::Bold, BrightloomFont{});
      // The file found is accepted only if it is truly bold, has the same slant and belongs to the
      // same family; otherwise the font is emboldened.
      if (face && face->weight >= 700 && slanted(*face) == italic &&
          face->handle.family_name() == family) {
        bold = std::move(face);
      }
    }
  }
  std::unique_lock lock(state_->lock);
  FontLibraryData& data = state_->data;
  auto emboldened = [&]() -> std::optional<FontData> {
    const FontData* f = data.owned(font.font_id);
    if (!f) return std::nullopt;
    FontData copy = *f;
    copy.synthesize_bold = true;
    // The copy draws differently from its source, so it gets a key of its own.
    copy.cache_key = next_cache_key();
    return copy;
  };
  auto it = data.bold_fonts.find(font.font_id);
  // Checked again because another thread may have added the companion while no lock was held; in
  // that case this thread's find is dropped.
  if (it == data.bold_fonts.end()) {
    if (!bold) bold = emboldened();
    if (!bold) return font;
    // An emboldened copy carries its source's PostScript name, but insert leaves the name with the
    // earlier id, so searches by name still reach the regular font.
    const uint32_t id = data.insert(std::move(*bold));
    it = data.bold_fonts.emplace(font.font_id, id).first;
    log::debug("Font {} draws bold as font_id {}", family, id);
  }
  if (auto picked = pick(data, it->second)) return *picked;
  // Reached when the real bold lacks `c` and no copy exists yet. The exclusive lock is still held,
  // so no other thread can add one in between.
  std::optional<FontData> copy = emboldened();
  if (!copy) return font;
  const uint32_t id = data.insert(std::move(*copy));
  data.emboldened_fonts.emplace(font.font_id, id);
  return {id, font.is_color};
}

// Goes from the most specific source to the broadest: the caller's registry, the symbol maps,
// remembered answers, loaded fonts, and last the platform.
ResolvedFont FontLibrary::resolve_by_coverage(uint32_t c, FontAttributes attributes,
                                                std::optional<uint32_t> registry_id) const {
  {
    std::shared_lock lock(state_->lock);
    const FontLibraryData& data = state_->data;
    if (registry_id) {
      auto it = data.glyph_registries.find(*registry_id);
      if (it != data.glyph_registries.end() && it->second && it->second(c)) return {kCustomGlyphFontId, false};
    }
    if (data.symbol_maps)
      for (const SymbolMap& map : *data.symbol_maps)
        if (map.start <= c && c < map.end) return {map.font_id, false};
    // Answers are kept by code point alone, so a remembered one is returned whatever style or
    // presentation is asked for.
    if (auto known = data.platform_fallbacks.find(c); known != data.platform_fallbacks.end()) return known->second;
    const bool italic = attributes.style == FontStyle::Italic;
    const bool bold = attributes.weight == 700;
    const uint32_t cluster[] = {c};
    // An explicit presentation decides; only the default one falls back on the character's own
    // property.
    const bool emoji = attributes.presentation == Presentation::Emoji ||
                       (attributes.presentation == Presentation::Default && unicode::emoji::shows_as_emoji(c));
    if (auto match = lookup_for_font_match(cluster, data, italic, bold, emoji)) return *match;
  }

  // Nothing loaded covers c: ask the platform, with no lock held while it searches.
  auto remember = [&](ResolvedFont result) {
    std::unique_lock lock(state_->lock);
    state_->data.remember_platform_fallback(c, result);
    return result;
  };
  text::FontHandle primary = ct_font(0);
  // Failures are remembered too, as font 0, so a character that no font has isn't searched for
  // again at each use.
  if (!primary) return remember({0, false});
  text::FontHandle fallback = text::discover_fallback(primary, c);
  if (!fallback) return remember({0, false});
  return remember(adopt_platform_font(std::move(fallback), c));
}

// Registers a font the platform found, or returns the id it already has. Matching by PostScript
// name lets many characters share one entry.
ResolvedFont FontLibrary::adopt_platform_font(text::FontHandle fallback, uint32_t c) const {
  std::string name = fallback.postscript_name();

  auto known_id = [&](const FontLibraryData& data) -> std::optional<ResolvedFont> {
    auto id = data.font_id_for_postscript_name(name);
    if (!id) return std::nullopt;
    const FontData* f = data.owned(*id);
    return ResolvedFont{*id, f && f->is_emoji};
  };
  {
    std::shared_lock lock(state_->lock);
    if (auto found = known_id(state_->data)) return *found;
  }
  std::unique_lock lock(state_->lock);
  FontLibraryData& data = state_->data;
  // Another thread may have inserted the same font between the two locks; without this second look
  // it would be listed twice.
  if (auto found = known_id(data)) return *found;
  // Must be read before the handle is moved into the list on the next line.
  bool color = fallback.symbolic_traits() & text::kTraitColorGlyphs;
  uint32_t id = data.insert(FontData::from_platform_font(std::move(fallback)));
  log::debug("CoreText cascade discovered {} for U+{:04X}, registered as font_id {}", name, c, id);
  return {id, color};
}

// Finds one font that isn't colour for the whole cluster, or none. Unlike the single-character
// path, a failure isn't remembered, so the next call searches again.
std::optional<ResolvedFont> FontLibrary::resolve_font_for_cluster(std::span<const uint32_t> cluster,
                                                                  FontAttributes attributes) const {
  if (cluster.empty()) return std::nullopt;
  const bool italic = attributes.style == FontStyle::Italic;
  const bool bold = attributes.weight == 700;
  std::optional<ResolvedFont> found =
      read([&](const FontLibraryData& data) { return lookup_for_font_match(cluster, data, italic, bold, false, true); });
  if (!found) {
    // Found with no lock held, as the fallbacks of single characters are; a joiner or selector,
    // which no font needs to draw, asks for nothing.
    std::vector<uint32_t> drawn;
    std::copy_if(cluster.begin(), cluster.end(), std::back_inserter(drawn), contributes_to_shaping);
    // Searched from the face of the cell's style, so italic text finds an italic where there is one.
    text::FontHandle base = ct_font(italic && bold ? 3 : italic ? 1 : 0);
    if (!base) base = ct_font(0);
    text::FontHandle fallback = text::discover_fallback(base, drawn);
    // A colour font is turned down here as it is in the search of the loaded fonts.
    if (!fallback || (fallback.symbolic_traits() & text::kTraitColorGlyphs)) return std::nullopt;
    found = adopt_platform_font(std::move(fallback), cluster[0]);
  }
  if (!bold) return found;
  // The bold of that font when it has all of the cluster too.
  const ResolvedFont heavy = bold_of(*found, cluster[0]);
  // bold_of looked only at the first character. If the bold has the "e" but not the U+0301 after
  // it, the cluster stays in the font found first rather than being split.
  return draws_all(cluster, ct_font(heavy.font_id)) ? heavy : found;
}

}  // namespace kel::renderer
