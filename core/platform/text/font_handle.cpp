/*
 * Opens fonts from files or memory and answers questions about their names, traits, tables and
 * glyphs. A FontHandle shares a FontObject, which holds the font bytes, a HarfBuzz face and font,
 * and a FreeType face opened on demand. Changing features or weight derives a new object that
 * shares the bytes and the HarfBuzz face, so existing handles keep their settings. An empty handle
 * stands for failure, and its queries return zero or empty values.
 */
#include "platform/text/font_handle.hpp"

#include <ft2build.h>
#include FT_MULTIPLE_MASTERS_H

#include <cmath>

#include "platform/text/font_object.hpp"

namespace kel::text {

namespace {

// Guards the FreeType library and the opening and closing of faces. freetype_library and
// freetype_face do not take it themselves, so their callers must hold it.
std::mutex g_freetype_mutex;
FT_Library g_freetype = nullptr;

hb_font_t* make_font(hb_face_t* face, uint32_t index, std::optional<float> wght) {
  hb_font_t* font = hb_font_create(face);
  int scale = int(hb_face_get_upem(face)) * kShapeSubunits;
  // Positions come out in fractions of a font unit, kShapeSubunits to the unit.
  hb_font_set_scale(font, scale, scale);
  // The upper 16 bits of the index name an instance, counted from one, with 0 for none: 0x20000
  // selects HarfBuzz's instance 1.
  if (index >> 16) hb_font_set_var_named_instance(font, (index >> 16) - 1);
  if (wght) {
    unsigned length = 0;
    const float* named = hb_font_get_var_coords_design(font, &length);
    // Setting coordinates covers all axes at once, so those of the named instance are carried over
    // and only the weight is changed. An instance with width 75 and weight 700, asked for 450,
    // becomes 75 and 450.
    std::vector<float> coords(named, named + length);
    std::vector<hb_ot_var_axis_info_t> axes(hb_ot_var_get_axis_count(face));
    unsigned count = unsigned(axes.size());
    hb_ot_var_get_axis_infos(face, 0, &count, axes.data());
    coords.resize(axes.size());
    for (size_t i = 0; i < axes.size(); ++i) {
      // Without an instance HarfBuzz may report no coordinates, and the axes then start from their
      // defaults.
      if (i >= length) coords[i] = axes[i].default_value;
      if (axes[i].tag == HB_TAG('w', 'g', 'h', 't')) coords[i] = *wght;
    }
    hb_font_set_var_coords_design(font, coords.data(), unsigned(coords.size()));
  }
  // From here on the font can be shared by reference between objects, as derive does; changes need
  // a new font.
  hb_font_make_immutable(font);
  return font;
}

std::shared_ptr<FontObject> make_object(std::shared_ptr<FontBytes> bytes, uint32_t index) {
  hb_face_t* face = hb_face_create(bytes->blob, index & 0xFFFF);
  // hb_face_create returns an empty face rather than null for data it cannot read, so the glyph
  // count is what tells a failure.
  if (hb_face_get_glyph_count(face) == 0) {
    hb_face_destroy(face);
    return nullptr;
  }
  hb_face_make_immutable(face);
  auto object = std::make_shared<FontObject>();
  object->bytes = std::move(bytes);
  object->index = index;
  object->face = face;
  object->upem = hb_face_get_upem(face);
  object->font = make_font(face, index, std::nullopt);
  return object;
}

// A copy sharing the face, for a changed feature list or variation.
std::shared_ptr<FontObject> derive(const FontObject& from) {
  // The FreeType face is not handed on, because it carries the variation set on it; the new object
  // opens its own when asked.
  auto object = std::make_shared<FontObject>();
  object->bytes = from.bytes;
  object->index = from.index;
  object->face = hb_face_reference(from.face);
  object->upem = from.upem;
  object->font = hb_font_reference(from.font);
  object->wght = from.wght;
  object->features = from.features;
  object->hb_features = from.hb_features;
  return object;
}

std::string name_string(hb_face_t* face, hb_ot_name_id_t id) {
  if (id == HB_OT_NAME_ID_INVALID) return {};
  char buffer[256];
  unsigned size = sizeof buffer;
  unsigned length = hb_ot_name_get_utf8(face, id, hb_language_from_string("en", -1), &size, buffer);
  if (length == 0) return {};
  // The returned length is that of the whole name, even when the buffer was too small: a name of
  // 300 bytes is cut to 255 here.
  return std::string(buffer, std::min<size_t>(length, sizeof buffer - 1));
}

}  // namespace

std::unique_lock<std::mutex> freetype_lock() { return std::unique_lock(g_freetype_mutex); }

FT_Library freetype_library() {
  if (!g_freetype) FT_Init_FreeType(&g_freetype);
  return g_freetype;
}

FontObject::~FontObject() {
  // Takes the FreeType lock itself, and the mutex is not recursive: a thread that holds the lock
  // must not drop the last reference to an object with an open FreeType face. The face goes first,
  // while the bytes it reads from are still held by the object.
  if (ft_) {
    auto lock = freetype_lock();
    FT_Done_Face(ft_);
  }
  hb_font_destroy(font);
  hb_face_destroy(face);
}

FT_Face FontObject::freetype_face() const {
  if (ft_) return ft_;
  // FreeType reads the bytes in place without copying them. It uses the same split of the index
  // into face and named instance, so the index is passed whole.
  if (FT_New_Memory_Face(freetype_library(), bytes->bytes.data(), FT_Long(bytes->bytes.size()), FT_Long(index),
                         &ft_) != 0) {
    ft_ = nullptr;
    return nullptr;
  }
  unsigned length = 0;
  // The coordinates are taken from the HarfBuzz font, so that glyphs are drawn with the same
  // variation they were shaped with.
  const float* coords = hb_font_get_var_coords_design(font, &length);
  if (length > 0 && FT_HAS_MULTIPLE_MASTERS(ft_)) {
    std::vector<FT_Fixed> fixed(length);
    // FreeType wants 16.16 fixed point: 700 becomes 45,875,200.
    for (unsigned i = 0; i < length; ++i) fixed[i] = FT_Fixed(std::lround(coords[i] * 65536.0));
    FT_Set_Var_Design_Coordinates(ft_, length, fixed.data());
  }
  return ft_;
}

FontHandle FontHandle::from_path(const std::string& path, uint32_t index) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (!blob) return {};
  auto bytes = std::make_shared<FontBytes>();
  bytes->blob = blob;
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  bytes->bytes = {reinterpret_cast<const uint8_t*>(data), length};
  return FontHandle(make_object(std::move(bytes), index));
}

// The data is not copied and has no release callback, so it must outlive every handle made from it
// and every view of its tables.
FontHandle FontHandle::from_static_bytes(std::span<const uint8_t> data, uint32_t index) {
  auto bytes = std::make_shared<FontBytes>();
  bytes->blob = hb_blob_create(reinterpret_cast<const char*>(data.data()), unsigned(data.size()),
                               HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  bytes->bytes = data;
  return FontHandle(make_object(std::move(bytes), index));
}

// The new list replaces the old one instead of adding to it. If no valid tag is given, the same
// handle comes back with the features it already had.
FontHandle FontHandle::with_features(std::span<const FontFeature> features) const {
  if (!object_) return {};
  std::vector<FontFeature> kept;
  for (const FontFeature& f : features) {
    // Tags are four ASCII letters on every platform that names them as text.
    bool ascii = true;
    for (int shift = 24; shift >= 0; shift -= 8) ascii &= ((f.tag >> shift) & 0xFF) < 0x80;
    if (ascii) kept.push_back(f);
  }
  if (kept.empty()) return *this;
  auto object = derive(*object_);
  object->features = kept;
  object->hb_features.clear();
  // Each feature applies to the whole text, not to a range within it.
  for (const FontFeature& f : kept)
    object->hb_features.push_back({f.tag, f.value, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
  return FontHandle(std::move(object));
}

FontHandle FontHandle::with_wght_variation(float wght) const {
  if (!object_ || !std::isfinite(wght)) return {};
  hb_ot_var_axis_info_t info;
  // A font without a weight axis gives an empty handle, so the caller can tell that the weight was
  // not applied.
  if (!hb_ot_var_find_axis_info(object_->face, HB_TAG('w', 'g', 'h', 't'), &info)) return {};
  auto object = derive(*object_);
  // Drops only the reference that derive took; the font of the original object lives on.
  hb_font_destroy(object->font);
  object->font = make_font(object->face, object->index, wght);
  object->wght = wght;
  return FontHandle(std::move(object));
}

std::span<const uint8_t> FontHandle::table(uint32_t tag) const {
  if (!object_) return {};
  hb_blob_t* blob = hb_face_reference_table(object_->face, tag);
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  // The table is a view into the file's bytes, which the object keeps alive.
  std::span<const uint8_t> result(reinterpret_cast<const uint8_t*>(data), length);
  hb_blob_destroy(blob);
  return result;
}

uint32_t FontHandle::symbolic_traits() const {
  if (!object_) return 0;
  bool italic = false, bold = false, mono = false;
  auto os2 = table(tag_of("OS/2"));
  // Byte 63 is the low half of fsSelection, where bit 0 means italic and bit 5 bold.
  if (os2.size() >= 64) {
    italic |= os2[63] & 0x01;
    bold |= os2[63] & 0x20;
  }
  auto head = table(tag_of("head"));
  // Byte 45 is the low half of macStyle, with the bits the other way round: bit 0 is bold and bit
  // 1 italic.
  if (head.size() >= 46) {
    bold |= head[45] & 0x01;
    italic |= head[45] & 0x02;
  }
  auto post = table(tag_of("post"));
  // These four bytes are isFixedPitch, where any value but zero means monospaced.
  if (post.size() >= 16) mono = post[12] | post[13] | post[14] | post[15];

  // A variation decides over the default instance's bits.
  unsigned length = 0;
  const float* coords = hb_font_get_var_coords_design(object_->font, &length);
  if (length > 0) {
    std::vector<hb_ot_var_axis_info_t> axes(length);
    unsigned count = length;
    hb_ot_var_get_axis_infos(object_->face, 0, &count, axes.data());
    for (unsigned i = 0; i < count; ++i) {
      // A weight of exactly 600 is not bold, while 700 is. This replaces the table's answer, so a
      // bold file set to 400 no longer counts as bold.
      if (axes[i].tag == HB_TAG('w', 'g', 'h', 't')) bold = coords[i] > 600;
      if (axes[i].tag == HB_TAG('i', 't', 'a', 'l')) italic = coords[i] > 0.5f;
      // Slant is negative for letters leaning right. This axis can only add italic: an upright
      // slant leaves the earlier answer alone.
      if (axes[i].tag == HB_TAG('s', 'l', 'n', 't') && coords[i] <= -5) italic = true;
    }
  }
  bool color = has_table(tag_of("COLR")) || has_table(tag_of("CBDT")) || has_table(tag_of("sbix"));
  return (italic ? kTraitItalic : 0) | (bold ? kTraitBold : 0) | (mono ? kTraitMonospace : 0) |
         (color ? kTraitColorGlyphs : 0);
}

std::string FontHandle::postscript_name() const {
  if (!object_) return {};
  if (object_->index >> 16) {
    auto id = hb_ot_var_named_instance_get_postscript_name_id(object_->face, (object_->index >> 16) - 1);
    std::string name = name_string(object_->face, id);
    if (!name.empty()) return name;
    // Named instances without their own name are called family-subfamily, without spaces.
    auto sub = hb_ot_var_named_instance_get_subfamily_name_id(object_->face, (object_->index >> 16) - 1);
    std::string composed = name_string(object_->face, HB_OT_NAME_ID_POSTSCRIPT_NAME);
    // The base name is cut at its first dash before the instance's style is added: Foo-Regular
    // with the subfamily Semi Bold becomes Foo-SemiBold.
    if (auto dash = composed.find('-'); dash != std::string::npos) composed.resize(dash);
    composed += '-';
    composed += name_string(object_->face, sub);
    std::erase(composed, ' ');
    return composed;
  }
  return name_string(object_->face, HB_OT_NAME_ID_POSTSCRIPT_NAME);
}

std::string FontHandle::family_name() const {
  if (!object_) return {};
  // The typographic family is asked for first because the older family name often includes the
  // style.
  std::string family = name_string(object_->face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
  return family.empty() ? name_string(object_->face, HB_OT_NAME_ID_FONT_FAMILY) : family;
}

uint32_t FontHandle::glyph_count() const { return object_ ? hb_face_get_glyph_count(object_->face) : 0; }
uint32_t FontHandle::units_per_em() const { return object_ ? object_->upem : 0; }
// Holds a value only after with_wght_variation; a weight that comes from a named instance does not
// show up here.
std::optional<float> FontHandle::wght() const { return object_ ? object_->wght : std::nullopt; }
std::span<const FontFeature> FontHandle::features() const {
  return object_ ? std::span<const FontFeature>(object_->features) : std::span<const FontFeature>();
}
std::span<const uint8_t> FontHandle::file_bytes() const {
  return object_ ? object_->bytes->bytes : std::span<const uint8_t>();
}
uint32_t FontHandle::face_index() const { return object_ ? object_->index : 0; }

// Glyph 0 is the font's missing glyph, so it serves as the answer both for an unmapped code point
// and for an empty handle.
uint16_t FontHandle::glyph_for_char(uint32_t cp) const {
  hb_codepoint_t glyph = 0;
  if (!object_ || !hb_font_get_nominal_glyph(object_->font, cp, &glyph)) return 0;
  return uint16_t(glyph);
}

}  // namespace kel::text
