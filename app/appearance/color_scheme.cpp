/*
 * Holds the built-in colour schemes and converts scheme colours between hex text, packed numbers,
 * engine bytes, QColor and JSON. Two readers share the same trimming and '#' removal: the lenient
 * one turns unreadable text into 0, the strict one gives none. The built-in list is made from a
 * constant table on first use, and its first entry also fills in missing ANSI colours when stored
 * schemes are decoded. Decoding goes record by record, so a bad record is dropped and flagged
 * while its neighbours survive.
 */
#include "appearance/color_scheme.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

#include "appearance/white_space.hpp"

namespace orvanel {

namespace {

// Drops one '#' at most: "##aabbcc" keeps its second, which then fails as a hex digit. The result
// is a view into the caller's text and must not outlive it.
QStringView withoutHash(QStringView text) {
  return text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
}

// Takes ASCII digits and letters only; -1 marks any other character, including the non-ASCII
// digits that QChar::isDigit would accept.
int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// An unsigned 32-bit hex number with one optional leading '+'; none past 32 bits or on any other
// character.
std::optional<uint32_t> readHex32(QStringView digits) {
  if (digits.startsWith(QLatin1Char('+'))) digits = digits.mid(1);
  if (digits.isEmpty()) return std::nullopt;
  uint64_t value = 0;
  for (QChar c : digits) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
    // Tested after each digit, so the 64-bit value cannot wrap however long the text is. The limit
    // is on the value and not on the length, because leading zeros are allowed: "00000000000ff"
    // reads as 255.
    if (value > 0xffffffffu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// One row of the constant table. The colours are positional: fromTable picks them by index, so two
// swapped entries in a row compile and simply show up as wrong colours.
struct Prebuilt {
  const char16_t* name;
  bool dark;
  const char16_t* base[5];  // foreground, background, cursor, selection background, selection foreground
  const char16_t* ansi[16];
};

// The first row is what kel() returns, and so the source of fallback colours; a new scheme belongs
// after it. id() returns the name, so two rows with the same name could not be told apart by it.
const Prebuilt kPrebuilt[] = {
    {u"Kel", true, {u"#ffffff", u"#0f0d0e", u"#f712ff", u"#1c191a", u"#44c9f0"},
     {u"#393a3d", u"#ff1261", u"#2ad947", u"#fcba28", u"#2d9aff", u"#dd30ff", u"#17d5df", u"#e7e7e7", u"#6b6b6b", u"#c55555", u"#aac474", u"#feca88", u"#82b8c8", u"#c28cb8", u"#93d3c3", u"#f8f8f8"}},
    {u"Quillara", true, {u"#f8f8f2", u"#2b3e50", u"#f0cc04", u"#19242f", u"#f8f8f2"},
     {u"#19242f", u"#e94b35", u"#199c4b", u"#f0cc04", u"#5c98cd", u"#ca94ff", u"#8be0fd", u"#f8f8f2", u"#2f3943", u"#ff6541", u"#72cc5a", u"#ffffa5", u"#d6acff", u"#d4a9ff", u"#b9ecfd", u"#ffffff"}},
    {u"Dracula", true, {u"#f8f8f2", u"#282a36", u"#f8f8f2", u"#44475a", u"#ffffff"},
     {u"#21222c", u"#ff5555", u"#50fa7b", u"#f1fa8c", u"#bd93f9", u"#ff79c6", u"#8be9fd", u"#f8f8f2", u"#6272a4", u"#ff6e6e", u"#69ff94", u"#ffffa5", u"#d6acff", u"#ff92df", u"#a4ffff", u"#ffffff"}},
    {u"Catppuccin Mocha", true, {u"#cdd6f4", u"#1e1e2e", u"#f5e0dc", u"#f5e0dc", u"#1e1e2e"},
     {u"#45475a", u"#f38ba8", u"#a6e3a1", u"#f9e2af", u"#89b4fa", u"#f5c2e7", u"#94e2d5", u"#bac2de", u"#585b70", u"#f7aec2", u"#c2ecbf", u"#fcd682", u"#aeccfc", u"#f398da", u"#b1eae1", u"#a6adc8"}},
    {u"Catppuccin Latte", false, {u"#4c4f69", u"#eff1f5", u"#dc8a78", u"#dc8a78", u"#eff1f5"},
     {u"#bcc0cc", u"#d20f39", u"#40a02b", u"#df8e1d", u"#1e66f5", u"#ea76cb", u"#179299", u"#5c5f77", u"#acb0be", u"#e7103f", u"#46b02f", u"#e49931", u"#3878f6", u"#ef95d7", u"#19a1a8", u"#6c6f85"}},
    {u"Nord", true, {u"#d8dee9", u"#2e3440", u"#eceff4", u"#eceff4", u"#4c566a"},
     {u"#3b4252", u"#bf616a", u"#a3be8c", u"#ebcb8b", u"#81a1c1", u"#b48ead", u"#88c0d0", u"#e5e9f0", u"#596377", u"#bf616a", u"#a3be8c", u"#ebcb8b", u"#81a1c1", u"#b48ead", u"#8fbcbb", u"#eceff4"}},
    {u"Solarized Dark", true, {u"#839496", u"#002b36", u"#839496", u"#073642", u"#93a1a1"},
     {u"#073642", u"#dc322f", u"#859900", u"#b58900", u"#268bd2", u"#d33682", u"#2aa198", u"#eee8d5", u"#335e69", u"#cb4b16", u"#586e75", u"#657b83", u"#839496", u"#6c71c4", u"#93a1a1", u"#fdf6e3"}},
    {u"Solarized Light", false, {u"#657b83", u"#fdf6e3", u"#657b83", u"#eee8d5", u"#586e75"},
     {u"#073642", u"#dc322f", u"#859900", u"#b58900", u"#268bd2", u"#d33682", u"#2aa198", u"#bbb5a2", u"#002b36", u"#cb4b16", u"#586e75", u"#657b83", u"#839496", u"#6c71c4", u"#93a1a1", u"#fdf6e3"}},
    {u"Gruvbox Dark", true, {u"#ebdbb2", u"#282828", u"#ebdbb2", u"#665c54", u"#ebdbb2"},
     {u"#282828", u"#cc241d", u"#98971a", u"#d79921", u"#458588", u"#b16286", u"#689d6a", u"#a89984", u"#928374", u"#fb4934", u"#b8bb26", u"#fabd2f", u"#83a598", u"#d3869b", u"#8ec07c", u"#ebdbb2"}},
    {u"Tokyo Night", true, {u"#c0caf5", u"#1a1b26", u"#c0caf5", u"#283457", u"#c0caf5"},
     {u"#15161e", u"#f7768e", u"#9ece6a", u"#e0af68", u"#7aa2f7", u"#bb9af7", u"#7dcfff", u"#a9b1d6", u"#414868", u"#f7768e", u"#9ece6a", u"#e0af68", u"#7aa2f7", u"#bb9af7", u"#7dcfff", u"#c0caf5"}},
    {u"One Half Dark", true, {u"#dcdfe4", u"#282c34", u"#a3b3cc", u"#474e5d", u"#dcdfe4"},
     {u"#282c34", u"#e06c75", u"#98c379", u"#e5c07b", u"#61afef", u"#c678dd", u"#56b6c2", u"#dcdfe4", u"#5d677a", u"#e06c75", u"#98c379", u"#e5c07b", u"#61afef", u"#c678dd", u"#56b6c2", u"#dcdfe4"}},
    {u"One Half Light", false, {u"#383a42", u"#fafafa", u"#a5b4e5", u"#bfceff", u"#383a42"},
     {u"#383a42", u"#e45649", u"#50a14f", u"#c18401", u"#0184bc", u"#a626a4", u"#0997b3", u"#bababa", u"#4f525e", u"#e06c75", u"#98c379", u"#d8b36e", u"#61afef", u"#c678dd", u"#56b6c2", u"#ffffff"}},
    {u"Rosé Pine", true, {u"#e0def4", u"#191724", u"#e0def4", u"#403d52", u"#e0def4"},
     {u"#26233a", u"#eb6f92", u"#31748f", u"#f6c177", u"#9ccfd8", u"#c4a7e7", u"#ebbcba", u"#e0def4", u"#6e6a86", u"#eb6f92", u"#31748f", u"#f6c177", u"#9ccfd8", u"#c4a7e7", u"#ebbcba", u"#e0def4"}},
    {u"GitHub Dark", true, {u"#e6edf3", u"#0d1117", u"#2f81f7", u"#e6edf3", u"#0d1117"},
     {u"#484f58", u"#ff7b72", u"#3fb950", u"#d29922", u"#58a6ff", u"#bc8cff", u"#39c5cf", u"#b1bac4", u"#6e7681", u"#ffa198", u"#56d364", u"#e3b341", u"#79c0ff", u"#d2a8ff", u"#56d4dd", u"#ffffff"}},
    {u"GitHub Light", false, {u"#1f2328", u"#ffffff", u"#0969da", u"#1f2328", u"#ffffff"},
     {u"#24292f", u"#cf222e", u"#116329", u"#4d2d00", u"#0969da", u"#8250df", u"#1b7c83", u"#6e7781", u"#57606a", u"#a40e26", u"#1a7f37", u"#633c01", u"#218bff", u"#a475f9", u"#3192aa", u"#8c959f"}},
    {u"Monokai", true, {u"#d9d9d9", u"#0c0c0c", u"#fc971f", u"#343434", u"#ffffff"},
     {u"#1a1a1a", u"#f4005f", u"#98e024", u"#fd971f", u"#9d65ff", u"#f4005f", u"#58d1eb", u"#c4c5b5", u"#625e4c", u"#f4005f", u"#98e024", u"#e0d561", u"#9d65ff", u"#f4005f", u"#58d1eb", u"#f6f6ef"}},
    {u"Snazzy", true, {u"#ebece6", u"#1e1f29", u"#e4e4e4", u"#81aec6", u"#000000"},
     {u"#000000", u"#fc4346", u"#50fb7c", u"#f0fb8c", u"#49baff", u"#fc4cb4", u"#8be9fe", u"#ededec", u"#555555", u"#fc4346", u"#50fb7c", u"#f0fb8c", u"#49baff", u"#fc4cb4", u"#8be9fe", u"#ededec"}},
    {u"Everforest Dark", true, {u"#d3c6aa", u"#232a2e", u"#e69875", u"#543a48", u"#d3c6aa"},
     {u"#7a8478", u"#e67e80", u"#a7c080", u"#dbbc7f", u"#7fbbb3", u"#d699b6", u"#83c092", u"#f2efdf", u"#a6b0a0", u"#f85552", u"#8da101", u"#dfa000", u"#3a94c5", u"#df69ba", u"#35a77c", u"#fffbef"}},
    {u"Kanagawa Wave", true, {u"#dcd7ba", u"#1f1f28", u"#dcd7ba", u"#dcd7ba", u"#1f1f28"},
     {u"#090618", u"#c34043", u"#76946a", u"#c0a36e", u"#7e9cd8", u"#957fb8", u"#6a9589", u"#c8c093", u"#727169", u"#e82424", u"#98bb6c", u"#e6c384", u"#7fb4ca", u"#938aa9", u"#7aa89f", u"#dcd7ba"}},
    {u"Fairyfloss", true, {u"#f8f8f2", u"#5a5475", u"#f8f8f0", u"#8077a8", u"#f6e1ce"},
     {u"#040303", u"#f92672", u"#c2ffdf", u"#e6c000", u"#c2ffdf", u"#ffb8d1", u"#c5a3ff", u"#f8f8f0", u"#6090cb", u"#ff857f", u"#c2ffdf", u"#ffea00", u"#c2ffdf", u"#ffb8d1", u"#c5a3ff", u"#f8f8f0"}},
};

// fromUtf16 without a length reads up to each literal's terminating zero. The indices into base
// must follow the order given in Prebuilt.
ColorScheme fromTable(const Prebuilt& p) {
  ColorScheme s;
  s.name = QString::fromUtf16(p.name);
  s.isDark = p.dark;
  for (size_t i = 0; i < 16; ++i) s.ansi[i] = QString::fromUtf16(p.ansi[i]);
  s.foreground = QString::fromUtf16(p.base[0]);
  s.background = QString::fromUtf16(p.base[1]);
  s.cursor = QString::fromUtf16(p.base[2]);
  s.selectionBackground = QString::fromUtf16(p.base[3]);
  s.selectionForeground = QString::fromUtf16(p.base[4]);
  s.source = SchemeSource::builtin;
  return s;
}

}  // namespace

uint32_t ColorScheme::parse(const QString& hex) {
  const QStringView text = withoutHash(trimmedSpaces(QStringView(hex)));
  if (text.isEmpty()) return 0;
  // The mask is applied after the whole number is read, so the length of the text matters:
  // "#11aabbcc" loses its top byte and gives 0xaabbcc, while "#fff" is the number 0x000fff, a
  // blue.
  return readHex32(text).value_or(0) & 0xffffff;
}

// Each byte is made linear before weighting, because sRGB values are not proportional to light.
// The weights add up to 1, so white gives 1 and black 0. The middle grey "#808080" gives only
// about 0.216, which KelTheme::parse, comparing with 0.5, counts as dark.
double ColorScheme::relativeLuminance(const QString& hex) {
  const uint32_t v = parse(hex);
  auto linear = [](uint32_t byte) {
    const double c = byte / 255.0;
    // The straight branch covers bytes up to 10, since 10 / 255 is about 0.0392.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear((v >> 16) & 0xff) + 0.7152 * linear((v >> 8) & 0xff) + 0.0722 * linear(v & 0xff);
}

const std::vector<ColorScheme>& ColorScheme::prebuilt() {
  // Built by the first caller; C++ makes other threads wait for that. The list is const
  // afterwards, so references to its entries stay valid until the program's statics are destroyed.
  static const std::vector<ColorScheme> list = [] {
    std::vector<ColorScheme> out;
    for (const Prebuilt& p : kPrebuilt) out.push_back(fromTable(p));
    return out;
  }();
  return list;
}

// front() needs at least one row in kPrebuilt.
const ColorScheme& ColorScheme::kel() { return prebuilt().front(); }

QColor ColorScheme::color(uint32_t packed) {
  return QColor::fromRgb((packed >> 16) & 0xff, (packed >> 8) & 0xff, packed & 0xff);
}

// Slot n fills bytes 3n to 3n + 2: the background, slot 17, takes 51 to 53 and the cursor, slot
// 18, the last three, 54 to 56. The selection colours are not passed on. An unreadable colour
// becomes three zero bytes and stops nothing.
ColorScheme::EngineColors ColorScheme::engineColors() const {
  EngineColors rgb{};
  auto put = [&](size_t slot, const QString& hex) {
    const uint32_t v = parse(hex);
    rgb[slot * 3] = (v >> 16) & 0xff;
    rgb[slot * 3 + 1] = (v >> 8) & 0xff;
    rgb[slot * 3 + 2] = v & 0xff;
  };
  for (size_t i = 0; i < 16; ++i) put(i, ansi[i]);
  put(16, foreground);
  put(17, background);
  put(18, cursor);
  return rgb;
}

// ---------------------------------------------------------------------------------------------
// JSON

namespace {

// Indexed by the enum's value and searched by position on the way back, so the order must follow
// SchemeSource. The texts go into the stored JSON: after renaming one, records written with the
// old text would be rejected.
const char* const kSources[] = {"builtin", "custom", "imported"};

// Colours are written just as they are held, so letter case and a missing '#' survive. The keys
// must match those that schemeFrom looks up.
QJsonObject schemeObject(const ColorScheme& s) {
  QJsonArray ansi;
  for (const QString& c : s.ansi) ansi.append(c);
  return QJsonObject{
      {QStringLiteral("name"), s.name},
      {QStringLiteral("isDark"), s.isDark},
      {QStringLiteral("ansi"), ansi},
      {QStringLiteral("foreground"), s.foreground},
      {QStringLiteral("background"), s.background},
      {QStringLiteral("cursor"), s.cursor},
      {QStringLiteral("selectionBackground"), s.selectionBackground},
      {QStringLiteral("selectionForeground"), s.selectionForeground},
      {QStringLiteral("source"), rawValue(s.source)},
  };
}

// Checks types, not contents: a colour text such as "banana" is accepted here and later reads as
// black through ColorScheme::parse. Unknown keys are ignored.
std::optional<ColorScheme> schemeFrom(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  ColorScheme s;
  struct Text {
    const char* key;
    QString* field;
  } const texts[] = {{"name", &s.name},
                     {"foreground", &s.foreground},
                     {"background", &s.background},
                     {"cursor", &s.cursor},
                     {"selectionBackground", &s.selectionBackground},
                     {"selectionForeground", &s.selectionForeground}};
  for (const Text& t : texts) {
    const QJsonValue value = o.value(QLatin1String(t.key));
    // A missing key yields an undefined value, which fails this test as well, so absent and
    // wrongly typed fields are treated alike.
    if (!value.isString()) return std::nullopt;
    *t.field = value.toString();
  }
  const QJsonValue dark = o.value(QStringLiteral("isDark"));
  const QJsonValue ansi = o.value(QStringLiteral("ansi"));
  if (!dark.isBool() || !ansi.isArray()) return std::nullopt;
  s.isDark = dark.toBool();
  const QJsonArray entries = ansi.toArray();
  // Entries past the sixteenth are checked too, although they are then dropped: 17 texts lose the
  // last one, but 16 texts followed by a number reject the record.
  for (const QJsonValue& entry : entries) {
    if (!entry.isString()) return std::nullopt;
  }
  // A short list can only come from a file edited by hand: the missing entries are the default
  // scheme's, so that every reader finds 16.
  for (qsizetype i = 0; i < 16; ++i) {
    // With ten entries, slots 0 to 9 come from the record and 10 to 15 from kel().
    s.ansi[static_cast<size_t>(i)] = i < entries.size() ? entries.at(i).toString() : ColorScheme::kel().ansi[static_cast<size_t>(i)];
  }
  const QJsonValue source = o.value(QStringLiteral("source"));
  // Only the source may be absent or null. A text that matches no known source, or a value of
  // another type, rejects the whole record.
  if (source.isUndefined() || source.isNull()) {
    s.source = SchemeSource::builtin;
  } else if (auto known = source.isString() ? schemeSourceFromRaw(source.toString()) : std::nullopt) {
    s.source = *known;
  } else {
    return std::nullopt;
  }
  return s;
}

}  // namespace

// The cast indexes kSources without a bounds check, so only declared enum values may come in.
QString rawValue(SchemeSource source) { return QLatin1String(kSources[static_cast<int>(source)]); }

std::optional<SchemeSource> schemeSourceFromRaw(const QString& raw) {
  // The count is written out: a fourth source needs a change here as well as in the enum and
  // kSources.
  for (int i = 0; i < 3; ++i) {
    if (raw == QLatin1String(kSources[i])) return static_cast<SchemeSource>(i);
  }
  return std::nullopt;
}

// An empty list becomes "[]", which decodes as complete with no schemes; empty data, in contrast,
// fails to parse and is reported as incomplete.
QByteArray encodeColorSchemes(const std::vector<ColorScheme>& list) {
  QJsonArray array;
  for (const ColorScheme& s : list) array.append(schemeObject(s));
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

DecodedSchemes decodeColorSchemes(const QByteArray& data) {
  DecodedSchemes out;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) {
    out.complete = false;
    return out;
  }
  // If the second of three records is broken, the first and third are returned in order and
  // complete turns false. Encoding that result again would lose the broken record, so a caller
  // that saves should look at the flag first.
  for (const QJsonValue& element : doc.array()) {
    if (auto s = schemeFrom(element)) {
      out.schemes.push_back(std::move(*s));
    } else {
      out.complete = false;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Hex texts for views

std::optional<QColor> colorFromHex(const QString& hex) {
  const QStringView text = withoutHash(trimmedSpaces(QStringView(hex)));
  // This test guards the dereference below: six hex digits always fit in 32 bits, so readHex32
  // cannot fail. It also refuses "#+12345", whose '+' readHex32 alone would accept.
  if (text.size() != 6 || std::any_of(text.begin(), text.end(), [](QChar c) { return hexDigit(c) < 0; })) {
    return std::nullopt;
  }
  return ColorScheme::color(*readHex32(text));
}

namespace {

// The colour's sRGB components as 16-bit values (65535 is 1.0); none for an invalid colour.
// Integer arithmetic keeps a colour made from bytes exactly those bytes when written back.
std::optional<std::array<uint32_t, 3>> srgbComponents(const QColor& color) {
  if (!color.isValid()) return std::nullopt;
  // toRgb comes first so that colours specified as HSV or CMYK also give their RGB components.
  // Alpha is left out: a translucent colour is written like the opaque one.
  const QRgba64 c = color.toRgb().rgba64();
  return std::array<uint32_t, 3>{c.red(), c.green(), c.blue()};
}

}  // namespace

QString hexString(const QColor& color) {
  const auto c = srgbComponents(color);
  if (!c) return {};
  // A byte b is b * 257 in 16 bits, and b * 257 * 255 / 65535 is exactly b, so truncating loses
  // nothing there. Values in between go down: 32768 gives 127.
  auto byte = [](uint32_t v) { return static_cast<int>(v * 255 / 65535); };
  return QString::asprintf("#%02X%02X%02X", byte((*c)[0]), byte((*c)[1]), byte((*c)[2]));
}

QString kelHex(const QColor& color) {
  const auto c = srgbComponents(color);
  if (!c) return {};
  // Adding half the divisor rounds to the nearest byte; both sides are doubled because 65535 is
  // odd and its half would not be whole. 32768 gives 16777215 / 131070, so 128 where hexString has
  // 127. The largest sum, 33488385, fits easily in 32 bits.
  auto byte = [](uint32_t v) { return static_cast<int>((v * 255 * 2 + 65535) / (2 * 65535)); };
  return QString::asprintf("#%02x%02x%02x", byte((*c)[0]), byte((*c)[1]), byte((*c)[2]));
}

}  // namespace orvanel
