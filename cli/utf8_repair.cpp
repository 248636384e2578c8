/*
 * Repairs a line of text in two independent passes, one over raw bytes and one over JSON escapes.
 * Both scan once from left to right and copy lazily: `out` stays unset until the first bad spot,
 * then takes the good stretch before it and the replacement, while `clean` marks where the
 * uncopied bytes begin. After the loop the rest from `clean` is added, so a text with nothing to
 * repair costs no allocation.
 */
#include "utf8_repair.hpp"

#include <cstdint>

namespace orvanel::cli {

std::optional<std::string> repairUtf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::optional<std::string> out;
  size_t clean = 0;  // start of the bytes not yet copied to out
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const uint8_t lead = uint8_t(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Trailing bytes needed, and the range the first of them must fall in (Unicode table 3-7).
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // E0 80 would begin an overlong form and ED A0 a surrogate, so these leads narrow the range
      // of the first trailing byte. F0 and F4 do the same against overlong forms and code points
      // above 10FFFF.
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < need && j < n; ++k, ++j) {
      const uint8_t c = uint8_t(text[j]);
      if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) break;
    }
    if (need > 0 && j - i == need + 1) {
      i = j;
      continue;
    }
    if (!out) out.emplace().reserve(n + 2);
    out->append(text.substr(clean, i - clean)).append(kReplacement);
    // Resumes at the byte that broke the sequence, since it may start a character: E2 82 41 gives
    // one replacement, then the letter A.
    i = j;
    clean = i;
  }
  if (out) out->append(text.substr(clean));
  return out;
}

namespace {

// The code unit of the \uXXXX escape at `at`, or -1 when none is there.
int escapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

std::optional<std::string> repairLoneSurrogates(std::string_view json) {
  std::optional<std::string> out;
  size_t clean = 0;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = escapedUnit(json, i);
    if (unit < 0) {
      ++i;  // the escaped character, a backslash or quote among them
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // When a high half ends the text, this gives -1 and the half counts as lone.
      const int low = escapedUnit(json, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // A pair is 12 characters; the loop's own step adds the last one.
        i += 11;
        continue;
      }
    } else if (unit < 0xDC00 || unit > 0xDFFF) {
      i += 5;
      continue;
    }
    if (!out) out.emplace().reserve(json.size());
    out->append(json.substr(clean, i - clean)).append("\\ufffd");
    // Only this escape's six characters are dropped, so an escape right after it is examined in
    // its own right.
    clean = i + 6;
    i += 5;
  }
  if (out) out->append(json.substr(clean));
  return out;
}

}  // namespace orvanel::cli
