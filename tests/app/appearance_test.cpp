// Colour schemes, theme files, the appearance members of the model, the app icon and the bundle
// fonts: all without a core.
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "appearance/app_icon.hpp"
#include "appearance/color_scheme.hpp"
#include "appearance/font_catalog.hpp"
#include "appearance/kel_theme.hpp"
#include "model/app_model.hpp"
#include "log_capture.hpp"
#include "workspace_fakes.hpp"

namespace orvanel {
namespace {

using testing::FakeSessions;

// An unknown name records a failure but does not stop the test: ADD_FAILURE is non-fatal, so the
// caller still gets a valid scheme, Kel, to go on with.
const ColorScheme& prebuiltNamed(const QString& name) {
  for (const ColorScheme& s : ColorScheme::prebuilt()) {
    if (s.name == name) return s;
  }
  ADD_FAILURE() << "no prebuilt " << name.toStdString();
  return ColorScheme::kel();
}

using testing::LogCapture;

// ---------------------------------------------------------------------------------------------
// Hex texts and luminance

TEST(HexReaderTest, LenientAndStrictReadersOverOneTable) {
  // -1 lies outside 0 to 0xffffff, so a refused text cannot be mistaken for black in the strict
  // column.
  constexpr int kNone = -1;
  struct Case {
    const char16_t* text;
    // The lenient reader has no way to report failure: 0 is both black and the answer for a text
    // it cannot read.
    uint32_t lenient;
    int strict;  // kNone when the strict reader gives no colour
  } cases[] = {
      {u"ff1261", 0xff1261, 0xff1261},
      {u"#ff1261", 0xff1261, 0xff1261},
      {u"#FF1261", 0xff1261, 0xff1261},
      {u" \t#ff1261\t ", 0xff1261, 0xff1261},
      {u"\u00a0#ff1261\u2003", 0xff1261, 0xff1261},  // other space separators trim too
      {u"#fff", 0x000fff, kNone},                    // short forms are not expanded
      {u"##ff1261", 0, kNone},
      {u"0xff1261", 0, kNone},
      {u"#ff1261\n", 0, kNone},  // line breaks are not trimmed
      {u"", 0, kNone},
      {u"#", 0, kNone},
      {u"+ff1261", 0xff1261, kNone},      // a sign only for the lenient reader
      {u"#ff000080", 0x000080, kNone},    // eight digits are not RGBA: the top byte drops
      {u"#00000000ff1261", 0xff1261, kNone},  // leading zeros are allowed
      {u"#1ff000080", 0, kNone},          // past 32 bits
      {u"#ff 1261", 0, kNone},
      {u"oops", 0, kNone},
      {u"#ＦＦ1261", 0, kNone},  // full-width digits are not hex
  };
  for (const auto& c : cases) {
    // The texts are UTF-16 literals because some cases hold no-break spaces and full-width digits,
    // which a Latin-1 or plain char literal would not carry reliably.
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(ColorScheme::parse(text), c.lenient) << text.toStdString();
    const auto strict = colorFromHex(text);
    // rgb() carries alpha in its top byte, so it is masked off before the comparison. Opaque red
    // would otherwise read 0xffff0000 and not 0xff0000. Alpha is checked on its own below.
    EXPECT_EQ(strict ? int(strict->rgb() & 0xffffff) : kNone, c.strict) << text.toStdString();
    if (strict) {
      EXPECT_EQ(strict->alpha(), 255);
    }
  }
}

// Each channel is scaled to 0..1, made linear and weighted 0.2126, 0.7152 and 0.0722. The weights
// add up to 1, so a grey's luminance is the linear value of its one channel: for #0a0a0a, 10 / 255
// = 0.0392, which is under the knee, and 0.0392 / 12.92 = 0.003035. A text that cannot be read
// counts as black.
TEST(HexReaderTest, LuminanceAndDarkness) {
  struct Case {
    const char* hex;
    double luminance;
  } cases[] = {
      {"#ffffff", 1.0}, {"#000000", 0.0}, {"oops", 0.0}, {"#ff0000", 0.2126}, {"#00ff00", 0.7152},
      {"#0000ff", 0.0722}, {"#808080", 0.21586050011389923},  // WCAG's figure for mid grey
      {"#0a0a0a", 0.0030352698354883}, // under the 0.03928 knee: divided by 12.92
  };
  for (const auto& c : cases) EXPECT_NEAR(ColorScheme::relativeLuminance(QLatin1String(c.hex)), c.luminance, 1e-9) << c.hex;
  // The prebuilt flags agree with the rule: dark is a background under 0.5.
  for (const ColorScheme& s : ColorScheme::prebuilt()) {
    // The flag is stored with each prebuilt scheme, not worked out on use, so a changed background
    // needs its flag looked at again.
    EXPECT_EQ(s.isDark, ColorScheme::relativeLuminance(s.background) < 0.5) << s.name.toStdString();
  }
  // Exactly 0.5 is not dark: a theme whose background sits on the line imports as light.
  auto grey = KelTheme::parse(QStringLiteral("background = '#bcbcbc'"), QStringLiteral("g"));
  // #bcbcbc has a luminance of about 0.503 and #bbbbbb about 0.497, so this is the darkest grey
  // that imports as light. Kel itself is dark, so the flag has to be worked out from the file's
  // background and not taken over with the other defaults.
  ASSERT_TRUE(grey);
  EXPECT_GT(ColorScheme::relativeLuminance(QStringLiteral("#bcbcbc")), 0.5);
  EXPECT_FALSE(grey->isDark);
}

// The two writers differ in more than case. Half intensity is 0.5 * 255 = 127.5, which the
// upper-case writer cuts to 127 (7F) and the lower-case one rounds to 128 (80). Colours given as
// whole bytes must come out the same from both. An invalid QColor gives an empty text, although
// its channels would read as black.
TEST(HexWriterTest, UpperTruncatesLowerRounds) {
  struct Case {
    QColor color;
    const char* upper;
    const char* lower;
  } cases[] = {
      {QColor::fromRgbF(0.5f, 0.5f, 0.5f), "#7F7F7F", "#808080"},
      {QColor(0xff, 0x12, 0x61), "#FF1261", "#ff1261"},
      {QColor(1, 2, 254), "#0102FE", "#0102fe"},  // bytes come back as themselves
      {QColor::fromHsvF(0.0f, 1.0f, 1.0f), "#FF0000", "#ff0000"},
      {QColor::fromRgbF(1.5f, -0.25f, 0.0f), "#FF0000", "#ff0000"},  // outside the gamut: clamped
      {QColor(), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexString(c.color), QLatin1String(c.upper)) << c.upper;
    EXPECT_EQ(kelHex(c.color), QLatin1String(c.lower)) << c.lower;
  }
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(ColorSchemeJsonTest, DecodingRules) {
  // The base record is a real encoding of Kel, so each case below differs from a valid record in
  // one key only and a refusal can be put down to that key.
  const QJsonObject good = QJsonDocument::fromJson(encodeColorSchemes({ColorScheme::kel()})).array().at(0).toObject();
  // Returns a changed copy and leaves the base record alone. Undefined takes the key out, while
  // Null keeps the key with a null value. The decoder treats both as a builtin source, but the two
  // are different documents.
  auto with = [&](const char* key, const QJsonValue& value) {
    QJsonObject o = good;
    if (value.isUndefined()) {
      o.remove(QLatin1String(key));
    } else {
      o.insert(QLatin1String(key), value);
    }
    return o;
  };
  // One entry where sixteen are expected. The long list has the full sixteen plus one more.
  // Neither length makes a record fail; a wrong type inside the list does.
  QJsonArray shortAnsi{QStringLiteral("#010101")};
  QJsonArray longAnsi = good.value(QStringLiteral("ansi")).toArray();
  longAnsi.append(QStringLiteral("#999999"));
  struct Case {
    const char* what;
    QJsonObject record;
    // A record without a source decodes as builtin, but an unknown source fails the record. The
    // comparison is case-sensitive, so "Custom" is unknown.
    std::optional<SchemeSource> source;  // none: the record does not decode
  } cases[] = {
      {"as written", good, SchemeSource::builtin},
      {"no source", with("source", QJsonValue::Undefined), SchemeSource::builtin},
      {"null source", with("source", QJsonValue::Null), SchemeSource::builtin},
      {"custom", with("source", QStringLiteral("custom")), SchemeSource::custom},
      {"imported", with("source", QStringLiteral("imported")), SchemeSource::imported},
      {"unknown source", with("source", QStringLiteral("Custom")), std::nullopt},
      {"numeric source", with("source", 1), std::nullopt},
      {"no name", with("name", QJsonValue::Undefined), std::nullopt},
      {"numeric cursor", with("cursor", 3), std::nullopt},
      {"isDark as text", with("isDark", QStringLiteral("true")), std::nullopt},
      {"no selection foreground", with("selectionForeground", QJsonValue::Undefined), std::nullopt},
      {"ansi not a list", with("ansi", QStringLiteral("#000000")), std::nullopt},
      {"ansi with a number", with("ansi", QJsonArray{1}), std::nullopt},
      {"short ansi", with("ansi", shortAnsi), SchemeSource::builtin},
      {"long ansi", with("ansi", longAnsi), SchemeSource::builtin},
  };
  for (const auto& c : cases) {
    // Each record is decoded in a list of its own, so a refused record shows as an empty list with
    // complete set to false.
    const DecodedSchemes d = decodeColorSchemes(QJsonDocument(QJsonArray{c.record}).toJson());
    EXPECT_EQ(d.complete, c.source.has_value()) << c.what;
    // Fatal, because the check below indexes the first scheme.
    ASSERT_EQ(d.schemes.size(), c.source ? 1u : 0u) << c.what;
    if (c.source) {
      EXPECT_EQ(d.schemes[0].source, *c.source) << c.what;
    }
  }
  // A short list is completed from the default scheme; extra entries are dropped.
  const auto completed = decodeColorSchemes(QJsonDocument(QJsonArray{with("ansi", shortAnsi)}).toJson()).schemes.at(0);
  // Slot 0 comes from the record and slot 15 from Kel: the short list fills from the front and the
  // default scheme supplies slots 1 to 15.
  EXPECT_EQ(completed.ansi[0], QStringLiteral("#010101"));
  EXPECT_EQ(completed.ansi[15], ColorScheme::kel().ansi[15]);

  // The written form: all nine keys, compact, and it reads back equal.
  const QByteArray all = encodeColorSchemes(ColorScheme::prebuilt());
  // The encoded list is stored as a single settings value, in compact form without line breaks.
  EXPECT_FALSE(all.contains('\n'));
  EXPECT_EQ(good.keys().size(), 9);
  const DecodedSchemes back = decodeColorSchemes(all);
  EXPECT_TRUE(back.complete);
  // Compares whole schemes in order, so a field left out by either the writer or the reader shows
  // up here.
  EXPECT_EQ(back.schemes, ColorScheme::prebuilt());
  // Documents that are not a list of records.
  for (const char* doc : {"", "{}", "[", "null", "[1]"}) EXPECT_FALSE(decodeColorSchemes(doc).complete) << doc;
}

// The engine gets 57 bytes: sixteen ANSI colours in slot order at 0 to 47, then foreground at 48,
// background at 51 and cursor at 54, each as red, green, blue. The order is a contract with the
// receiver, so a colour put anywhere but in its place would shift the ones after it.
TEST(ColorSchemeTest, EngineLayoutIs19RgbTriples) {
  ColorScheme s = ColorScheme::kel();
  const ColorScheme::EngineColors kel = s.engineColors();
  const uint8_t expected[57] = {
      0x39, 0x3a, 0x3d, 0xff, 0x12, 0x61, 0x2a, 0xd9, 0x47, 0xfc, 0xba, 0x28, 0x2d, 0x9a, 0xff, 0xdd, 0x30, 0xff,
      0x17, 0xd5, 0xdf, 0xe7, 0xe7, 0xe7, 0x6b, 0x6b, 0x6b, 0xc5, 0x55, 0x55, 0xaa, 0xc4, 0x74, 0xfe, 0xca, 0x88,
      0x82, 0xb8, 0xc8, 0xc2, 0x8c, 0xb8, 0x93, 0xd3, 0xc3, 0xf8, 0xf8, 0xf8,
      0xff, 0xff, 0xff,  // foreground
      0x0f, 0x0d, 0x0e,  // background
      0xf7, 0x12, 0xff,  // cursor
  };
  EXPECT_TRUE(std::equal(kel.begin(), kel.end(), std::begin(expected)));
  // An unreadable cursor is black there and nowhere else; selection colours are not sent.
  s.cursor = QStringLiteral("oops");
  s.selectionBackground = QStringLiteral("#123456");
  const ColorScheme::EngineColors oops = s.engineColors();
  // Bytes 54 to 56 are the cursor and must be zero for the unreadable text. The other 54 bytes
  // must match the untouched scheme, which also shows that the new selection background leaves no
  // trace.
  for (size_t i = 0; i < 57; ++i) EXPECT_EQ(oops[i], i >= 54 ? 0 : kel[i]) << i;
}

TEST(ColorSchemeTest, GoldenPrebuiltList) {
  // Each row is name, dark or light, five base colours and sixteen ANSI colours, parted by bars.
  // The base colours run foreground, background, cursor, selection background, selection
  // foreground. A new or edited prebuilt scheme needs the same change here, at the same position.
  const char* const golden[] = {
      "Kel|dark|ffffff 0f0d0e f712ff 1c191a 44c9f0|393a3d ff1261 2ad947 fcba28 2d9aff dd30ff 17d5df e7e7e7 6b6b6b c55555 aac474 feca88 82b8c8 c28cb8 93d3c3 f8f8f8",
      "Quillara|dark|f8f8f2 2b3e50 f0cc04 19242f f8f8f2|19242f e94b35 199c4b f0cc04 5c98cd ca94ff 8be0fd f8f8f2 2f3943 ff6541 72cc5a ffffa5 d6acff d4a9ff b9ecfd ffffff",
      "Dracula|dark|f8f8f2 282a36 f8f8f2 44475a ffffff|21222c ff5555 50fa7b f1fa8c bd93f9 ff79c6 8be9fd f8f8f2 6272a4 ff6e6e 69ff94 ffffa5 d6acff ff92df a4ffff ffffff",
      "Catppuccin Mocha|dark|cdd6f4 1e1e2e f5e0dc f5e0dc 1e1e2e|45475a f38ba8 a6e3a1 f9e2af 89b4fa f5c2e7 94e2d5 bac2de 585b70 f7aec2 c2ecbf fcd682 aeccfc f398da b1eae1 a6adc8",
      "Catppuccin Latte|light|4c4f69 eff1f5 dc8a78 dc8a78 eff1f5|bcc0cc d20f39 40a02b df8e1d 1e66f5 ea76cb 179299 5c5f77 acb0be e7103f 46b02f e49931 3878f6 ef95d7 19a1a8 6c6f85",
      "Nord|dark|d8dee9 2e3440 eceff4 eceff4 4c566a|3b4252 bf616a a3be8c ebcb8b 81a1c1 b48ead 88c0d0 e5e9f0 596377 bf616a a3be8c ebcb8b 81a1c1 b48ead 8fbcbb eceff4",
      "Solarized Dark|dark|839496 002b36 839496 073642 93a1a1|073642 dc322f 859900 b58900 268bd2 d33682 2aa198 eee8d5 335e69 cb4b16 586e75 657b83 839496 6c71c4 93a1a1 fdf6e3",
      "Solarized Light|light|657b83 fdf6e3 657b83 eee8d5 586e75|073642 dc322f 859900 b58900 268bd2 d33682 2aa198 bbb5a2 002b36 cb4b16 586e75 657b83 839496 6c71c4 93a1a1 fdf6e3",
      "Gruvbox Dark|dark|ebdbb2 282828 ebdbb2 665c54 ebdbb2|282828 cc241d 98971a d79921 458588 b16286 689d6a a89984 928374 fb4934 b8bb26 fabd2f 83a598 d3869b 8ec07c ebdbb2",
      "Tokyo Night|dark|c0caf5 1a1b26 c0caf5 283457 c0caf5|15161e f7768e 9ece6a e0af68 7aa2f7 bb9af7 7dcfff a9b1d6 414868 f7768e 9ece6a e0af68 7aa2f7 bb9af7 7dcfff c0caf5",
      "One Half Dark|dark|dcdfe4 282c34 a3b3cc 474e5d dcdfe4|282c34 e06c75 98c379 e5c07b 61afef c678dd 56b6c2 dcdfe4 5d677a e06c75 98c379 e5c07b 61afef c678dd 56b6c2 dcdfe4",
      "One Half Light|light|383a42 fafafa a5b4e5 bfceff 383a42|383a42 e45649 50a14f c18401 0184bc a626a4 0997b3 bababa 4f525e e06c75 98c379 d8b36e 61afef c678dd 56b6c2 ffffff",
      "Rosé Pine|dark|e0def4 191724 e0def4 403d52 e0def4|26233a eb6f92 31748f f6c177 9ccfd8 c4a7e7 ebbcba e0def4 6e6a86 eb6f92 31748f f6c177 9ccfd8 c4a7e7 ebbcba e0def4",
      "GitHub Dark|dark|e6edf3 0d1117 2f81f7 e6edf3 0d1117|484f58 ff7b72 3fb950 d29922 58a6ff bc8cff 39c5cf b1bac4 6e7681 ffa198 56d364 e3b341 79c0ff d2a8ff 56d4dd ffffff",
      "GitHub Light|light|1f2328 ffffff 0969da 1f2328 ffffff|24292f cf222e 116329 4d2d00 0969da 8250df 1b7c83 6e7781 57606a a40e26 1a7f37 633c01 218bff a475f9 3192aa 8c959f",
      "Monokai|dark|d9d9d9 0c0c0c fc971f 343434 ffffff|1a1a1a f4005f 98e024 fd971f 9d65ff f4005f 58d1eb c4c5b5 625e4c f4005f 98e024 e0d561 9d65ff f4005f 58d1eb f6f6ef",
      "Snazzy|dark|ebece6 1e1f29 e4e4e4 81aec6 000000|000000 fc4346 50fb7c f0fb8c 49baff fc4cb4 8be9fe ededec 555555 fc4346 50fb7c f0fb8c 49baff fc4cb4 8be9fe ededec",
      "Everforest Dark|dark|d3c6aa 232a2e e69875 543a48 d3c6aa|7a8478 e67e80 a7c080 dbbc7f 7fbbb3 d699b6 83c092 f2efdf a6b0a0 f85552 8da101 dfa000 3a94c5 df69ba 35a77c fffbef",
      "Kanagawa Wave|dark|dcd7ba 1f1f28 dcd7ba dcd7ba 1f1f28|090618 c34043 76946a c0a36e 7e9cd8 957fb8 6a9589 c8c093 727169 e82424 98bb6c e6c384 7fb4ca 938aa9 7aa89f dcd7ba",
      "Fairyfloss|dark|f8f8f2 5a5475 f8f8f0 8077a8 f6e1ce|040303 f92672 c2ffdf e6c000 c2ffdf ffb8d1 c5a3ff f8f8f0 6090cb ff857f c2ffdf ffea00 c2ffdf ffb8d1 c5a3ff f8f8f0",
  };
  const auto& list = ColorScheme::prebuilt();
  // Fatal, because the loop uses one index for both lists and a longer prebuilt list would run
  // past the end of the table.
  ASSERT_EQ(list.size(), std::size(golden));
  for (size_t i = 0; i < list.size(); ++i) {
    const ColorScheme& s = list[i];
    QStringList base;
    for (const QString* c : {&s.foreground, &s.background, &s.cursor, &s.selectionBackground, &s.selectionForeground}) {
      // Drops the leading '#'. A colour stored without one would lose its first digit here and so
      // fail the comparison.
      base << c->mid(1);
    }
    QStringList ansi;
    for (const QString& c : s.ansi) ansi << c.mid(1);
    const QString row = s.name + QLatin1Char('|') + QLatin1String(s.isDark ? "dark" : "light") + QLatin1Char('|') +
                        base.join(QLatin1Char(' ')) + QLatin1Char('|') + ansi.join(QLatin1Char(' '));
    // The table is UTF-8, which matters for the accented name; read as Latin-1, that row could not
    // match.
    EXPECT_EQ(row, QString::fromUtf8(golden[i]));
    EXPECT_EQ(s.source, SchemeSource::builtin);
    // The name serves as the id, so two schemes with the same name cannot be told apart by it.
    EXPECT_EQ(s.id(), s.name);
  }
  // The default scheme is also the first of the list, so the two must be kept equal.
  EXPECT_EQ(ColorScheme::kel(), list.front());
}

// ---------------------------------------------------------------------------------------------
// Theme files

TEST(KelThemeTest, ReaderEdgeCases) {
  // Expected where a file sets some other colour but no background: one readable key is enough for
  // a scheme, and the rest is filled in from Kel.
  const QString dflt = ColorScheme::kel().background;
  struct Case {
    const char* what;
    QString text;
    // A file gives a scheme only if at least one known key holds a readable colour, either before
    // any header or under [colors]. In the case with '#12#456' the cursor is taken whole, because
    // a '#' inside quotes starts no comment. It is then no colour and is skipped, while the
    // background still counts.
    std::optional<QString> background;  // none: no scheme at all
  } cases[] = {
      {"no header", QStringLiteral("background = '#1e1e2e'"), QStringLiteral("#1e1e2e")},
      {"upper-case key and value", QStringLiteral("[colors]\nBACKGROUND = '#1E1E2E'"), QStringLiteral("#1e1e2e")},
      {"double quotes", QStringLiteral("[colors]\nbackground = \"#1E1E2E\""), QStringLiteral("#1e1e2e")},
      {"bare with a comment", QStringLiteral("background = #1e1e2e # dark"), QStringLiteral("#1e1e2e")},
      {"bare without '#'", QStringLiteral("background = 1e1e2e"), QStringLiteral("#1e1e2e")},
      {"comment without a space", QStringLiteral("background=#1e1e2e#dark"), QStringLiteral("#1e1e2e")},
      {"quoted '#' is not a comment", QStringLiteral("background = '#1e1e2e' # x\ncursor='#12#456'"), QStringLiteral("#1e1e2e")},
      {"unclosed quote", QStringLiteral("background = '1e1e2e"), QStringLiteral("#1e1e2e")},
      {"quoted text is not trimmed", QStringLiteral("background = ' 1e1e2e'"), std::nullopt},
      {"short form", QStringLiteral("background = '#fff'"), std::nullopt},
      {"colour name", QStringLiteral("background = 'blue'"), std::nullopt},
      {"signed", QStringLiteral("background = '+1e1e2'"), std::nullopt},
      {"quoted key", QStringLiteral("\"background\" = '#1e1e2e'"), std::nullopt},
      {"no '='", QStringLiteral("background '#1e1e2e'"), std::nullopt},
      {"dotted table", QStringLiteral("[colors.normal]\nbackground = '#1e1e2e'"), std::nullopt},
      {"array of tables", QStringLiteral("[[colors]]\nbackground = '#1e1e2e'"), std::nullopt},
      {"another table", QStringLiteral("[font]\nbackground = '#1e1e2e'"), std::nullopt},
      {"table names are case-sensitive", QStringLiteral("[Colors]\nbackground = '#1e1e2e'"), std::nullopt},
      {"header without ']'", QStringLiteral("[colors\nbackground = '#1e1e2e'"), std::nullopt},
      {"spaced header with a comment", QStringLiteral("[ colors ] # note\nbackground = '#1e1e2e'"), QStringLiteral("#1e1e2e")},
      {"a later [colors] counts again",
       QStringLiteral("[font]\nbackground = '#000000'\n[colors]\nbackground = '#1e1e2e'\n[x]\nbackground = '#111111'"),
       QStringLiteral("#1e1e2e")},
      {"byte-order mark and CR LF", QStringLiteral("\ufeff[colors]\r\nbackground = '#1e1e2e'\r\n"), QStringLiteral("#1e1e2e")},
      {"lone CR", QStringLiteral("[colors]\rbackground = '#1e1e2e'\r"), QStringLiteral("#1e1e2e")},
      {"every line break", QStringLiteral("[colors]\u2028x = 1\u2029y = 2\u0085z\vbackground = '#1e1e2e'\f"), QStringLiteral("#1e1e2e")},
      {"later line wins", QStringLiteral("background = '#000000'\nbackground = '#1e1e2e'"), QStringLiteral("#1e1e2e")},
      {"bad later line keeps the earlier", QStringLiteral("background = '#1e1e2e'\nbackground = 'nope'"), QStringLiteral("#1e1e2e")},
      {"comment lines", QStringLiteral("# background = '#000000'\n  # x\ncursor = '#abcdef'"), dflt},
      {"empty", QString(), std::nullopt},
      {"other layout", QStringLiteral("{\"background\": \"#1e1e2e\"}"), std::nullopt},
  };
  for (const auto& c : cases) {
    // The name has blanks at both ends to show that the reader takes it as given; trimming is left
    // to the code that saves a scheme.
    const auto s = KelTheme::parse(c.text, QStringLiteral(" Named "));
    ASSERT_EQ(s.has_value(), c.background.has_value()) << c.what;
    // Cases that expect no scheme end here, before the dereferences below.
    if (!s) continue;
    EXPECT_EQ(s->background, *c.background) << c.what;
    EXPECT_EQ(s->name, QStringLiteral(" Named ")) << c.what;
    EXPECT_EQ(s->source, SchemeSource::imported) << c.what;
  }
  // What a file leaves out is the default scheme's; darkness follows the background.
  auto only = KelTheme::parse(QStringLiteral("background = '#1e1e2e'"), QStringLiteral("x"));
  // Built from Kel with three fields changed and compared as a whole, so any other field that the
  // reader altered would fail. Kel's dark flag fits as it stands, since #1e1e2e is dark too.
  ColorScheme expected = ColorScheme::kel();
  expected.name = QStringLiteral("x");
  expected.background = QStringLiteral("#1e1e2e");
  expected.source = SchemeSource::imported;
  EXPECT_EQ(*only, expected);
  EXPECT_FALSE(KelTheme::parse(QStringLiteral("background = '#fafafa'"), QStringLiteral("x"))->isDark);
  // The ANSI keys fill their slots.
  auto ansi = KelTheme::parse(QStringLiteral("black='#000001'\nlight-white = '#00000f'\nlight-red=#000009"), QStringLiteral("x"));
  EXPECT_EQ(ansi->ansi[0], QStringLiteral("#000001"));
  EXPECT_EQ(ansi->ansi[9], QStringLiteral("#000009"));
  EXPECT_EQ(ansi->ansi[15], QStringLiteral("#00000f"));
  // Red is not in the text, so its slot keeps Kel's colour even though light-red was given.
  EXPECT_EQ(ansi->ansi[1], ColorScheme::kel().ansi[1]);
}

TEST(KelThemeTest, GoldenExportAndRoundTrip) {
  // Keys are padded to 20 characters, the length of selection-background, so the '=' signs line
  // up. Values are upper case in single quotes. The file has 23 lines: the comment, the header,
  // five base colours and sixteen ANSI colours.
  const QString expected = QStringLiteral(
      "# Kel \u2014 exported from Orvanel\n"
      "[colors]\n"
      "background           = '#0F0D0E'\n"
      "foreground           = '#FFFFFF'\n"
      "cursor               = '#F712FF'\n"
      "selection-background = '#1C191A'\n"
      "selection-foreground = '#44C9F0'\n"
      "black                = '#393A3D'\n"
      "red                  = '#FF1261'\n"
      "green                = '#2AD947'\n"
      "yellow               = '#FCBA28'\n"
      "blue                 = '#2D9AFF'\n"
      "magenta              = '#DD30FF'\n"
      "cyan                 = '#17D5DF'\n"
      "white                = '#E7E7E7'\n"
      "light-black          = '#6B6B6B'\n"
      "light-red            = '#C55555'\n"
      "light-green          = '#AAC474'\n"
      "light-yellow         = '#FECA88'\n"
      "light-blue           = '#82B8C8'\n"
      "light-magenta        = '#C28CB8'\n"
      "light-cyan           = '#93D3C3'\n"
      "light-white          = '#F8F8F8'\n");
  EXPECT_EQ(KelTheme::exportScheme(ColorScheme::kel()), expected);

  for (const ColorScheme& s : ColorScheme::prebuilt()) {
    const QString text = KelTheme::exportScheme(s);
    EXPECT_EQ(text.count(QLatin1Char('\n')), 23);
    // The name is passed in because the reader does not take it from the comment line.
    auto back = KelTheme::parse(text, s.name);
    ASSERT_TRUE(back);
    ColorScheme same = s;
    // The source is the one field that may differ after the round trip. The upper-case digits do
    // not matter, as the reader turns them back to the lower case the prebuilt schemes use.
    same.source = SchemeSource::imported;
    EXPECT_EQ(*back, same) << s.name.toStdString();
  }
  // Colours are written unchecked.
  ColorScheme oops = ColorScheme::kel();
  // The writer adds a '#' where there is none and turns the text to upper case, but does not ask
  // whether it is a colour. A value like this one is no colour for the reader either, so the file
  // would load with the default cursor.
  oops.cursor = QStringLiteral("oops");
  oops.foreground = QStringLiteral("ffffff");
  const QString text = KelTheme::exportScheme(oops);
  EXPECT_TRUE(text.contains(QStringLiteral("cursor               = '#OOPS'\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("foreground           = '#FFFFFF'\n")));
}

// Every written file is TOML a standard reader takes, holding the same values.
TEST(KelThemeTest, ExportedFilesReadAsTomlWithTheSameValues) {
  // The theme reader of the app is more lenient than TOML, so a round trip through it would not
  // prove the files valid. Python reads them instead and prints what it found as JSON, under the
  // number each file was named with.
  QTemporaryDir dir;
  std::vector<ColorScheme> schemes = ColorScheme::prebuilt();
  ColorScheme odd = ColorScheme::kel();
  // The name goes into a comment line. TOML ends a comment at the line break and forbids control
  // characters in it, so a name written raw would break the file.
  odd.name = QStringLiteral("Line\nbreak [colors] \x01 'quote' \"dq\" \u00e9");
  odd.cursor = QStringLiteral("oops");
  // A single quote would end the TOML literal string early and a line break is not allowed in it,
  // so the writer has to drop both.
  odd.selectionBackground = QStringLiteral("#it's\nbad");
  // Added last on purpose: the loop below and the final checks find the odd scheme by its position
  // at the end.
  schemes.push_back(odd);
  for (size_t i = 0; i < schemes.size(); ++i) {
    // Opened anew in each round, so the destructor closes and flushes each file before Python
    // starts.
    QFile f(dir.filePath(QStringLiteral("%1.toml").arg(i)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(KelTheme::exportScheme(schemes[i]).toUtf8());
  }
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral(ORVANEL_SOURCE_DIR "/tests/app/appearance_toml_check.py"), dir.path()});
  // Also false when python3 cannot be started, so the test fails there instead of on empty output.
  ASSERT_TRUE(python.waitForFinished(30000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QJsonObject files = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  ASSERT_EQ(files.size(), int(schemes.size()));
  // The order of the keys carries meaning below: the first five are the base colours, the other
  // sixteen the ANSI slots.
  const QStringList& keys = KelTheme::recognizedKeys();
  for (size_t i = 0; i < schemes.size(); ++i) {
    const ColorScheme& s = schemes[i];
    const QJsonObject file = files.value(QString::number(i)).toObject();
    // The [colors] table must be the only thing at the top level, so nothing from the name may
    // have leaked out of the comment.
    ASSERT_EQ(file.keys(), QStringList{QStringLiteral("colors")}) << i;
    const QJsonObject colors = file.value(QStringLiteral("colors")).toObject();
    EXPECT_EQ(colors.size(), 21) << i;
    // Must follow the order of the recognized keys, background first. The golden list of prebuilt
    // schemes puts the foreground first.
    const QString* base[] = {&s.background, &s.foreground, &s.cursor, &s.selectionBackground, &s.selectionForeground};
    for (int k = 0; k < keys.size(); ++k) {
      // Key 5 is black, slot 0, and key 20 is light-white, slot 15.
      const QString stored = k < 5 ? *base[k] : s.ansi[size_t(k - 5)];
      const QString read = colors.value(keys[k]).toString();
      // True for the prebuilt schemes, whose values must match exactly. The odd scheme comes last
      // and holds texts that the writer changes, so only the '#' is checked for it here and two of
      // its values after the loop.
      if (i + 1 < schemes.size()) {
        EXPECT_EQ(read, stored.toUpper()) << s.name.toStdString() << " " << keys[k].toStdString();
      } else {
        EXPECT_TRUE(read.startsWith(QLatin1Char('#'))) << keys[k].toStdString();
      }
    }
  }
  // What the odd scheme's file says of itself: the name on one comment line, the cursor as given.
  const QJsonObject oddColors = files.value(QString::number(schemes.size() - 1)).toObject().value(QStringLiteral("colors")).toObject();
  EXPECT_EQ(oddColors.value(QStringLiteral("cursor")).toString(), QStringLiteral("#OOPS"));
  // From "#it's\nbad" the quote and the line break are gone and the rest is in upper case.
  EXPECT_EQ(oddColors.value(QStringLiteral("selection-background")).toString(), QStringLiteral("#ITSBAD"));
  // Still the usual 23 lines, so neither the break in the name nor the one in the colour started a
  // new one.
  EXPECT_EQ(KelTheme::exportScheme(odd).count(QLatin1Char('\n')), 23);
}

// ---------------------------------------------------------------------------------------------
// The model's appearance members

// A model over a fresh settings file holding `values`, with live panes faked.
struct ModelFixture {
  // The values go in before the model is made, because the model reads its settings while it is
  // constructed; tests use this to start from a given stored state.
  explicit ModelFixture(const QVariantHash& values = {}) {
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it) settings->setValue(it.key(), it.value());
    model = std::make_unique<AppModel>(*settings, sessions);
  }
  // Reads the settings object itself and not the model, so it shows what was written, not what is
  // held in memory.
  QVariant stored(const char* key) const { return settings->value(QLatin1String(key)); }
  // The settings as the next run reads them.
  std::unique_ptr<AppModel> restarted() {
    // Writes pending changes to the file before a second QSettings opens it.
    settings->sync();
    // Replaces the settings of the previous call. A model returned earlier must be gone by then,
    // as it would be left with a destroyed settings object.
    reread = std::make_unique<QSettings>(settings->fileName(), QSettings::IniFormat);
    return std::make_unique<AppModel>(*reread, sessions);
  }
  // Members are destroyed from the last to the first: the model goes before the sessions and
  // settings it was given, and the folder with the settings file goes last.
  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<QSettings> reread;
  FakeSessions sessions;
  std::unique_ptr<AppModel> model;
};

// Apart from name, background and source this is Kel, including its dark flag, which is not worked
// out again for the given background.
ColorScheme userScheme(const QString& name, const QString& background = QStringLiteral("#010203")) {
  ColorScheme s = ColorScheme::kel();
  s.name = name;
  s.background = background;
  s.source = SchemeSource::custom;
  return s;
}

// Keeps order and duplicates, since the tests check the positions of schemes as well as their
// names.
QStringList namesOf(const ColorSchemes& list) {
  QStringList out;
  for (const auto& s : list) out << s.name;
  return out;
}

TEST(AppearanceModelTest, FontSizeStepsClampAndAlwaysApply) {
  struct Case {
    float start;
    float step;
    float result;
  } cases[] = {{72, 1, 72}, {6.5f, -1, 6}, {13, 1, 14}, {7, -1, 6}, {6, -1, 6}, {71.5f, 1, 72}};
  // The range is 6 to 72. A step over the end stops at the end and is not refused: 71.5 + 1 gives
  // 72, and 6.5 - 1 gives 6.
  for (const auto& c : cases) {
    ModelFixture f;
    f.model->setFontSize(c.start);
    // Made after the starting size is set, so it counts the step alone.
    QSignalSpy applied(f.model.get(), &AppModel::fontsApplied);
    f.model->adjustFontSize(c.step);
    // The values are whole or half numbers, which a float holds exactly, so they can be compared
    // with ==.
    EXPECT_EQ(f.model->fontSize(), c.result) << c.start << " + " << c.step;
    EXPECT_EQ(applied.count(), 1) << "pushed also when the size stays";
    EXPECT_EQ(f.stored("fontSize").toFloat(), c.result);
  }
  // applyFont writes all six keys, and the next run reads them back.
  ModelFixture f;
  f.model->setFontFamily(QStringLiteral("DejaVu Sans Mono"));
  f.model->setFontSize(15);
  // The first name has a tab, a blank and a no-break space to trim, the second ends in a line
  // break that stays, and the third is empty.
  f.model->setFontStyleFamilies(QStringLiteral("\t Bold Face \u00a0"), QStringLiteral("It\n"), QString());
  EXPECT_EQ(f.model->fontFamilyBold(), QStringLiteral("Bold Face"));
  EXPECT_EQ(f.model->fontFamilyItalic(), QStringLiteral("It\n"));  // line breaks are not trimmed
  auto next = f.restarted();
  EXPECT_EQ(next->fontSize(), 15.0f);
  EXPECT_EQ(next->fontFamily(), QStringLiteral("DejaVu Sans Mono"));
  EXPECT_EQ(next->fontFamilyBold(), QStringLiteral("Bold Face"));
  EXPECT_EQ(next->fontFamilyItalic(), QStringLiteral("It\n"));
  // The empty style and the feature list, which this test does not touch, must still be written as
  // keys.
  EXPECT_TRUE(f.settings->contains(QStringLiteral("fontFamilyBoldItalic")));
  EXPECT_TRUE(f.settings->contains(QStringLiteral("fontFeatures")));
}

// The switch edits the comma-separated list: entries are trimmed, empty ones dropped and entries
// for calt taken out. Off then adds calt=0 at the end. On adds nothing, because ligatures count as
// enabled unless calt=0 is there. So " ,, kern=1 ,calt=1," becomes "kern=1, calt=0" and "kern=1".
// Tags are case-sensitive, so CALT=0 is another feature and is kept.
TEST(AppearanceModelTest, LigatureSwitchRewritesTheFeatureList) {
  struct Case {
    const char* features;
    bool enabled;  // what ligaturesEnabled reads
    const char* off;
    const char* on;
  } cases[] = {
      {"ss01, calt, cv02", true, "ss01, cv02, calt=0", "ss01, cv02"},
      {"ss01, cv02, calt=0", false, "ss01, cv02, calt=0", "ss01, cv02"},
      {"calt=0", false, "calt=0", ""},
      {"calt = 0", false, "calt=0", ""},
      {"CALT=0", true, "CALT=0, calt=0", "CALT=0"},
      {"", true, "calt=0", ""},
      {" ,, kern=1 ,calt=1,", true, "kern=1, calt=0", "kern=1"},
  };
  for (const auto& c : cases) {
    ModelFixture f;
    f.model->setFontFeatures(QLatin1String(c.features));
    EXPECT_EQ(f.model->ligaturesEnabled(), c.enabled) << c.features;
    f.model->setLigaturesEnabled(false);
    EXPECT_EQ(f.model->fontFeatures(), QLatin1String(c.off)) << c.features;
    EXPECT_FALSE(f.model->ligaturesEnabled());
    // Sets the original text again, so that switching on is tested from the same start and not
    // from the list that switching off left.
    f.model->setFontFeatures(QLatin1String(c.features));
    f.model->setLigaturesEnabled(true);
    EXPECT_EQ(f.model->fontFeatures(), QLatin1String(c.on)) << c.features;
    // The switch stores the list by itself, without a call to applyFont.
    EXPECT_EQ(f.stored("fontFeatures").toString(), QLatin1String(c.on));
  }
}

TEST(AppearanceModelTest, SwitchesStoreAndSurviveARestart) {
  ModelFixture f;
  AppModel& m = *f.model;
  // Interval and on/off share one signal, so the four interval writes and the one switch write in
  // the table make five.
  QSignalSpy blink(&m, &AppModel::cursorBlinkApplied);
  struct Case {
    // The setters run in table order on one model, and the checks after the restart depend on
    // that: the last interval, 0.75, is the one that must come back. The range is 0.2 to 2. NaN
    // has to end at 0.2, and a plain clamp would let it through, since comparisons with NaN are
    // false.
    std::function<void()> set;
    const char* key;
    QVariant stored;
  } cases[] = {
      {[&] { m.setCursorBlinkInterval(0.1); }, "cursorBlinkInterval", 0.2},
      {[&] { m.setCursorBlinkInterval(5); }, "cursorBlinkInterval", 2.0},
      {[&] { m.setCursorBlinkInterval(std::nan("")); }, "cursorBlinkInterval", 0.2},
      {[&] { m.setCursorBlinkInterval(0.75); }, "cursorBlinkInterval", 0.75},
      {[&] { m.setCursorBlink(true); }, "cursorBlink", true},
      {[&] { m.setRendererBackend(RendererBackend::cpu); }, "rendererBackend", "cpu"},
      {[&] { m.setSplitUsesCurrentPath(false); }, "splitUsesCurrentPath", false},
      {[&] { m.setCopyOnSelect(true); }, "copyOnSelect", true},
      {[&] { m.setAppIcon(AppIcon::ultramarine); }, "appIcon", "ultramarine"},
  };
  for (const auto& c : cases) {
    c.set();
    // Compared as text, because the expected values are of mixed types: numbers, switches and
    // names.
    EXPECT_EQ(f.stored(c.key).toString(), c.stored.toString()) << c.key;
  }
  EXPECT_EQ(blink.count(), 5) << "every blink write restarts the panes' blinking";
  // Writes the value that is already set, which must still count as a sixth signal.
  m.setCursorBlink(true);
  EXPECT_EQ(blink.count(), 6) << "also when unchanged";

  auto next = f.restarted();
  EXPECT_EQ(next->cursorBlinkInterval(), 0.75);
  EXPECT_TRUE(next->cursorBlink());
  EXPECT_EQ(next->rendererBackend(), RendererBackend::cpu);
  EXPECT_FALSE(next->splitUsesCurrentPath());
  EXPECT_TRUE(next->copyOnSelect());
  EXPECT_EQ(next->appIcon(), AppIcon::ultramarine);
}

TEST(AppearanceModelTest, ResetAppearanceForgetsTheFourWindowColours) {
  // The stored text and selection colours are the reverse of the defaults checked below, so a
  // reset that did nothing could not pass. The font family is there to show that the reset stops
  // at colours.
  ModelFixture f({{"chromeColor", "#123456"}, {"textColor", "#ffffff"}, {"selectionColor", "#000000"},
                  {"borderColor", "#00ff00"}, {"fontFamily", "DejaVu Sans Mono"}});
  // Shows that the stored colour was in use before the reset.
  EXPECT_EQ(hexString(f.model->chromeColor()), QStringLiteral("#123456"));
  f.model->resetAppearance();
  for (const char* key : {"chromeColor", "textColor", "selectionColor", "borderColor"}) {
    // The keys are removed, not overwritten with the defaults, so a later run gets whatever the
    // defaults are then.
    EXPECT_FALSE(f.settings->contains(QLatin1String(key))) << key;
  }
  EXPECT_TRUE(f.settings->contains(QStringLiteral("fontFamily")));
  // Held here: a model made inside the list would be gone before the loop reads it.
  const auto next = f.restarted();
  // The running model has to change at once and the restarted one has to find nothing stored; both
  // must end at the same defaults.
  for (AppModel* m : {f.model.get(), next.get()}) {
    EXPECT_EQ(m->chromeColor(), Theme::chrome());
    EXPECT_EQ(m->textColor(), QColor(Qt::black));
    EXPECT_EQ(m->selectionColor(), QColor(Qt::white));
    EXPECT_EQ(m->borderColor(), Theme::accentBorder());
  }
}

TEST(AppearanceModelTest, UniqueSchemeNames) {
  ModelFixture f;
  // Together with the prebuilt names, these leave gaps at different numbers: "Kel" and "Kel 2" are
  // both taken, so the next free name is "Kel 3".
  f.model->setUserSchemes({userScheme(QStringLiteral("Mine")), userScheme(QStringLiteral("Mine 2")),
                           userScheme(QStringLiteral("Kel 2"))});
  struct Case {
    const char* name;
    // The name of the scheme being edited, which does not count as taken. Without it, saving a
    // scheme under its own name would give it a number.
    std::optional<QString> excluding;
    const char* result;
  } cases[] = {
      {"Kel", std::nullopt, "Kel 3"},
      {"Mine", std::nullopt, "Mine 3"},
      {"Mine", QStringLiteral("Mine"), "Mine"},
      {"Kel", QStringLiteral("Kel"), "Kel"},  // an excluded name frees the prebuilt one too
      {"Mine 2", QStringLiteral("Mine"), "Mine 2 2"},
      {"mine", std::nullopt, "mine"},  // exact comparison
      {" Mine", std::nullopt, " Mine"},
      {"Dracula", std::nullopt, "Dracula 2"},
      {"Fresh", QStringLiteral("Other"), "Fresh"},
  };
  for (const auto& c : cases) {
    // The search starts at 2 and adds the number to the whole name. A name that already ends in a
    // number is not counted up: "Mine 2" becomes "Mine 2 2", not "Mine 3".
    EXPECT_EQ(f.model->uniqueSchemeName(QString::fromUtf8(c.name), c.excluding), QString::fromUtf8(c.result)) << c.name;
  }
}

// Saving trims the name, gives a blank one the name "My Theme", makes it unique, puts the scheme
// in the list, applies it and stores both the list and the choice. The table checks each of these
// results for new, edited and renamed schemes.
TEST(AppearanceModelTest, SaveReplaceAppendAndDelete) {
  struct Case {
    const char* what;
    QStringList before;
    QString saved;
    // The name of the scheme that the saved one takes the place of. It keeps the position in the
    // list, and its old name is free again. When no scheme has that name, the saved one is
    // appended as if it were new.
    std::optional<QString> replacing;
    QStringList after;
    QString current;
  } cases[] = {
      {"new appends", {"A", "B"}, "C", std::nullopt, {"A", "B", "C"}, "C"},
      {"blank name", {"A"}, " \t", std::nullopt, {"A", "My Theme"}, "My Theme"},
      {"blank name taken", {"My Theme"}, "", std::nullopt, {"My Theme", "My Theme 2"}, "My Theme 2"},
      {"edited in place keeps its position", {"A", "B", "C"}, "B", QStringLiteral("B"), {"A", "B", "C"}, "B"},
      {"renamed in place", {"A", "B", "C"}, "Renamed", QStringLiteral("B"), {"A", "Renamed", "C"}, "Renamed"},
      {"renamed onto another's name", {"A", "B"}, "A", QStringLiteral("B"), {"A", "A 2"}, "A 2"},
      {"name of a prebuilt", {"A"}, "Nord", std::nullopt, {"A", "Nord 2"}, "Nord 2"},
      {"trimmed name", {"A"}, "\u00a0 Z \t", std::nullopt, {"A", "Z"}, "Z"},
      {"replacing a name that is gone", {"A"}, "New", QStringLiteral("Gone"), {"A", "New"}, "New"},
  };
  for (const auto& c : cases) {
    ModelFixture f;
    ColorSchemes before;
    for (const QString& n : c.before) before.push_back(userScheme(n));
    f.model->setUserSchemes(before);
    // Made after the list is set, so it counts only the signal of the save.
    QSignalSpy applied(f.model.get(), &AppModel::colorSchemeApplied);
    ColorScheme edited = userScheme(c.saved, QStringLiteral("#abcdef"));
    // A saved scheme belongs to the user wherever it came from, so imported must turn into custom.
    // The dark flag is set to the opposite of Kel's to show that it is not reset to the default.
    edited.source = SchemeSource::imported;
    edited.isDark = false;
    f.model->saveUserScheme(edited, c.replacing);
    // For "renamed onto another's name", B is replaced by a scheme called A. Only the name B is
    // freed, A is still taken, so the result is "A 2" in B's position.
    EXPECT_EQ(namesOf(f.model->userSchemes()), c.after) << c.what;
    EXPECT_EQ(f.model->colorScheme().name, c.current) << c.what;
    EXPECT_EQ(f.model->colorScheme().background, QStringLiteral("#abcdef")) << c.what;
    EXPECT_EQ(f.model->colorScheme().source, SchemeSource::custom) << c.what;
    EXPECT_FALSE(f.model->colorScheme().isDark) << c.what;
    EXPECT_EQ(applied.count(), 1) << c.what;
    EXPECT_EQ(f.stored("colorScheme").toString(), c.current) << c.what;
    // Decodes the stored bytes, so the list must have been written during the save and not be left
    // for later.
    EXPECT_EQ(namesOf(decodeColorSchemes(f.stored("userSchemes").toByteArray()).schemes), c.after) << c.what;
    EXPECT_EQ(f.model->persistedScheme().name, c.current) << c.what;
  }

  // Deleting: the current scheme falls back to Kel, stored; another leaves both alone.
  ModelFixture f;
  // Two schemes share the name A, and the list is accepted as it is. Deleting goes by name and
  // takes out both.
  f.model->setUserSchemes({userScheme(QStringLiteral("A")), userScheme(QStringLiteral("B")), userScheme(QStringLiteral("A"))});
  // Saving also makes C the current scheme, which the two deletions below depend on.
  f.model->saveUserScheme(userScheme(QStringLiteral("C")));
  f.model->deleteUserScheme(userScheme(QStringLiteral("A")));
  EXPECT_EQ(namesOf(f.model->userSchemes()), (QStringList{"B", "C"}));
  EXPECT_EQ(f.model->colorScheme().name, QStringLiteral("C"));
  EXPECT_EQ(f.stored("colorScheme").toString(), QStringLiteral("C"));
  // Made only now, so it covers the deletion of the current scheme and not the one before.
  QSignalSpy applied(f.model.get(), &AppModel::colorSchemeApplied);
  f.model->deleteUserScheme(userScheme(QStringLiteral("C")));
  EXPECT_EQ(namesOf(f.model->userSchemes()), QStringList{"B"});
  EXPECT_EQ(f.model->colorScheme(), ColorScheme::kel());
  EXPECT_EQ(applied.count(), 1);
  // The fallback is stored as well; the key would otherwise go on naming a scheme that is gone.
  EXPECT_EQ(f.stored("colorScheme").toString(), QStringLiteral("Kel"));
  auto next = f.restarted();
  EXPECT_EQ(namesOf(next->userSchemes()), QStringList{"B"});
  EXPECT_EQ(next->colorScheme(), ColorScheme::kel());
}

TEST(AppearanceModelTest, PreviewAppliesWithoutStoringAndPersistedSchemeReadsTheKey) {
  ModelFixture f({{"colorScheme", "Nord"}});
  EXPECT_EQ(f.model->colorScheme().name, QStringLiteral("Nord"));
  QSignalSpy applied(f.model.get(), &AppModel::colorSchemeApplied);
  f.model->applyColorScheme(prebuiltNamed(QStringLiteral("Dracula")));
  // Applying the scheme that is already current must signal again, hence the count of two.
  f.model->applyColorScheme(prebuiltNamed(QStringLiteral("Dracula")));
  EXPECT_EQ(applied.count(), 2);
  EXPECT_EQ(f.model->colorScheme().name, QStringLiteral("Dracula"));
  EXPECT_EQ(f.stored("colorScheme").toString(), QStringLiteral("Nord"));
  // The preview changes only the scheme in use. The stored choice stays readable, so a preview can
  // be taken back.
  EXPECT_EQ(f.model->persistedScheme().name, QStringLiteral("Nord"));
  // Written behind the model's back: persistedScheme() looks at the key on each call, and a name
  // that no scheme has gives Kel, as does no key at all.
  f.settings->setValue(QStringLiteral("colorScheme"), QStringLiteral("Nowhere"));
  EXPECT_EQ(f.model->persistedScheme(), ColorScheme::kel());
  f.settings->remove(QStringLiteral("colorScheme"));
  EXPECT_EQ(f.model->persistedScheme(), ColorScheme::kel());

  // Both are shown first, because opening the studio has to close them.
  f.model->setThemePickerVisible(true);
  f.model->setCommandBarVisible(true);
  f.model->openThemeStudio(prebuiltNamed(QStringLiteral("Nord")));
  EXPECT_EQ(f.model->themeStudioSeed()->name, QStringLiteral("Nord"));
  EXPECT_FALSE(f.model->isThemePickerVisible());
  EXPECT_FALSE(f.model->isCommandBarVisible());
}

// An unreadable stored list keeps what can be read, and the stored value itself is kept aside
// before any save can overwrite it.
TEST(AppearanceModelTest, UnreadableUserSchemesAreSalvagedAndBackedUp) {
  const QByteArray good = encodeColorSchemes({userScheme(QStringLiteral("A")), userScheme(QStringLiteral("B"))});
  QByteArray oneBad = good;
  // JSON objects are written with sorted keys, so source ends each record. The pattern includes
  // the closing bracket of the list and therefore hits only the last record, B, leaving A
  // readable.
  oneBad.replace("\"custom\"}]", "\"other\"}]");
  struct Case {
    const char* what;
    QByteArray stored;
    QStringList kept;
    bool backedUp;
  } cases[] = {
      {"readable", good, {"A", "B"}, false},
      {"one bad record", oneBad, {"A"}, true},
      {"not JSON", "\x01garbage", {}, true},
      {"not a list", "{\"name\":\"A\"}", {}, true},
  };
  for (const auto& c : cases) {
    // Made before the fixture, because the message is logged while the model is being constructed.
    LogCapture log;
    ModelFixture f({{"userSchemes", c.stored}});
    EXPECT_EQ(namesOf(f.model->userSchemes()), c.kept) << c.what;
    QStringList backups = f.settings->allKeys().filter(QStringLiteral("userSchemes-corrupt-"));
    // Fatal, because the first backup's key is used further down.
    ASSERT_EQ(backups.size(), c.backedUp ? 1 : 0) << c.what;
    EXPECT_EQ(log.taken().filter(QStringLiteral("orvanel: stored user schemes")).size(), c.backedUp ? 1 : 0) << c.what;
    if (!c.backedUp) continue;
    // Starting up only copies the value; the damaged one stays under its own key until a save
    // replaces it.
    EXPECT_EQ(f.stored("userSchemes").toByteArray(), c.stored) << "not touched at start: " << c.what;
    // Until a save, every start reads the same value: it set another copy aside each time.
    for (int start = 0; start < 2; ++start) {
      auto again = f.restarted();
      // Still a single copy, so a start has to notice that the same value was set aside before.
      EXPECT_EQ(again->defaults().allKeys().filter(QStringLiteral("userSchemes-corrupt-")).size(), 1) << c.what;
    }
    // A save writes the list in memory; the original bytes stay in the backup, also across runs.
    f.model->saveUserScheme(userScheme(QStringLiteral("New")));
    auto next = f.restarted();
    EXPECT_EQ(next->defaults().value(backups[0]).toByteArray(), c.stored) << c.what;
    // The save writes the salvaged schemes and the new one. The record that could not be read is
    // now found in the backup only.
    QStringList names = c.kept;
    names << QStringLiteral("New");
    EXPECT_EQ(namesOf(next->userSchemes()), names) << c.what;
  }
}

TEST(AppearanceModelTest, DefaultFamilyIsCascadiaMonoOnlyWhenThatExactFamilyExists) {
  ModelFixture f;
  // Depends on the machine, so the test accepts either outcome, but each only under its own
  // condition.
  const bool installed = QFontDatabase::families().contains(QStringLiteral("Cascadia Mono"), Qt::CaseInsensitive);
  const QString fallback = FontCatalog::systemMonospaceFamily();
  EXPECT_EQ(f.model->fontFamily(), installed ? QStringLiteral("Cascadia Mono") : fallback);
  EXPECT_NE(fallback, QStringLiteral("monospace")) << "fontconfig names a real family";
  // The fallback itself has to be installed under exactly that name, or the panes would get
  // whatever family the font system puts in its place.
  EXPECT_TRUE(FontCatalog::hasExactFamily(fallback));
  // An alias is not a family.
  EXPECT_FALSE(FontCatalog::hasExactFamily(QStringLiteral("monospace")));
  EXPECT_FALSE(FontCatalog::hasExactFamily(QStringLiteral("No Such Family")));
}

// ---------------------------------------------------------------------------------------------
// Icon and bundle fonts

void writeImage(const QString& path, QColor color) {
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(color);
  // A fatal assertion in a helper leaves only the helper, so the calling test would go on without
  // the image.
  ASSERT_TRUE(image.save(path));
}

TEST(AppIconTest, ImagesFromTheResourcesFolderAndTheCanaryBadge) {
  QTemporaryDir resources;
  writeImage(resources.filePath(QStringLiteral("icon-original.png")), Qt::red);
  writeImage(resources.filePath(QStringLiteral("icon-ultramarine.png")), Qt::blue);
  // A file that exists but holds no image must give the same null result as having no icon.
  QFile broken(resources.filePath(QStringLiteral("icon-kel.png")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a png");
  broken.close();
  const QString dir = resources.path();

  struct Case {
    AppIcon icon;
    bool canary;
    // qRgb sets alpha to 255, so no real colour in the table is 0 and the value is free to mean a
    // null image.
    QRgb centre;  // 0: a null image
    bool badge;
  } cases[] = {
      {AppIcon::ultramarine, false, qRgb(0, 0, 255), false},
      {AppIcon::original, false, 0, false},   // none: the app's own icon
      {AppIcon::kel, false, 0, false},        // unreadable file
      {AppIcon::ultramarine, true, qRgb(0, 0, 255), true},
      {AppIcon::original, true, qRgb(255, 0, 0), true},  // the app's own icon, badged
  };
  for (const auto& c : cases) {
    const QImage image = applicationIconImage(c.icon, c.canary, dir);
    const std::string what = rawValue(c.icon).toStdString() + (c.canary ? " canary" : "");
    // Without canary, the original icon gives a null image although its file is there. With
    // canary, the same file is loaded, because the badge needs a picture to sit on.
    ASSERT_EQ(image.isNull(), c.centre == 0) << what;
    if (image.isNull()) continue;
    EXPECT_EQ(image.pixel(32, 32) & 0xffffff, c.centre & 0xffffff) << what;
    // The badge's disc: 0.3 of 64 across, 0.08 of 64 from the right and bottom edges.
    const QRgb disc = image.pixel(64 - 5 - 10, 64 - 5 - 10);
    // For a 64 pixel icon the margin is 0.08 * 64, about 5, and the disc 0.3 * 64, about 19
    // across, so its centre is near 64 - 5 - 10 = 49 both ways.
    EXPECT_EQ(disc == qRgb(255, 204, 0), c.badge) << what;
    // The opposite corner keeps the icon's colour, so the badge covers only its own area.
    EXPECT_EQ(image.pixel(1, 1) & 0xffffff, c.centre & 0xffffff) << what;
  }
  // No resources at all: the badge on an empty square.
  const QImage bare = applicationIconImage(AppIcon::original, true, QString());
  ASSERT_FALSE(bare.isNull());
  EXPECT_EQ(qAlpha(bare.pixel(1, 1)), 0);
  // The size of this image is not fixed here, so the centre is given as a share: 1 - 0.08 margin -
  // 0.15 half disc = 0.77.
  EXPECT_EQ(bare.pixel(bare.width() * 0.77, bare.height() * 0.77), qRgb(255, 204, 0));

  for (const char* raw : {"original", "ultramarine", "kel"}) EXPECT_EQ(rawValue(*appIconFromRaw(QLatin1String(raw))), QLatin1String(raw));
  // Raw values are matched exactly; case and blanks count.
  for (const char* raw : {"Kel", "", " kel", "blue"}) EXPECT_FALSE(appIconFromRaw(QLatin1String(raw))) << raw;
}

TEST(EmbeddedFontsTest, RegistersThePresentFilesAndSkipsTheRestSilently) {
  // The test needs this installed font as a source of valid font data and fails at once without
  // it.
  const QString source = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  ASSERT_TRUE(QFile::exists(source));
  QTemporaryDir resources;
  QDir(resources.path()).mkdir(QStringLiteral("fonts"));
  const QString fonts = resources.filePath(QStringLiteral("fonts"));
  // The copies hold the same font under different names, so what is registered depends on the file
  // name and not on the content. The unrelated name must be left out although it would load.
  ASSERT_TRUE(QFile::copy(source, fonts + QStringLiteral("/CascadiaMono-Regular.ttf")));
  ASSERT_TRUE(QFile::copy(source, fonts + QStringLiteral("/CascadiaMono-BoldItalic.ttf")));
  ASSERT_TRUE(QFile::copy(source, fonts + QStringLiteral("/Unrelated.ttf")));
  {
    LogCapture log;
    EXPECT_EQ(EmbeddedFonts::registerFonts(resources.path()),
              (QStringList{fonts + QStringLiteral("/CascadiaMono-Regular.ttf"), fonts + QStringLiteral("/CascadiaMono-BoldItalic.ttf")}));
    // The other bundle files do not exist here, and that alone must not be logged.
    EXPECT_TRUE(log.taken().isEmpty()) << log.taken().join(QLatin1Char('\n')).toStdString();
  }
  // A file that does not load is reported once, whatever else registered.
  QFile bad(fonts + QStringLiteral("/CascadiaMono-Bold.ttf"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a font");
  // Closed first, so that the text is on disk when registration reads the file.
  bad.close();
  {
    LogCapture log;
    // The broken file does not hold up the others: the two valid ones are returned as before.
    EXPECT_EQ(EmbeddedFonts::registerFonts(resources.path()).size(), 2);
    EXPECT_EQ(log.taken(), QStringList{QStringLiteral("orvanel: some bundled fonts failed to register")});
  }
  EXPECT_TRUE(EmbeddedFonts::registerFonts(QString()).isEmpty());
  // A folder that does not exist is treated like an empty path: nothing is registered and nothing
  // fails.
  EXPECT_TRUE(EmbeddedFonts::registerFonts(resources.filePath(QStringLiteral("none"))).isEmpty());
}

TEST(FontCatalogTest, FixedPitchFamiliesSortedByCodePoint) {
  const QStringList& list = FontCatalog::monospaceFamilies();
  EXPECT_TRUE(list.contains(QStringLiteral("DejaVu Sans Mono")));
  EXPECT_FALSE(list.contains(QStringLiteral("DejaVu Sans")));
  EXPECT_FALSE(list.contains(QStringLiteral("DejaVu Serif")));
  for (const QString& family : list) EXPECT_FALSE(family.startsWith(QLatin1Char('.'))) << family.toStdString();
  // Strictly ascending, so duplicates fail too. The comparison uses code points because QString
  // compares UTF-16 units, which would put characters above U+FFFF before those from U+E000 on.
  for (qsizetype i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].toUcs4(), list[i].toUcs4());
  // Two calls must return the same object, so a font registered after the first call does not
  // appear in the list.
  EXPECT_EQ(&list, &FontCatalog::monospaceFamilies()) << "built once";
}

}  // namespace
}  // namespace orvanel
