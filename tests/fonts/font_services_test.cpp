/*
 * Checks the text layer against real fonts: ranking and finding faces, opening handles, shaping,
 * rasterising, metrics, fallback and registering extra directories. Where an outside answer
 * exists, the expected value comes from running fc-list, fc-match or hb-shape and parsing the
 * output, so those tools and the fonts named here have to be installed. A typical test opens a
 * FontHandle, passes it to a free function such as shape_text or rasterize_glyph, and compares the
 * plain structs that come back. Font registration is state shared by the whole process, so what
 * one test registers can show up in the results of another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "font_test_support.hpp"
#include "platform/text/font_score.hpp"
#include "platform/text/font_services.hpp"
#include "support/log.hpp"

namespace kel::text {
namespace {

using namespace kel::testing;

FontHandle upright() { return FontHandle::from_path(kFontDir + "/CascadiaCode.ttf"); }

// Sums the coverage of a bitmap so that two renderings can be compared by weight. A grayscale
// bitmap has one byte per pixel and is added up whole; a colour one has four, of which just the
// alpha counts, so two colour pixels contribute bytes 3 and 7. A bitmap without data gives 0.
uint64_t ink(const RasterizedGlyph& g) {
  uint64_t sum = 0;
  for (size_t i = g.is_color ? 3 : 0; i < g.data.size(); i += g.is_color ? 4 : 1) sum += g.data[i];
  return sum;
}

// ---- ranking ----

TEST(FontScore, StyleCoverageOfWantedBold) {
  // Style names as fontconfig lists JetBrains Mono's faces.
  std::set<std::string> styles;
  // Collected so that the loop can check that each row names a style the installed family really
  // has; the scores alone would come out the same for an invented name.
  for (const FontCandidate& c : font_candidates("JetBrains Mono", false, false, std::nullopt)) styles.insert(c.style_name);
  const std::vector<std::string> wanted = wanted_style_names(true, false, std::nullopt);
  struct Row {
    const char* style;
    uint8_t coverage;
    bool exact;
  };
  // The expected coverage is 255 less the characters a style name has beyond the wanted "Bold":
  // SemiBold has 4 more and gets 251, Bold Italic has 7 more and gets 248. Only the full match
  // also counts as exact.
  for (Row row : {Row{"Bold", 255, true}, Row{"SemiBold", 251, false}, Row{"Bold Italic", 248, false}}) {
    SCOPED_TRACE(row.style);
    EXPECT_TRUE(styles.count(row.style)) << "fontconfig lists no JetBrains Mono face " << row.style;
    EXPECT_EQ(style_coverage(row.style, wanted), row.coverage);
    CandidateFacts facts;
    facts.style_name = row.style;
    EXPECT_EQ(score_candidate(facts, wanted, true, false).exact_style, row.exact);
  }
}

// The table bytes claim bold and italic, and the score is asked for bold and italic, so a false
// result means that an axis value overruled the tables. At wght 400 the bold bit loses while the
// italic bit, which no axis contradicts, still holds. With both slant axes present, ital 0 beats
// slnt -10 in either order. An axis without a value leaves the table bits in force.
TEST(FontScore, VariationDecidesOverTableBits) {
  const uint32_t wght = tag_of("wght"), ital = tag_of("ital"), slnt = tag_of("slnt");
  // Both tables are big-endian, so the low byte of a 16-bit field is the second one: macStyle
  // starts at 44 and fsSelection at 62, which puts the bits set below at 45 and 63. In
  // fsSelection, italic is bit 0 and bold is bit 5, together 0x21.
  std::vector<uint8_t> head(54, 0), os2(96, 0);
  head[45] = 0x03;  // macStyle: bold, italic
  os2[63] = 0x21;   // fsSelection: italic, bold
  struct Row {
    const char* name;
    std::vector<AxisValue> axes;
    bool bold, italic;
  };
  const Row rows[] = {
      {"wght 400", {{wght, 400.0}}, false, true},
      {"wght 700", {{wght, 700.0}}, true, true},
      {"slnt then ital", {{slnt, -10.0}, {ital, 0.0}}, true, false},
      {"ital then slnt", {{ital, 0.0}, {slnt, -10.0}}, true, false},
      {"axis without value", {{wght, std::nullopt}}, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CandidateFacts facts;
    facts.head = head;
    facts.os2 = os2;
    facts.variation = row.axes;
    std::vector<std::string> wanted = {"Regular"};
    FontScore score = score_candidate(facts, wanted, true, true);
    EXPECT_EQ(score.bold_matches, row.bold);
    EXPECT_EQ(score.italic_matches, row.italic);
  }
}

TEST(FontScore, LaterOfEqualScoresWins) {
  // a and b tie, so index 1 shows that the later one is taken. worse has one glyph fewer and must
  // not win merely by standing last.
  FontScore a{true, false, true, true, 200, 100}, b = a, worse = a;
  worse.glyph_count = 99;
  EXPECT_EQ(best_candidate(std::vector<FontScore>{a, b}), 1u);
  EXPECT_EQ(best_candidate(std::vector<FontScore>{a, b, worse}), 1u);
  EXPECT_EQ(best_candidate(std::vector<FontScore>{}), std::nullopt);
  // The first candidate has nothing but its first field, while the other is better in all the
  // rest, with its numbers as high as 255 and 65535. That the first still wins shows that later
  // fields break ties and are not added up against earlier ones.
  FontScore mono_only{true, false, false, false, 0, 0}, rest{false, true, true, true, 255, 65535};
  EXPECT_EQ(best_candidate(std::vector<FontScore>{mono_only, rest}), 0u) << "monospace ranks first";
}

// ---- finding faces ----

TEST(FindFontPath, CandidatesAreWhatFontconfigLists) {
  // Sets make the comparison independent of order and of repeated lines. Both sides use the same
  // "path:index" key, so faces that share one file stay distinct.
  std::set<std::string> ours, oracle;
  for (const FontCandidate& c : font_candidates("JetBrains Mono", false, false, std::nullopt))
    ours.insert(c.location.path + ":" + std::to_string(c.location.index));
  // The doubled backslash leaves \n for fc-list itself to turn into a line break; the shell's
  // single quotes pass it through untouched.
  for (const std::string& line : lines(run("fc-list -f '%{file}:%{index}\\n' 'JetBrains Mono'"))) oracle.insert(line);
  // Without this check, two empty sets would compare equal and the test would pass on a machine
  // that lacks the family.
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, oracle);
}

TEST(FindFontPath, PicksTheFaceOfTheSlot) {
  const std::string dir = "/usr/share/fonts/truetype/jetbrains-mono/";
  struct Row {
    bool bold, italic;
    std::optional<std::string> style;
    std::optional<std::string> file;
  };
  const Row rows[] = {
      {false, false, std::nullopt, "JetBrainsMono-Regular.ttf"},
      {true, false, std::nullopt, "JetBrainsMono-Bold.ttf"},
      {false, true, std::nullopt, "JetBrainsMono-Italic.ttf"},
      {true, true, std::nullopt, "JetBrainsMono-BoldItalic.ttf"},
      {false, false, "Light", "JetBrainsMono-Light.ttf"},
      // A style that matches nothing is not retried by family alone.
      {false, false, "NoSuchStyle", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file.value_or("none"));
    auto found = find_font_path("JetBrains Mono", row.bold, row.italic, row.style);
    // A row without a file expects no result, and has to leave the loop body before the assertion
    // and the dereference below.
    if (!row.file) {
      EXPECT_EQ(found, std::nullopt);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, dir + *row.file);
  }
  EXPECT_EQ(find_font_path("No Such Family Anywhere", false, false, std::nullopt), std::nullopt);
}

TEST(FindFontPath, BoldOfAFamilyWithoutBoldFallsBackToTheFamily) {
  // Symbola has one face: the bold query finds nothing and the family alone gives it.
  auto found = find_font_path("Symbola", true, false, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_NE(found->path.find("Symbola"), std::string::npos);
}

TEST(FindFontPath, VariableFontNamedInstancesKeepTheirIndex) {
  auto regular = find_font_path("Inter", false, false, std::nullopt);
  auto bold = find_font_path("Inter", true, false, std::nullopt);
  ASSERT_TRUE(regular && bold);
  // The whole index goes into from_path, because its upper 16 bits carry the number of the named
  // instance and the lower 16 the face within the file: 0x00020000 is instance 2 of face 0.
  // Passing the path alone would lose the choice of weight.
  FontHandle r = FontHandle::from_path(regular->path, regular->index);
  FontHandle b = FontHandle::from_path(bold->path, bold->index);
  EXPECT_FALSE(r.symbolic_traits() & kTraitBold);
  EXPECT_TRUE(b.symbolic_traits() & kTraitBold) << bold->path << ":" << bold->index;
  EXPECT_NE(bold->index >> 16, 0u) << "the bold face is a named instance of the variable font";
}

TEST(FindFontPath, CollectionFaceIsTheOneFontconfigNames) {
  auto found = find_font_path("Noto Sans Mono CJK JP", false, false, std::nullopt);
  ASSERT_TRUE(found);
  auto oracle = lines(run("fc-list -f '%{file}:%{index}\\n' 'Noto Sans Mono CJK JP:style=Regular'"));
  // The comparison uses the first line, so the query has to yield exactly one face.
  ASSERT_EQ(oracle.size(), 1u);
  EXPECT_EQ(found->path + ":" + std::to_string(found->index), oracle[0]);
  // A non-zero index proves that the wanted face is not the first of its collection. The
  // PostScript name then shows that from_path honours the index.
  EXPECT_NE(found->index, 0u);
  EXPECT_EQ(FontHandle::from_path(found->path, found->index).postscript_name(), "NotoSansMonoCJKjp-Regular");
}

// ---- handles ----

TEST(FontHandle, OpensFacesAndRefusesNonFonts) {
  // A handle tests false when no face could be opened, here for a missing path, a text file and a
  // directory.
  EXPECT_TRUE(FontHandle::from_path(kDejaVuMono));
  EXPECT_FALSE(FontHandle::from_path("/nonexistent/font.ttf"));
  EXPECT_FALSE(FontHandle::from_path(kFontDir + "/OFL-CascadiaCode.txt"));
  EXPECT_FALSE(FontHandle::from_path("/usr/share/fonts"));
  FontHandle dejavu = FontHandle::from_path(kDejaVuMono);
  EXPECT_EQ(dejavu.postscript_name(), "DejaVuSansMono");
  EXPECT_EQ(dejavu.family_name(), "DejaVu Sans Mono");
  EXPECT_TRUE(dejavu.symbolic_traits() & kTraitMonospace);
  EXPECT_TRUE(FontHandle::from_path(kNotoEmoji).symbolic_traits() & kTraitColorGlyphs);
}

TEST(FontHandle, FeaturesChangeShapingAndAnEmptyListKeepsTheHandle) {
  FontHandle font = upright();
  EXPECT_TRUE(font.with_features({}).same_object(font));
  // The OR turns the first byte of the tag into 0xFF, which is outside ASCII. Once that entry is
  // dropped nothing is left to apply, so the result has to be the same object, as for an empty
  // list.
  const FontFeature invalid[] = {{0xFF000000u | tag_of("aaa "), 1}};
  EXPECT_TRUE(font.with_features(invalid).same_object(font)) << "a tag that is not text is dropped";
  const FontFeature no_calt[] = {{tag_of("calt"), 0}};
  FontHandle plain = font.with_features(no_calt);
  ASSERT_FALSE(plain.same_object(font));
  auto ids = [](const std::vector<ShapedGlyph>& glyphs) {
    std::vector<uint16_t> out;
    for (const ShapedGlyph& g : glyphs) out.push_back(g.glyph_id);
    return out;
  };
  // Cascadia draws "->" as an arrow through contextual alternates.
  EXPECT_NE(ids(shape_text(font, "->", 16)), ids(shape_text(plain, "->", 16)));
  // With calt off, the output has to be the very glyphs the character map gives for the two
  // characters. The line above also shows that font itself was not altered by with_features.
  EXPECT_EQ(ids(shape_text(plain, "->", 16)), (std::vector<uint16_t>{font.glyph_for_char('-'), font.glyph_for_char('>')}));
}

TEST(FontHandle, WeightVariationMakesBoldInk) {
  FontHandle regular = upright();
  FontHandle bold = regular.with_wght_variation(700);
  ASSERT_TRUE(bold);
  EXPECT_EQ(bold.wght(), 700.0f);
  EXPECT_TRUE(bold.symbolic_traits() & kTraitBold);
  EXPECT_FALSE(regular.symbolic_traits() & kTraitBold);
  // The glyph id is looked up once and used with both handles, since a variation changes outlines
  // and not glyph numbering.
  uint16_t m = regular.glyph_for_char('m');
  // Bold has to have over a tenth more ink, so that rounding at the edges cannot pass for weight:
  // against 1000 it needs more than 1100.
  EXPECT_GT(ink(rasterize_glyph(bold, m, false, false, false, 32)),
            ink(rasterize_glyph(regular, m, false, false, false, 32)) * 11 / 10);
  EXPECT_FALSE(FontHandle::from_path(kDejaVuMono).with_wght_variation(700)) << "no wght axis";
}

// ---- shaping ----

struct OracleGlyph {
  // The fields carry the names of the JSON keys that hb_shape parses; offset and advance are whole
  // font units.
  unsigned g, cl;
  int dx, ax;
};

// Runs hb-shape and picks the glyph records out of its JSON by text search. Glyph names are turned
// off because %u needs numeric ids, and UTF-8 clusters are requested so that they are byte offsets
// like those of shape_text. extra adds options such as a variation.
std::vector<OracleGlyph> hb_shape(const std::string& font, const std::string& text, const std::string& extra = "") {
  std::string json = run("hb-shape --no-glyph-names --utf8-clusters --output-format=json " + extra + " '" + font + "' '" + text + "'");
  std::vector<OracleGlyph> out;
  for (size_t at = json.find("{\"g\":"); at != std::string::npos; at = json.find("{\"g\":", at + 1)) {
    OracleGlyph o{};
    int dy, ay;
    // dy and ay are read only to get past them. A record that does not yield all six numbers is
    // left out, which the callers notice through their size assertions.
    if (sscanf(json.c_str() + at, "{\"g\":%u,\"cl\":%u,\"dx\":%d,\"dy\":%d,\"ax\":%d,\"ay\":%d", &o.g, &o.cl, &o.dx, &dy,
               &o.ax, &ay) == 6)
      out.push_back(o);
  }
  return out;
}

TEST(Shaping, AgreesWithHbShape) {
  struct Row {
    std::string font;
    std::string text;
  };
  const Row rows[] = {
      {kFontDir + "/CascadiaCode.ttf", "a->b != c <= d www"},
      {kFontDir + "/CascadiaCodeItalic.ttf", "fi fl => ||"},
      {kDejaVuMono, "hello, world"},
      {kDejaVuSans, "AVAWAY To"},  // kerning
      {kDejaVuSans, "e\xCC\x81 a\xCC\x88"},  // combining marks placed by the font
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.font + " " + row.text);
    FontHandle font = FontHandle::from_path(row.font);
    // hb-shape prints font units: one em is upem of them.
    const float size = 100, per_unit = size / float(font.units_per_em());
    auto ours = shape_text(font, row.text, size);
    auto oracle = hb_shape(row.font, row.text);
    ASSERT_EQ(ours.size(), oracle.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].glyph_id, oracle[i].g) << i;
      EXPECT_EQ(ours[i].cluster, oracle[i].cl) << i;
      // Our advance runs from where one glyph is drawn to where the next one is drawn, so the
      // change in x offset is folded into it. With an advance of 600, an offset of 0 and a next
      // offset of -100, the expected value is 500 units. After the last glyph the next offset
      // counts as 0.
      int next_dx = i + 1 < oracle.size() ? oracle[i + 1].dx : 0;
      EXPECT_NEAR(ours[i].advance, (oracle[i].ax + next_dx - oracle[i].dx) * per_unit, 1e-3) << i;
    }
  }
}

TEST(Shaping, VariationShapesAsHbShapeWithTheSameWeight) {
  FontHandle bold = upright().with_wght_variation(700);
  auto ours = shape_text(bold, "Wm", 20.48f);
  auto oracle = hb_shape(kFontDir + "/CascadiaCode.ttf", "Wm", "--variations=wght=700");
  ASSERT_EQ(ours.size(), oracle.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].glyph_id, oracle[i].g);
    // At 20.48 px and 2048 units per em one font unit is 0.01 px, hence the division by 100.
    EXPECT_NEAR(ours[i].advance, oracle[i].ax / 100.0, 0.01);
  }
}

TEST(Shaping, ClustersAndLineWidth) {
  FontHandle font = FontHandle::from_path(kDejaVuMono);
  EXPECT_TRUE(shape_text(font, "", 12).empty());
  EXPECT_TRUE(shape_text_utf16(font, {}, 12).empty());

  // The literal is split because a hex escape takes in as many hex digits as follow, and b is one.
  // Clusters count units of the input's own encoding: the emoji fills bytes 1 to 4 here, so b is
  // at 5, while in UTF-16 it is a surrogate pair and b is at 3.
  auto utf8 = shape_text(font, "a\xF0\x9F\x98\x80" "b", 12);
  ASSERT_EQ(utf8.size(), 3u);
  EXPECT_EQ(utf8[0].cluster, 0u);
  EXPECT_EQ(utf8[1].cluster, 1u);
  EXPECT_EQ(utf8[2].cluster, 5u);
  const uint16_t units[] = {'a', 0xD83D, 0xDE00, 'b'};
  auto utf16 = shape_text_utf16(font, units, 12);
  ASSERT_EQ(utf16.size(), 3u);
  EXPECT_EQ(utf16[2].cluster, 3u);

  // The advances add up to the line's width: 12 columns of 1233/2048 em at 20 px.
  auto line = shape_text(font, "hello, world", 20);
  float sum = 0;
  for (const ShapedGlyph& g : line) {
    EXPECT_EQ(g.x_offset, 0.0f);
    sum += g.advance;
  }
  // One column is 1233 * 20 / 2048, about 12.04 px, which makes about 144.49 px for the twelve.
  EXPECT_NEAR(sum, 12 * 1233 * 20 / 2048.0, 1e-3);
  EXPECT_NEAR(line.back().advance, 1233 * 20 / 2048.0, 1e-4);
}

// A mark the font lacks would draw the font's empty box over its letter: it draws nothing, and
// what follows keeps its place. A letter the font lacks keeps its box.
TEST(Shaping, MarksTheFontLacksDrawNothingAndLettersItLacksTheirBox) {
  FontHandle font = FontHandle::from_path(kJetBrainsRegular);
  ASSERT_TRUE(font);
  const float size = 20;
  // The font is monospaced, so the advance of x serves as the width of one column for the check at
  // the end.
  const float cell = shape_text(font, "x", size).at(0).advance;
  struct Row {
    const char* name;
    std::u16string text;
    size_t glyphs;  // expected
    size_t boxes;   // of them, the font's empty box (glyph 0)
  };
  const std::u16string graves(8, u'\u0316');
  // The first row goes in as ten UTF-16 units and comes out as two glyphs, because the eight marks
  // vanish. In the second the mark stays as a glyph of its own. In the third the unknown letter
  // stays as glyph 0.
  const Row rows[] = {
      {"eight graves below, which the font lacks", u"g" + graves + u"x", 2, 0},
      {"a mark the font has", u"q\u0301x", 3, 0},
      {"a letter the font lacks", u"\u0F40x", 2, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // char16_t and uint16_t are distinct types of the same size, so the units need a cast before
    // they can be passed on.
    const auto shaped = shape_text_utf16(font, {reinterpret_cast<const uint16_t*>(row.text.data()), row.text.size()}, size);
    ASSERT_EQ(shaped.size(), row.glyphs);
    EXPECT_EQ(size_t(std::count_if(shaped.begin(), shaped.end(), [](const ShapedGlyph& g) { return g.glyph_id == 0; })),
              row.boxes);
  }
  // The x after the lacking marks stands one cell on, as after a bare g.
  const std::u16string text = u"g" + graves + u"x";
  const auto shaped = shape_text_utf16(font, {reinterpret_cast<const uint16_t*>(text.data()), text.size()}, size);
  ASSERT_EQ(shaped.size(), 2u);
  EXPECT_NEAR(shaped[0].advance, cell, 1e-3);
  // The cluster still counts the removed marks: one unit for g and eight for the graves put x at
  // 9.
  EXPECT_EQ(shaped[1].cluster, 9u);
}

// ---- rasterising ----

TEST(Rasterize, BoxArithmetic) {
  struct Row {
    double x, y, w, h;
    GlyphBox box;
  };
  // The expected boxes follow from rounding outwards plus a margin: left is floor(x) - 1, bottom
  // is floor(y), and width and height are the rounded-up size plus 2. In the second row, x 1.5 and
  // width 4.0 give left 0 and width 6, while y -2.25 and height 0.5 give bottom -3 and height 3.
  const Row rows[] = {
      {0.0, 0.0, 3.2, 5.0, {-1, 0, 6, 7}},
      {1.5, -2.25, 4.0, 0.5, {0, -3, 6, 3}},
      {-0.2, 3.0, 0.01, 0.01, {-2, 3, 3, 3}},
  };
  for (const Row& row : rows) {
    GlyphBox box = glyph_bitmap_box(row.x, row.y, row.w, row.h);
    EXPECT_EQ(box.left, row.box.left);
    EXPECT_EQ(box.bottom, row.box.bottom);
    EXPECT_EQ(box.width, row.box.width);
    EXPECT_EQ(box.height, row.box.height);
  }
}

TEST(Rasterize, GrayscaleGlyphsKeepAMarginAndSyntheticStylesWiden) {
  FontHandle font = FontHandle::from_path(kDejaVuMono);
  uint16_t space = font.glyph_for_char(' '), h = font.glyph_for_char('H');
  RasterizedGlyph empty = rasterize_glyph(font, space, false, false, false, 16);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(empty.width, 0u);
  EXPECT_FALSE(empty.is_color);

  RasterizedGlyph plain = rasterize_glyph(font, h, false, false, false, 32);
  // Fatal on mismatch, because the loops below index the data by width and height.
  ASSERT_EQ(plain.data.size(), size_t(plain.width) * plain.height);
  EXPECT_FALSE(plain.is_color);
  // H stands on the baseline: the bitmap's bottom edge lies one pixel below it, and its left
  // edge one pixel left of the ink.
  EXPECT_EQ(plain.top - int(plain.height), -1);
  for (uint32_t y = 0; y < plain.height; ++y) EXPECT_EQ(plain.data[y * plain.width], 0) << "left column";
  for (uint32_t x = 0; x < plain.width; ++x) EXPECT_EQ(plain.data[(plain.height - 1) * plain.width + x], 0) << "bottom row";
  EXPECT_GT(ink(plain), 0u);

  // The three flags are told apart by position alone: the first asks for colour, the second for
  // the slant and the third for the added weight.
  RasterizedGlyph bold = rasterize_glyph(font, h, false, false, true, 32);
  RasterizedGlyph italic = rasterize_glyph(font, h, false, true, false, 32);
  EXPECT_GT(bold.width, plain.width);
  EXPECT_GT(ink(bold), ink(plain));
  EXPECT_GT(italic.width, plain.width) << "the shear leans the top right";
  // The shear moves rows sideways and leaves them at their height.
  EXPECT_EQ(italic.height, plain.height);
}

TEST(Rasterize, ColorEmojiFromBitmapStrikes) {
  FontHandle emoji = FontHandle::from_path(kNotoEmoji);
  uint16_t grin = emoji.glyph_for_char(0x1F600);
  ASSERT_NE(grin, 0);
  RasterizedGlyph g = rasterize_glyph(emoji, grin, true, false, false, 32);
  EXPECT_TRUE(g.is_color);
  ASSERT_EQ(g.data.size(), size_t(g.width) * g.height * 4);
  // The strike is scaled to the requested size, so the width has to land near 32 px instead of at
  // the strike's own size.
  EXPECT_GE(g.width, 30u);
  EXPECT_LE(g.width, 44u);
  EXPECT_GT(ink(g), 0u);
  // Premultiplied: no channel exceeds its alpha; and the face is yellow, red over blue.
  uint64_t red = 0, blue = 0;
  for (size_t i = 0; i < g.data.size(); i += 4) {
    // One step above alpha is tolerated for rounding. The addition is done in int, so an alpha of
    // 255 does not wrap to 0.
    EXPECT_LE(std::max({g.data[i], g.data[i + 1], g.data[i + 2]}), g.data[i + 3] + 1);
    red += g.data[i], blue += g.data[i + 2];
  }
  EXPECT_GT(red, blue * 2);

  // A colour glyph without ink is drawn in its advance box.
  FontMetrics m = font_metrics(emoji, 32);
  RasterizedGlyph space = rasterize_glyph(emoji, emoji.glyph_for_char(' '), true, false, false, 32);
  EXPECT_TRUE(space.is_color);
  EXPECT_EQ(space.left, -1);
  // The same rounding as in the box arithmetic above: the line height rounded up, plus a margin
  // pixel on both sides.
  EXPECT_EQ(space.height, uint32_t(std::ceil(m.ascent + m.descent) + 2));
  EXPECT_EQ(ink(space), 0u);
}

TEST(Rasterize, AbsurdSizesAreClamped) {
  // Has to exist before the first oversized call, or a warning logged by that call would go
  // uncounted.
  log::LogCapture capture;
  FontHandle font = FontHandle::from_path(kDejaVuMono);
  uint16_t w = font.glyph_for_char('W');
  // 10000 points at 96 dots per inch, about 13333 px. Equal bitmap sizes here and at
  // kMaxFontSizePx show that the size was cut to the limit.
  RasterizedGlyph huge = rasterize_glyph(font, w, false, false, true, 10000.0f * 96 / 72);
  RasterizedGlyph capped = rasterize_glyph(font, w, false, false, true, kMaxFontSizePx);
  EXPECT_EQ(huge.width, capped.width);
  EXPECT_EQ(huge.height, capped.height);
  // 4 MiB, which at one byte per pixel is a bitmap of 2048 by 2048.
  EXPECT_LE(huge.data.size(), size_t(4) << 20);
  EXPECT_EQ(font_metrics(font, 1e9f).ascent, font_metrics(font, kMaxFontSizePx).ascent);
  RasterizedGlyph emoji = rasterize_glyph(FontHandle::from_path(kNotoEmoji), 1000, true, false, false, 1e6f);
  EXPECT_LE(emoji.width, kMaxGlyphBitmapSide);
  // Zero, negative and NaN sizes give an empty bitmap; they are not raised to some smallest size.
  for (float bad : {0.0f, -3.0f, std::nanf("")}) EXPECT_TRUE(rasterize_glyph(font, w, false, false, false, bad).data.empty());
  // Several calls above go over the limit, yet at most one warning may result. None at all passes
  // too.
  EXPECT_LE(capture.count("clamped", log::Level::warn), 1u);
}

// ---- metrics ----

TEST(Metrics, LineMetricsAndStrikeout) {
  FontHandle font = FontHandle::from_path(kDejaVuMono);
  FontMetrics m = font_metrics(font, 20.48f);  // 1/100 px per font unit of DejaVu's 2048
  EXPECT_NEAR(m.ascent, 19.01f, 0.01f);
  EXPECT_NEAR(m.descent, 4.83f, 0.01f);
  // Positions are measured upwards from the baseline, so an underline is negative and a strikeout
  // positive.
  EXPECT_LT(m.underline_position, 0);
  EXPECT_GT(m.underline_thickness, 0);
  EXPECT_GT(m.x_height, 0);
  auto strike = read_os2_strikeout(font, 20.48f);
  ASSERT_TRUE(strike);
  EXPECT_EQ(m.strikeout_position, strike->position);
  EXPECT_GT(strike->position, 0);

  // The same face with both OS/2 strikeout fields zeroed falls back to half the x-height.
  auto bytes = read_file(kDejaVuMono);
  std::span<const uint8_t> os2 = font.table(tag_of("OS/2"));
  // table() returns a view into the handle's file bytes, so the pointer difference is the table's
  // offset in the file and applies equally to the copy in bytes.
  size_t at = size_t(os2.data() - font.file_bytes().data());
  // Strikeout size is at offset 26 of the OS/2 table and strikeout position at 28, two bytes each,
  // so bytes 26 to 29 are cleared.
  std::fill(bytes.begin() + at + 26, bytes.begin() + at + 30, 0);
  ScratchDir dir;
  write_file(dir.path() / "zeroed.ttf", bytes);
  FontHandle zeroed = FontHandle::from_path(dir.path() / "zeroed.ttf");
  EXPECT_FALSE(read_os2_strikeout(zeroed, 20));
  FontMetrics z = font_metrics(zeroed, 20);
  EXPECT_EQ(z.strikeout_position, z.x_height * 0.5f);
  EXPECT_EQ(z.strikeout_thickness, z.underline_thickness);
}

TEST(Metrics, MaxAsciiAdvance) {
  FontHandle mono = FontHandle::from_path(kDejaVuMono);
  EXPECT_EQ(max_ascii_advance_px(mono, 0), std::nullopt);
  // 1233 font units at 0.01 px each.
  EXPECT_NEAR(*max_ascii_advance_px(mono, 20.48f), 12.33f, 1e-3);
  EXPECT_GT(*max_ascii_advance_px(FontHandle::from_path(kDejaVuSans), 20), 0);
  EXPECT_EQ(max_ascii_advance_px(FontHandle::from_path(kNotoEmoji), 20), std::nullopt) << "no glyph for ~";
}

// ---- fallback ----

TEST(Fallback, DiscoversWhatFontconfigMatches) {
  FontHandle base = FontHandle::from_path(kDejaVuMono);
  struct Row {
    uint32_t cp;
    std::string oracle_pattern;
    std::string file_part;
  };
  const Row rows[] = {
      {0x1F600, "DejaVu Sans Mono:spacing=mono:charset=1f600:color=true", "NotoColorEmoji"},
      {0x1F44D, "DejaVu Sans Mono:spacing=mono:charset=1f44d:color=true", "NotoColorEmoji"},
      {0x4E00, "DejaVu Sans Mono:spacing=mono:charset=4e00", "NotoSansCJK"},
      {0x1D11E, "DejaVu Sans Mono:spacing=mono:charset=1d11e", "Symbola"},  // musical symbol G clef
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file_part);
    FontHandle found = discover_fallback(base, row.cp);
    ASSERT_TRUE(found);
    // Glyph 0 means that the font lacks the character, so a fallback that returned it would be of
    // no use.
    EXPECT_NE(found.glyph_for_char(row.cp), 0);
    auto oracle = run("fc-match -f '%{file}' '" + row.oracle_pattern + "'");
    // Pins the oracle itself to the expected font, so that a differently configured machine fails
    // here with the path it chose.
    EXPECT_NE(oracle.find(row.file_part), std::string::npos) << oracle;
    EXPECT_EQ(FontHandle::from_path(oracle).postscript_name(), found.postscript_name());
  }
  EXPECT_FALSE(discover_fallback(base, 0x10FFFD)) << "a private-use code point nothing covers";
}

TEST(Fallback, CascadeIsFontconfigsSortedList) {
  FontHandle font = upright();
  std::vector<std::string> ours;
  // Fonts other tests of this process registered from scratch directories are not fontconfig's.
  for (const FontLocation& l : default_cascade_list(font))
    if (!l.path.starts_with("/tmp/")) ours.push_back(l.path + ":" + std::to_string(l.index));
  auto oracle = lines(run("fc-match -s -f '%{file}:%{index}\\n' 'Cascadia Code:spacing=mono'"));
  EXPECT_FALSE(ours.empty());
  // Vectors and not sets: the order of the cascade is part of what is compared.
  EXPECT_EQ(ours, oracle);
}

// ---- extra font directories ----

TEST(FontDirs, FileNamesThatCount) {
  struct Row {
    const char* name;
    bool font;
  };
  // The extension is matched without regard to case, and just the last one counts, so font.ttf.bak
  // fails. A name also needs something before the dot, which .ttf lacks.
  for (Row row : {Row{"A.TTF", true}, Row{"b.otc", true}, Row{"c.Otf", true}, Row{"d.ttc", true}, Row{".ttf", false},
                  Row{"font.ttf.bak", false}, Row{"font.woff", false}, Row{"ttf", false}, Row{"font.", false}})
    EXPECT_EQ(is_font_file_name(row.name), row.font) << row.name;
}

TEST(FontDirs, RegistersTheTreeAndSkipsBrokenFilesWithOneWarning) {
  ScratchDir dir;
  auto symbols = read_file(kFontDir + "/SymbolsNerdFont-Regular.ttf");
  std::filesystem::create_directories(dir.path() / "nested/deeper");
  write_file(dir.path() / "nested/deeper/A.TTF", symbols);
  // This file and .ttf hold the bytes of a working font, so nothing but their names can keep them
  // out.
  write_file(dir.path() / "font.ttf.bak", symbols);
  write_file(dir.path() / ".ttf", symbols);
  // The first third of a real font keeps a valid signature but loses table data, unlike
  // garbage.otf, which is wrong from its first byte.
  std::vector<uint8_t> truncated(symbols.begin(), symbols.begin() + symbols.size() / 3);
  write_file(dir.path() / "truncated.ttf", truncated);
  write_file(dir.path() / "garbage.otf", std::vector<uint8_t>(5000, 0x5A));
  write_file(dir.path() / "empty.ttc", {});

  log::LogCapture capture;
  register_fonts_in_dir(dir.path());
  register_fonts_in_dir((dir.path() / "missing").string());
  for (const char* name : {"truncated.ttf", "garbage.otf", "empty.ttc"})
    EXPECT_EQ(capture.count(name, log::Level::warn), 1u) << name;
  // A total of three also shows that the ignored names and the missing directory produce no such
  // warning.
  EXPECT_EQ(capture.count("skipped", log::Level::warn), 3u);

  std::set<std::string> paths;
  for (const FontCandidate& c : font_candidates("Symbols Nerd Font", false, false, std::nullopt))
    paths.insert(c.location.path);
  EXPECT_TRUE(paths.count((dir.path() / "nested/deeper/A.TTF").string()));
  EXPECT_FALSE(paths.count((dir.path() / "font.ttf.bak").string()));
  EXPECT_FALSE(paths.count((dir.path() / ".ttf").string()));
  auto found = find_font_path("Symbols Nerd Font", false, false, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, (dir.path() / "nested/deeper/A.TTF").string());
}

}  // namespace
}  // namespace kel::text
