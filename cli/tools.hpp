// The seven MCP tools: their definitions, and each call turned into one control request.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvanel::cli {

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  nlohmann::json properties;  // name -> JSON-schema fragment
  std::vector<std::string> required;
  bool readOnly = false;
  bool destructive = false;
  bool idempotent = false;
  bool openWorld = false;

  // The object that tools/list carries for this tool.
  nlohmann::json definition() const;
};

// In list order.
const std::vector<Tool>& tools();
const Tool* findTool(std::string_view name);

// The control request for a call, or nothing when a required argument is missing or has the
// wrong type (or the name is no tool's).
std::optional<nlohmann::json> controlPayload(std::string_view name, const nlohmann::json& arguments);

// The `result` of a tools/call reply.
nlohmann::json textContent(const std::string& text, bool isError = false);

// Sends a control request and returns the reply object, or nothing when there is none.
using ControlTransport = std::function<std::optional<nlohmann::json>(const nlohmann::json&)>;

// Runs one call of a known tool through `transport`; every failure is a result with isError.
nlohmann::json callTool(std::string_view name, const nlohmann::json& arguments,
                        const ControlTransport& transport);

}  // namespace orvanel::cli
