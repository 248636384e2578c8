// orvanel-cli's input path: the line reader, cut at read boundaries that the input picks and
// checked against a plain split, then every line through the request parser and the server.
#include <fcntl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_server.hpp"
#include "read_in_pieces.hpp"
#include "tools.hpp"

namespace {

using Status = orvanel::cli::LineReader::Status;
using Item = orvanel::cli::LineItem;

// Small, so that inputs of a few KiB cross it often.
constexpr std::size_t kCap = 64;

std::vector<Item> plainSplit(std::string_view input, std::size_t cap) {
  std::vector<Item> items;
  while (!input.empty()) {
    const std::size_t lf = input.find('\n');
    const std::string_view line = input.substr(0, lf);
    if (line.size() > cap) items.emplace_back(Status::TooLong, "");
    else items.emplace_back(lf == std::string_view::npos ? Status::Unterminated : Status::Line, std::string(line));
    if (lf == std::string_view::npos) break;
    input.remove_prefix(lf + 1);
  }
  items.emplace_back(Status::End, "");
  return items;
}

orvanel::cli::Server& server() {
  static orvanel::cli::Server instance(
      std::make_shared<orvanel::cli::Emitter>(::open("/dev/null", O_WRONLY | O_CLOEXEC), [] { __builtin_trap(); }),
      [](const std::string& name, const nlohmann::json&) { return orvanel::cli::textContent(name); }, "dev");
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::uint8_t seed = data[0];
  const auto pieces = [seed](unsigned turn) -> std::size_t { return 1 + (seed * 7u + turn * 13u) % 97u; };
  if (orvanel::cli::readInPieces(input, kCap, pieces) != plainSplit(input, kCap)) __builtin_trap();

  for (const Item& item : plainSplit(input, orvanel::cli::kMaxRequestLineBytes)) {
    if (item.first != Status::Line && item.first != Status::Unterminated) continue;
    const auto request = orvanel::cli::parseRequest(item.second);
    if (!request) continue;
    if (request->method != "tools/call") {
      server().handle(*request);
      continue;
    }
    // Tool calls run here rather than on workers, against an app that echoes the request.
    const std::string name = request->params.value("name", nlohmann::json()).is_string()
                                 ? request->params["name"].get<std::string>()
                                 : std::string();
    const nlohmann::json arguments = request->params.value("arguments", nlohmann::json::object());
    orvanel::cli::callTool(name, arguments, [](const nlohmann::json& sent) -> std::optional<nlohmann::json> {
      return nlohmann::json{{"echo", sent}, {"text", sent.value("text", nlohmann::json("x"))}};
    });
  }
  return 0;
}
