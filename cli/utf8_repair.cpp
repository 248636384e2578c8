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
    i = j;
    clean = i;
  }
  if (out) out->append(text.substr(clean));
  return out;
}

}  // namespace orvanel::cli
