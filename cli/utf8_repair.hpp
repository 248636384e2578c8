// Input lines may carry bytes that are not UTF-8; the JSON reader takes UTF-8 only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanel::cli {

// The text with each maximal ill-formed subpart replaced by U+FFFD, as Unicode recommends;
// none when the text is already well-formed (the caller then uses it as it is).
std::optional<std::string> repairUtf8(std::string_view text);

}  // namespace orvanel::cli
