/*
 * Builds the text that the fmt formatter of Params prints, walking the groups through the class's
 * iterator.
 */
#include "vt/performer/params.hpp"

namespace kel {

std::string Params::to_string() const {
  std::string out = "[";
  bool first_group = true;
  for (std::span<const std::uint16_t> group : *this) {
    // Separators go before all but the first group, so empty parameters give "[]".
    if (!first_group) out += ';';
    first_group = false;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i != 0) out += ':';
      out += std::to_string(group[i]);
    }
  }
  out += ']';
  return out;
}

}  // namespace kel
