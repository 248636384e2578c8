/*
 * Checks how font settings become a library of numbered fonts and how a character then finds its
 * font there. Libraries come either from FontLibrary::create(), which returns the library along
 * with the families it could not find, or from a hand-filled FontLibraryData passed to
 * with_data(), where the test decides which fonts exist and under which ids. In a created library
 * ids 0 to 3 are the regular, italic, bold and bold italic faces, and cascade fonts follow.
 * Looking up a character can add fonts, so the order of lookups and font counts within a test
 * matters. Many expectations rest on fonts installed at fixed paths and on fontconfig's command
 * line tools.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "capi/kel.h"
#include "font_test_support.hpp"
#include "platform/text/font_services.hpp"
#include "renderer/font_embedded.hpp"
#include "renderer/font_library.hpp"
#include "support/log.hpp"

namespace kel::renderer {
namespace {

using namespace kel::testing;

// One family name for the four faces, everything else at its default; tests then overwrite single
// fields, such as the bold family, to make one face go missing.
BrightloomFonts family(const std::string& name) {
  BrightloomFonts config;
  config.regular.family = config.bold.family = config.italic.family = config.bold_italic.family = name;
  return config;
}

// Returns a reference to the library's own entry, so the library has to outlive it. An alias leads
// to the font it points to, which is why two ids can give the same address. The pointer is not
// checked: the id has to exist.
const FontData& owned(const FontLibrary& library, uint32_t id) {
  return *library.read([&](const FontLibraryData& d) { return d.owned(id); });
}
// Aliases are entries too and are counted.
size_t font_count(const FontLibrary& library) {
  return library.read([](const FontLibraryData& d) { return d.fonts.size(); });
}
// Looks at the entry itself, where owned() would follow the alias. The id is used as an index
// unchecked, so it must be below font_count().
bool is_alias(const FontLibrary& library, uint32_t id) {
  return library.read([&](const FontLibraryData& d) { return std::holds_alternative<FontAlias>(d.fonts[id]); });
}

// These do not follow the order of the ids: kItalic belongs to id 1 and kBold to id 2.
constexpr FontAttributes kRegular{}, kBold{FontStyle::Normal, 700, 100}, kItalic{FontStyle::Italic, 400, 100},
    kBoldItalic{FontStyle::Italic, 700, 100};

// ---- parsers ----

TEST(FontConfigParse, Features) {
  log::LogCapture capture;
  // A bare tag or a leading + means 1, a leading - means 0, and "=" gives a value that may carry a
  // plus sign; spaces around the parts are dropped. The rest are bad: a value too large, five
  // letters, no tag, a negative value, an empty value. The lone "+" yields nothing as well, but
  // the loop below expects no particular warning for it.
  const std::vector<std::string> entries = {"liga", "-calt", "ss01=2", " +kern ", "zero = +3", "kern=70000",
                                            "abcde", "=1", "ss02=-1", "ss03=", "+"};
  auto parsed = parse_font_features(entries);
  const std::vector<text::FontFeature> expected = {{text::tag_of("liga"), 1},
                                                   {text::tag_of("calt"), 0},
                                                   {text::tag_of("ss01"), 2},
                                                   {text::tag_of("kern"), 1},
                                                   {text::tag_of("zero"), 3}};
  // The comparison is ordered: valid entries keep the order of the configuration, and a bad one
  // between them does not stop the parsing.
  EXPECT_EQ(parsed, expected);
  for (const char* bad : {"kern=70000", "abcde", "=1", "ss02=-1", "ss03="})
    EXPECT_EQ(capture.count(fmt::format("ignoring invalid font feature '{}'", bad), log::Level::warn), 1u) << bad;
  EXPECT_EQ(parse_font_features(std::vector<std::string>{"ss"})[0].tag, text::tag_of("ss  ")) << "padded with spaces";
  // Control bytes name no feature; four NULs would have made the tag 0.
  for (const std::string& bad : {std::string(4, '\0'), std::string("\x01iga"), std::string("li\x7f" "a=1")})
    EXPECT_TRUE(parse_font_features(std::vector<std::string>{bad}).empty()) << ::testing::PrintToString(bad);
}

// Hexadecimal digits with an optional leading plus; leading zeros are fine. Surrogates, values
// above 10FFFF, and numbers too long for 32 bits give no value, and so does the "U+" notation.
// Having no value is distinct from 0, which is a code point itself.
TEST(FontConfigParse, Unicode) {
  struct Row {
    const char* text;
    std::optional<uint32_t> cp;
  };
  for (Row row : {Row{"e0a0", 0xE0A0}, Row{"+E0A0", 0xE0A0}, Row{"0010FFFF", 0x10FFFF}, Row{"", std::nullopt},
                  Row{"+", std::nullopt}, Row{"-", std::nullopt}, Row{"-1", std::nullopt}, Row{"D800", std::nullopt},
                  Row{"110000", std::nullopt}, Row{"U+E0A0", std::nullopt}, Row{"1FFFFFFFF", std::nullopt},
                  Row{"e0 a0", std::nullopt}})
    EXPECT_EQ(parse_unicode(row.text), row.cp) << '"' << row.text << '"';
}

// Case and white space do not count, inside the name or around it, but other characters do: a
// hyphen or one more letter makes it a different family. The empty name is not the default family.
TEST(FontConfigParse, DefaultFamilyKey) {
  for (const char* name : {"cascadiacode", "Cascadia Code", "  CASCADIA code\t", "Cascadia  Code\n"})
    EXPECT_TRUE(BrightloomFont::is_default_family(name)) << name;
  for (const char* name : {"Cascadia Mono", "cascadia-code", "", "cascadiacodes"})
    EXPECT_FALSE(BrightloomFont::is_default_family(name)) << name;
}

TEST(FontConfigParse, PostscriptNamesAgreeWithFcQuery) {
  for (const std::string& path : {kFontDir + "/CascadiaCode.ttf", kFontDir + "/CascadiaCodeItalic.ttf",
                                  kFontDir + "/SymbolsNerdFont-Regular.ttf", kDejaVuMono}) {
    auto bytes = read_file(path);
    // The expected name comes from fontconfig itself. If the tool prints nothing, at(0) throws and
    // the test fails, so two missing names can never pass for agreement.
    std::string oracle = lines(run("fc-query -f '%{postscriptname}\\n' '" + path + "'")).at(0);
    EXPECT_EQ(parse_postscript_name(bytes, 0), oracle) << path;
    EXPECT_EQ(parse_postscript_name(bytes, 1), std::nullopt) << "a single font has no face 1";
  }
  const std::string ttc = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  // A collection holds several faces in one file; face 5 must give its own name and not that of
  // face 0.
  auto ps5 = lines(run("fc-query -i 5 -f '%{postscriptname}\\n' '" + ttc + "'")).at(0);
  EXPECT_EQ(parse_postscript_name(read_file(ttc), 5), ps5);
  std::vector<uint8_t> cut = read_file(kDejaVuMono);
  // Only the start of the file is left, too little to reach the names its header points to. The
  // parser has to report no name when the data ends early.
  cut.resize(300);
  EXPECT_EQ(parse_postscript_name(cut, 0), std::nullopt);
}

// ---- embedded fonts ----

TEST(EmbeddedFonts, AreTheShippedFilesUnchanged) {
  struct Row {
    std::span<const uint8_t> embedded;
    const char* file;
  };
  for (Row row : {Row{embedded_upright_font(), "CascadiaCode.ttf"}, Row{embedded_italic_font(), "CascadiaCodeItalic.ttf"},
                  Row{embedded_symbols_font(), "SymbolsNerdFont-Regular.ttf"}}) {
    auto file = read_file(kFontDir + "/" + row.file);
    // The sizes must agree before the bytes are compared: std::equal reads as many embedded bytes
    // as the file has and would run past the end of a shorter array.
    ASSERT_EQ(row.embedded.size(), file.size()) << row.file;
    EXPECT_TRUE(std::equal(file.begin(), file.end(), row.embedded.begin())) << row.file;
  }
  size_t size = 0;
  // The C function hands out the embedded array itself, not a copy, and its size argument is
  // optional: null is accepted and gives the same pointer.
  const uint8_t* symbols = kel_symbols_nerd_font(&size);
  EXPECT_EQ(symbols, embedded_symbols_font().data());
  EXPECT_EQ(size, embedded_symbols_font().size());
  EXPECT_EQ(kel_symbols_nerd_font(nullptr), symbols);
  // Glyph 0 is the missing glyph, so any other number shows that the font has the symbol.
  EXPECT_NE(text::FontHandle::from_static_bytes({symbols, size}).glyph_for_char(0xE0A0), 0) << "powerline branch";
}

// ---- building a library ----

TEST(FontLibraryLoad, DefaultConfiguration) {
  log::LogCapture capture;
  auto [library, errors] = FontLibrary::create(BrightloomFonts{});
  EXPECT_FALSE(errors);
  EXPECT_EQ(capture.count("Font search"), 0u) << "the default family is never searched";
  struct Row {
    uint32_t id;
    std::span<const uint8_t> bytes;
    std::optional<float> wght;
    uint16_t weight;
    FontStyle style;
  };
  // Two embedded files serve four ids. The bold faces use the same bytes as the regular and italic
  // ones with the wght axis set to 700; the others leave the axis unset.
  const Row rows[] = {{0, embedded_upright_font(), std::nullopt, 400, FontStyle::Normal},
                      {1, embedded_italic_font(), std::nullopt, 400, FontStyle::Italic},
                      {2, embedded_upright_font(), 700.0f, 700, FontStyle::Normal},
                      {3, embedded_italic_font(), 700.0f, 700, FontStyle::Italic}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Checked before owned(), which would follow an alias and hide it.
    ASSERT_FALSE(is_alias(library, row.id));
    const FontData& f = owned(library, row.id);
    ASSERT_TRUE(f.data);
    // Comparing addresses, not contents, shows that the library uses the embedded bytes in place.
    EXPECT_EQ(f.data->data(), row.bytes.data());
    EXPECT_FALSE(f.path);
    EXPECT_EQ(f.wght, row.wght);
    EXPECT_EQ(f.weight, row.weight);
    EXPECT_EQ(f.style, row.style);
    EXPECT_FALSE(f.synthesize_bold || f.synthesize_italic || f.is_emoji);
    // The opened font must report the bold trait too; a weight noted in the library's entry alone
    // would not mean that bold outlines are drawn.
    EXPECT_EQ(bool(f.handle.symbolic_traits() & text::kTraitBold), row.weight == 700);
  }
  EXPECT_EQ(owned(library, 0).postscript_name, "CascadiaCode-Regular");
  EXPECT_EQ(library.font_id_for_postscript_name("CascadiaCode-Regular"), 0u);

  // The cascade of id 0 follows, in fontconfig's order, without the files no font opens from
  // (fontconfig also lists Type 1 fonts, where a machine has them).
  std::vector<text::FontLocation> cascade;
  for (const text::FontLocation& location : text::default_cascade_list(library.ct_font(0)))
    if (text::FontHandle::from_path(location.path, location.index)) cascade.push_back(location);
  EXPECT_FALSE(cascade.empty());
  // Must hold before the loop: it reads ids 4 + i and owned() does not check them. It also shows
  // that nothing besides the four faces and the cascade was added.
  ASSERT_EQ(font_count(library), 4 + cascade.size());
  for (size_t i = 0; i < cascade.size(); ++i) EXPECT_EQ(owned(library, uint32_t(4 + i)).path, cascade[i]);
}

TEST(FontLibraryLoad, InstalledFamilyAndFeatures) {
  BrightloomFonts config = family("JetBrains Mono");
  // The second entry is no valid tag, so one feature remains below: calt with value 0.
  config.features = std::vector<std::string>{"-calt", "bad tag"};
  log::LogCapture capture;
  auto [library, errors] = FontLibrary::create(config);
  EXPECT_FALSE(errors);
  // In id order, where Italic comes before Bold.
  const char* files[] = {"Regular", "Italic", "Bold", "BoldItalic"};
  for (uint32_t id = 0; id < 4; ++id) {
    const FontData& f = owned(library, id);
    ASSERT_TRUE(f.path);
    EXPECT_EQ(f.path->path, fmt::format("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-{}.ttf", files[id]));
    EXPECT_FALSE(f.synthesize_bold || f.synthesize_italic);
  }
  EXPECT_EQ(owned(library, 2).weight, 700);
  EXPECT_EQ(owned(library, 1).style, FontStyle::Italic);
  auto features = library.read([](const FontLibraryData& d) { return d.features; });
  EXPECT_EQ(*features, (std::vector<text::FontFeature>{{text::tag_of("calt"), 0}}));
  // The messages are matched as literal text and say CoreText even though the files are found at
  // Linux paths. Changing their wording breaks these counts. The search for the bold face is
  // logged once, and one match is logged for each of the four faces.
  EXPECT_EQ(capture.count("Font search (CoreText): family='JetBrains Mono' bold=true italic=false style=None",
                          log::Level::info),
            1u);
  EXPECT_EQ(capture.count("matched via CoreText at /usr/share/fonts/truetype/jetbrains-mono/", log::Level::info), 4u);
}

// The two missing faces are treated differently. Without the regular family the embedded upright
// font takes id 0 and the family is reported in the errors. Without the bold family id 2 becomes
// an alias of id 0, and there is only a warning in the log. The italic faces are still found in
// DejaVu.
TEST(FontLibraryLoad, MissingFacesFallBack) {
  BrightloomFonts config = family("DejaVu Sans Mono");
  config.regular.family = "No Such Family Anywhere";
  config.bold.family = "Nor This One";
  log::LogCapture capture;
  auto [library, errors] = FontLibrary::create(config);
  ASSERT_TRUE(errors);
  ASSERT_EQ(errors->fonts_not_found.size(), 1u) << "a missing bold face is not reported";
  EXPECT_EQ(errors->fonts_not_found[0].family, "No Such Family Anywhere");
  EXPECT_EQ(owned(library, 0).data->data(), embedded_upright_font().data());
  EXPECT_TRUE(is_alias(library, 2));
  // Equal addresses: the alias shares the regular font's entry and is not a second copy of it.
  EXPECT_EQ(&owned(library, 2), &owned(library, 0));
  EXPECT_EQ(capture.count("Font family 'Nor This One' has no Bold variant; falling back to regular", log::Level::warn),
            1u);
  EXPECT_EQ(capture.count("CoreText found no match for family='No Such Family Anywhere'", log::Level::warn), 1u);
  EXPECT_NE(owned(library, 1).path->path.find("DejaVuSansMono-Oblique"), std::string::npos);

  // The same configuration with the regular family still missing, but now no errors are returned.
  config.suppress_not_found = true;
  EXPECT_FALSE(FontLibrary::create(config).second);
}

TEST(FontLibraryLoad, CollectionFacesKeepFontconfigsIndex) {
  auto [library, errors] = FontLibrary::create(family("Noto Sans Mono CJK JP"));
  EXPECT_FALSE(errors);
  // One line per installed face, as file:index:style. The family has two, Regular and Bold, and
  // each of the four ids has to match one of these lines exactly, index included.
  auto oracle = lines(run("fc-list -f '%{file}:%{index}:%{style[0]}\\n' 'Noto Sans Mono CJK JP'"));
  ASSERT_EQ(oracle.size(), 2u);
  for (uint32_t id = 0; id < 4; ++id) {
    const FontData& f = owned(library, id);
    ASSERT_TRUE(f.path);
    // Ids 1 and 3 are the italic slots, but they use the upright file of their weight, so only the
    // weight decides the expected style.
    std::string style = (id >= 2) ? "Bold" : "Regular";
    EXPECT_NE(std::find(oracle.begin(), oracle.end(), fmt::format("{}:{}:{}", f.path->path, f.path->index, style)),
              oracle.end())
        << id;
    // The collection also holds proportional faces; a wrong index would open one of those without
    // any error.
    EXPECT_NE(f.handle.postscript_name().find("Mono"), std::string::npos);
    // The family has no italic faces: they are drawn slanted.
    EXPECT_EQ(f.synthesize_italic, id == 1 || id == 3) << id;
    EXPECT_FALSE(f.synthesize_bold);
  }
}

TEST(FontLibraryLoad, SymbolMapsAndExtraDirectories) {
  ScratchDir dir;
  write_file(dir.path() / "symbols.ttf", read_file(kFontDir + "/SymbolsNerdFont-Regular.ttf"));
  // Sixty-four bytes that are no font. The file costs one warning and must not keep symbols.ttf
  // beside it from being registered.
  write_file(dir.path() / "broken.ttf", std::vector<uint8_t>(64, 1));
  BrightloomFonts config = family("DejaVu Sans Mono");
  config.extra_font_dirs = std::vector<std::string>{dir.path().string()};
  // Three entries with three outcomes: the first is usable, the second has a start that is not
  // hexadecimal and is skipped with a warning, and the third names a missing family, which is
  // reported in the errors. One map therefore remains.
  config.symbol_map = std::vector<SymbolMapEntry>{
      {"E000", "E0FF", "Symbols Nerd Font"}, {"zz", "E0FF", "DejaVu Sans"}, {"2500", "2600", "No Such Symbols"}};
  log::LogCapture capture;
  auto [library, errors] = FontLibrary::create(config);
  EXPECT_EQ(capture.count("broken.ttf", log::Level::warn), 1u);
  EXPECT_EQ(capture.count("symbol-map: Failed to parse start and end values", log::Level::warn), 1u);
  ASSERT_TRUE(errors);
  ASSERT_EQ(errors->fonts_not_found.size(), 1u);
  EXPECT_EQ(errors->fonts_not_found[0].family, "No Such Symbols");

  // The maps are copied out of the library, so they can be used after read() has returned.
  auto maps = library.read([](const FontLibraryData& d) { return *d.symbol_maps; });
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(owned(library, maps[0].font_id).path->path, (dir.path() / "symbols.ttf").string());
  // E0FE is the last character the map covers, and the map applies to bold text as well as
  // regular.
  EXPECT_EQ(library.resolve_font_for_char(0xE0FE, kRegular).font_id, maps[0].font_id);
  EXPECT_EQ(library.resolve_font_for_char(0xE000, kBold).font_id, maps[0].font_id);
  EXPECT_NE(library.resolve_font_for_char(0xE0FF, kRegular).font_id, maps[0].font_id) << "the end is exclusive";
}

// ---- resolution ----

TEST(FontLibraryResolve, StyleFacesAndAliases) {
  auto [library, errors] = FontLibrary::create(family("JetBrains Mono"));
  struct Row {
    FontAttributes attributes;
    uint32_t id;
  };
  // An oblique style and a weight of 600 both land on the regular face: neither is taken for
  // italic or bold.
  for (Row row : {Row{kRegular, 0}, Row{kItalic, 1}, Row{kBold, 2}, Row{kBoldItalic, 3},
                  Row{{FontStyle::Oblique, 400, 100}, 0}, Row{{FontStyle::Normal, 600, 100}, 0}})
    EXPECT_EQ(library.resolve_font_for_char('a', row.attributes).font_id, row.id) << row.id;

  BrightloomFonts aliased = family("JetBrains Mono");
  aliased.bold.family = "No Such Family Anywhere";
  auto [with_alias, _] = FontLibrary::create(aliased);
  // The lookup returns the id of the font behind the alias, 0, and not 2. Asking for id 2 directly
  // still gives a usable font, and an id that does not exist gives an empty handle.
  EXPECT_EQ(with_alias.resolve_font_for_char('a', kBold).font_id, 0u);
  EXPECT_EQ(with_alias.ct_font(2).postscript_name(), "JetBrainsMono-Regular");
  EXPECT_FALSE(with_alias.ct_font(9999));
}

TEST(FontLibraryResolve, ScanFallsBackThroughTheCascade) {
  auto [library, errors] = FontLibrary::create(BrightloomFonts{});
  struct Row {
    uint32_t cp;
    std::string ps_prefix;
    bool color;
  };
  const Row rows[] = {
      {0x1F600, "NotoColorEmoji", true},  // emoji presentation: the colour font, not DejaVu's outline
      {0x1F44D, "NotoColorEmoji", true},  // a variation base that shows as emoji by default
      {0x4E00, "NotoSansCJK", false},
      {0x2603, "DejaVu", false},  // a snowman shows as text without a selector
  };
  // Taken before the lookups, to tell afterwards how many fonts they added.
  const size_t count = font_count(library);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ps_prefix);
    ResolvedFont r = library.resolve_font_for_char(row.cp, kRegular);
    EXPECT_EQ(r.is_color, row.color);
    // With a start position of 0, rfind can match at the beginning alone, so a result of 0 means
    // that the name starts with the prefix. The later name checks work the same way.
    EXPECT_EQ(library.ct_font(r.font_id).postscript_name().rfind(row.ps_prefix, 0), 0u)
        << library.ct_font(r.font_id).postscript_name();
    // Bold prefers a cascade face of bold weight that covers it.
    ResolvedFont bold = library.resolve_font_for_char(row.cp, kBold);
    EXPECT_EQ(library.ct_font(bold.font_id).postscript_name().rfind(row.ps_prefix, 0), 0u);
    // Either a face that is really bold, or the very font that regular text gets; a different font
    // of regular weight would be wrong.
    EXPECT_TRUE(owned(library, bold.font_id).weight >= 700 || bold == r);
  }
  // Characters found in the cascade must not leave an entry here, which would mean that the
  // platform had been asked for them.
  EXPECT_EQ(library.read([](const FontLibraryData& d) { return d.platform_fallbacks.size(); }), 0u)
      << "the cascade covered them all";
  EXPECT_LE(font_count(library), count + 1) << "bold CJK adds its family's bold face, nothing else is added";

  ResolvedFont emoji = library.resolve_font_for_char(0x1F600, kRegular);
  text::FontHandle font = library.ct_font(emoji.font_id);
  // Draws the glyph at size 24 to show that the colour flag from the lookup fits the font: the
  // bitmap comes out in colour and is not empty.
  auto glyph = text::rasterize_glyph(font, font.glyph_for_char(0x1F600), emoji.is_color, false, false, 24);
  EXPECT_TRUE(glyph.is_color);
  EXPECT_FALSE(glyph.data.empty());

  // A selector after a variation base picks the presentation: a heart widened by VS16 comes from
  // the colour font; a thumb kept narrow by VS15 from a text font.
  FontAttributes as_emoji = kRegular, as_text = kRegular;
  // The heart shows as text by default and the thumb as emoji, so each override goes against its
  // character's default.
  as_emoji.presentation = Presentation::Emoji;
  as_text.presentation = Presentation::Text;
  EXPECT_FALSE(library.resolve_font_for_char(0x2764, kRegular).is_color);
  EXPECT_TRUE(library.resolve_font_for_char(0x2764, as_emoji).is_color);
  EXPECT_FALSE(library.resolve_font_for_char(0x1F44D, as_text).is_color);

  // Nothing covers it: font 0, asked of the platform once.
  EXPECT_EQ(library.resolve_font_for_char(0x10FFFD, kRegular), (ResolvedFont{0, false}));
  // The failed search is stored under the character as well, so a later lookup finds an answer
  // here.
  EXPECT_EQ(library.read([](const FontLibraryData& d) { return d.platform_fallbacks.count(0x10FFFD); }), 1u);
}

// Bold text in a fallback font (CJK in a Latin family) drew in that font's regular weight: the
// cascade holds regular faces only.
TEST(FontLibraryResolve, BoldOfAFallbackFontIsItsFamilysBoldFaceElseEmboldened) {
  auto [library, errors] = FontLibrary::create(BrightloomFonts{});
  // The regular font is looked up first, as the reference: the bold one must be another entry of
  // the same family.
  const ResolvedFont regular = library.resolve_font_for_char(0x4E00, kRegular);
  const ResolvedFont bold = library.resolve_font_for_char(0x4E00, kBold);
  ASSERT_NE(bold, regular);
  EXPECT_FALSE(bold.is_color);
  EXPECT_GE(owned(library, bold.font_id).weight, 700);
  EXPECT_FALSE(owned(library, bold.font_id).synthesize_bold) << "the installed bold face, not an emboldened one";
  EXPECT_EQ(library.ct_font(bold.font_id).family_name(), library.ct_font(regular.font_id).family_name());
  // Counted after the bold face has come in. The lookups that follow use another character of the
  // same family and must reuse that entry, with bold italic sharing it too.
  const size_t count = font_count(library);
  for (FontAttributes attributes : {kBold, kBoldItalic}) {
    EXPECT_EQ(library.resolve_font_for_char(0x6587, attributes), bold) << "one bold font for the family";
  }
  EXPECT_EQ(library.resolve_font_for_char(0x6587, kRegular), regular);
  EXPECT_EQ(font_count(library), count);
  // Colour glyphs and icons keep their font.
  EXPECT_EQ(library.resolve_font_for_char(0x1F600, kBold), library.resolve_font_for_char(0x1F600, kRegular));
  EXPECT_EQ(library.resolve_font_for_char(0xE0A0, kBold), library.resolve_font_for_char(0xE0A0, kRegular));

  // A family with no bold face: the same font, emboldened.
  FontLibraryData data;
  // from_path() yields nothing when the file cannot be opened, and the result is used unchecked,
  // so this font has to be installed.
  data.insert(*FontData::from_path({kDejaVuMono, 0}, Slot::Regular, BrightloomFont{}));
  // Fills ids 1 to 3, the places of the style faces, so that the next font inserted gets id 4 and
  // counts as a fallback rather than as the italic face.
  for (int i = 0; i < 3; ++i) data.fonts.emplace_back(FontAlias{0});
  const std::string math = "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf";
  const uint32_t math_id = data.insert(*FontData::from_path({math, 0}, Slot::Regular, BrightloomFont{}));
  FontLibrary hand = FontLibrary::with_data(std::move(data));
  const uint32_t script_a = 0x1D552;
  // Confirms the setup: the first font lacks the character, so it really comes from the fallback.
  ASSERT_EQ(hand.resolve_font_for_char(script_a, kRegular).font_id, math_id);
  const ResolvedFont emboldened = hand.resolve_font_for_char(script_a, kBold);
  ASSERT_NE(emboldened.font_id, math_id);
  EXPECT_TRUE(owned(hand, emboldened.font_id).synthesize_bold);
  // The same file under a second id. The two entries differ in the request to embolden, so regular
  // and bold text can use the font side by side.
  EXPECT_TRUE(owned(hand, emboldened.font_id).path == owned(hand, math_id).path);
  // Asked again after the emboldened entry was added, which must not be picked for regular text.
  EXPECT_EQ(hand.resolve_font_for_char(script_a, kRegular).font_id, math_id);
}

// A fallback font whose family has a bold face drew the characters that bold face lacks in its
// regular weight, and in whichever weight the first bold character asked for decided, the rest.
TEST(FontLibraryResolve, WhatTheFamilysBoldFaceLacksIsEmboldenedWhicheverComesFirst) {
  // DejaVu Sans has U+01C4 in both weights; its bold face lacks the mathematical sans-serif U+1D5A0.
  // The pane's face has neither.
  constexpr uint32_t kInBoth = 0x01C4, kRegularOnly = 0x1D5A0;
  const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // Both orders are tried, each on a newly built library, because the first bold lookup adds a
  // font that the second one then meets.
  for (bool lackingFirst : {false, true}) {
    SCOPED_TRACE(lackingFirst ? "the lacking character first" : "the covered character first");
    FontLibraryData data;
    data.insert(*FontData::from_path({kDejaVuMono, 0}, Slot::Regular, BrightloomFont{}));
    for (int i = 0; i < 3; ++i) data.fonts.emplace_back(FontAlias{0});
    const uint32_t sans_id = data.insert(*FontData::from_path({sans, 0}, Slot::Regular, BrightloomFont{}));
    FontLibrary hand = FontLibrary::with_data(std::move(data));
    // Regular text gets both characters from the one fallback font; the bold lookups below have to
    // split them between two.
    ASSERT_EQ(hand.resolve_font_for_char(kInBoth, kRegular).font_id, sans_id);
    ASSERT_EQ(hand.resolve_font_for_char(kRegularOnly, kRegular).font_id, sans_id);
    ResolvedFont covered, lacking;
    // Exactly one of the two conditions holds in each pass, so the character is looked up once,
    // either before or after the covered one.
    if (lackingFirst) lacking = hand.resolve_font_for_char(kRegularOnly, kBold);
    covered = hand.resolve_font_for_char(kInBoth, kBold);
    if (!lackingFirst) lacking = hand.resolve_font_for_char(kRegularOnly, kBold);

    // The covered character comes from a font that is bold by itself. The lacking one has to come
    // from the regular file, emboldened, and not from the plain regular entry.
    const FontData& real = owned(hand, covered.font_id);
    EXPECT_GE(real.weight, 700);
    EXPECT_FALSE(real.synthesize_bold) << "the installed bold face";
    ASSERT_NE(lacking.font_id, sans_id) << "drawn regular";
    EXPECT_TRUE(owned(hand, lacking.font_id).synthesize_bold);
    EXPECT_TRUE(owned(hand, lacking.font_id).path == owned(hand, sans_id).path);
    // Asked again, each keeps its font and nothing more is added.
    const size_t count = font_count(hand);
    // The neighbours U+1D5A1 and U+01C5 are new to the library, so this shows that the fonts are
    // reused and not merely that an earlier answer was remembered.
    EXPECT_EQ(hand.resolve_font_for_char(kRegularOnly + 1, kBold), lacking);
    EXPECT_EQ(hand.resolve_font_for_char(kInBoth + 1, kBold), covered);
    EXPECT_EQ(font_count(hand), count);
  }
}

TEST(FontLibraryResolve, PrivateUseComesFromTheProgramsOwnSymbolsFont) {
  // Installed text fonts map the powerline branch symbol and its neighbours to glyphs of their
  // own (a division sign, a plus-minus): what fontconfig alone would pick is not the symbol.
  const std::string system_pick = run("fc-match -f '%{postscriptname}' 'DejaVu Sans Mono:spacing=mono:charset=e0a0'");
  // The premise of the test: if fontconfig chose the symbols font on its own here, the checks
  // below would prove nothing.
  ASSERT_EQ(system_pick.rfind("SymbolsNF", 0), std::string::npos) << system_pick;

  ScratchDir dir;
  write_file(dir.path() / "symbols.ttf", read_file(kFontDir + "/SymbolsNerdFont-Regular.ttf"));
  // Has to come before create(), which builds the cascade from the fonts known at that moment.
  text::register_fonts_in_dir(dir.path().string());
  auto [library, errors] = FontLibrary::create(family("DejaVu Sans Mono"));
  const auto cascade = text::default_cascade_list(library.ct_font(0));
  ASSERT_FALSE(cascade.empty());
  // Exactly once: the registered file takes part in the cascade and is not listed a second time.
  EXPECT_EQ(std::count(cascade.begin(), cascade.end(), text::FontLocation{(dir.path() / "symbols.ttf").string(), 0}),
            1);
  // Five symbols in four styles. Bold and italic must not lead away from the symbols font to a
  // text font that happens to have a face in that style.
  for (uint32_t cp : {0xE0A0u, 0xE0A1u, 0xE0A2u, 0xE0A3u, 0xF09Bu}) {
    for (FontAttributes attributes : {kRegular, kBold, kItalic, kBoldItalic}) {
      const ResolvedFont r = library.resolve_font_for_char(cp, attributes);
      EXPECT_EQ(library.ct_font(r.font_id).postscript_name().rfind("SymbolsNF", 0), 0u)
          << std::hex << cp << " weight " << std::dec << attributes.weight << " from "
          << library.ct_font(r.font_id).postscript_name();
    }
  }
  // What the faces draw stays theirs.
  EXPECT_EQ(library.resolve_font_for_char('a', kRegular).font_id, 0u);
  EXPECT_EQ(library.ct_font(library.resolve_font_for_char(0x4E00, kRegular).font_id).postscript_name().rfind(
                "NotoSansCJK", 0),
            0u);
}

TEST(FontLibraryResolve, PlatformFallbackIsInsertedOnceAndRemembered) {
  // Two fonts are put in by hand, with no cascade and no aliases, so the next font discovered must
  // get id 2.
  FontLibraryData data;
  text::FontLocation dejavu{kDejaVuMono, 0};
  data.insert(*FontData::from_path(dejavu, Slot::Regular, BrightloomFont{}));
  // A font the platform found earlier: known by name, never by coverage.
  uint32_t emoji_id = data.insert(FontData::from_platform_font(text::FontHandle::from_path(kNotoEmoji)));
  FontLibrary library = FontLibrary::with_data(std::move(data));

  log::LogCapture capture;
  // The coverage of id 1 cannot be tested, so the platform is asked. It names the font that is
  // already there, and the lookup returns the existing id instead of adding a second entry.
  EXPECT_EQ(library.resolve_font_for_char(0x1F600, kRegular), (ResolvedFont{emoji_id, true}));
  EXPECT_EQ(library.resolve_font_for_char(0x1F601, kRegular), (ResolvedFont{emoji_id, true}));
  EXPECT_EQ(font_count(library), 2u);

  ResolvedFont cjk = library.resolve_font_for_char(0x4E00, kRegular);
  // Nothing in the library covers this character, so the font the platform finds is added at the
  // end, after ids 0 and 1.
  EXPECT_EQ(cjk.font_id, 2u);
  EXPECT_FALSE(cjk.is_color);
  EXPECT_EQ(capture.count("CoreText cascade discovered NotoSansCJK", log::Level::debug), 1u);
  EXPECT_FALSE(owned(library, 2).path) << "a discovered font keeps no file";
  EXPECT_EQ(library.resolve_font_for_char(0x4E8C, kItalic), cjk) << "the same font by its name";
  // Bold text stays on the discovered font here; no bold or emboldened entry is added for it, as
  // the count of three confirms.
  EXPECT_EQ(library.resolve_font_for_char(0x4E00, kBold), cjk);
  EXPECT_EQ(font_count(library), 3u);
  // Three lookups went to the CJK font and two to the emoji font, yet a single discovery is
  // logged, because the emoji font was there from the start.
  EXPECT_EQ(capture.count("cascade discovered"), 1u);
}

TEST(FontLibraryResolve, ThreadsDiscoveringTheSameFontInsertItOnce) {
  FontLibraryData data;
  data.insert(*FontData::from_path({kDejaVuMono, 0}, Slot::Regular, BrightloomFont{}));
  FontLibrary library = FontLibrary::with_data(std::move(data));
  // Four CJK characters and three emoji lead to two fonts. Four threads ask for them in the same
  // order, so they are likely to miss the same font at the same time.
  const uint32_t cps[] = {0x4E00, 0x4E8C, 0x4E09, 0x56DB, 0x1F600, 0x1F601, 0x1F602};
  // Sized before the threads start. Each thread appends to its own inner vector, and the outer one
  // no longer grows, so the references stay valid without a lock.
  std::vector<std::vector<ResolvedFont>> results(4);
  std::vector<std::thread> threads;
  for (auto& out : results)
    threads.emplace_back([&] {
      for (uint32_t cp : cps) out.push_back(library.resolve_font_for_char(cp, kRegular));
    });
  // Results and counts are read after every thread has ended.
  for (auto& t : threads) t.join();
  for (const auto& out : results) EXPECT_EQ(out, results[0]);
  std::set<std::string> names;
  // Starts at 1 to leave out the font put in by hand. A font inserted twice would give its name
  // twice, and the set would be smaller than the number of ids.
  for (uint32_t id = 1; id < font_count(library); ++id) names.insert(library.ct_font(id).postscript_name());
  EXPECT_EQ(names.size(), font_count(library) - 1) << "no font inserted twice";
  EXPECT_EQ(font_count(library), 3u) << "one CJK face and the emoji font";
}

TEST(FontLibraryResolve, CustomGlyphRegistryComesFirst) {
  FontLibraryData data;
  data.insert(*FontData::from_path({kDejaVuMono, 0}, Slot::Regular, BrightloomFont{}));
  FontLibrary library = FontLibrary::with_data(std::move(data));
  // The registry has the number 7 and claims 'x' alone. The claim wins even though font 0 has an
  // x, but only for a lookup that passes 7: another number, or none, goes to the fonts as usual.
  library.add_glyph_registry(7, [](uint32_t cp) { return cp == 'x'; });
  EXPECT_EQ(library.resolve_font_for_char('x', kRegular, 7u).font_id, kCustomGlyphFontId);
  EXPECT_EQ(library.resolve_font_for_char('y', kRegular, 7u).font_id, 0u);
  EXPECT_EQ(library.resolve_font_for_char('x', kRegular, 8u).font_id, 0u);
  EXPECT_EQ(library.resolve_font_for_char('x', kRegular).font_id, 0u);
}

TEST(FontLibraryResolve, CoverageOfClusters) {
  FontData dejavu = *FontData::from_path({kDejaVuMono, 0}, Slot::Regular, BrightloomFont{});
  struct Row {
    std::vector<uint32_t> cluster;
    bool covered;
  };
  const Row rows[] = {
      {{}, true},
      {{'a'}, true},
      {{0x4E00}, false},
      {{0x200D}, true},           // a lone joiner is not drawn, so any font covers it
      {{0x4E00, 0x200D}, false},  // beside a character the joiner counts for nothing
      {{'e', 0x301}, true},
  };
  for (const Row& row : rows) EXPECT_EQ(cluster_covered(row.cluster, dejavu), row.covered) << row.cluster.size();
  // The same file as above, but opened as a platform font, so the entry holds neither path nor
  // bytes. Coverage then cannot be tested, and the answer is no even for a letter that the font
  // does have.
  FontData found = FontData::from_platform_font(text::FontHandle::from_path(kDejaVuMono));
  const uint32_t a[] = {'a'};
  EXPECT_FALSE(cluster_covered(a, found)) << "no file or bytes to test";
}

}  // namespace
}  // namespace kel::renderer
