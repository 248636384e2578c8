// Input lines may carry bytes that are not UTF-8; the JSON reader takes UTF-8 only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanel::cli {

// The text with each maximal ill-formed subpart replaced by U+FFFD, as Unicode recommends;
// none when the text is already well-formed (the caller then uses it as it is).
std::optional<std::string> repairUtf8(std::string_view text);

// JSON text with each \u escape of a lone surrogate turned into \ufffd, which the JSON reader
// would otherwise refuse for the whole line; none when the text holds no such escape.
std::optional<std::string> repairLoneSurrogates(std::string_view json);

}  // namespace orvanel::cli
