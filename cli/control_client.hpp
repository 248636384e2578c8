// The client side of the app's control socket: one JSON line out, one JSON line back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvanel::cli {

// A reply can carry a whole screen or a long terminal list; far beyond either is not a reply.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

// ORVANEL_SOCKET when set and not empty, else $XDG_DATA_HOME/orvanel/control.sock (with the
// app's fallback to ~/.local/share when XDG_DATA_HOME is unset, empty or relative). The canary
// build listens elsewhere and is reached through ORVANEL_SOCKET only.
std::string socketPath();

// Sends one request on a fresh connection and returns the first reply line as an object, or
// nothing when the app cannot be reached or does not answer with an object. No time-out: a
// `wait` or an approval prompt takes as long as it takes. A path too long for a Unix socket
// address is refused, never cut short.
std::optional<nlohmann::json> controlRequest(const nlohmann::json& request, const std::string& path);

}  // namespace orvanel::cli
