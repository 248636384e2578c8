/*
 * Describes the tools as data, turns a call into one control request and turns the reply into MCP
 * content. callTool() runs the sequence: controlPayload() builds the request, the transport it was
 * given sends it, and textContent() wraps the outcome. A missing argument, an absent reply or an
 * error named in the reply becomes a result marked isError, which the calling agent can read, not
 * a protocol error. The only lasting state is the tool list, built once and then just read, so
 * calls can run on several workers at once.
 */
#include "tools.hpp"

#include <cmath>
#include <limits>

namespace orvanel::cli {

using nlohmann::json;

namespace {

json stringProperty(const char* description) { return {{"type", "string"}, {"description", description}}; }

json panelProperty() {
  return stringProperty("Pane id (8-hex prefix from orvanel_list); omit for the focused pane");
}

// The order here is the order clients see in tools/list. A tool added here also needs a branch in
// controlPayload(), or calls to it would pass findTool() and then fail as a missing argument.
// Flags left out stay false, and the designated initialisers must follow the order of the fields
// in Tool.
std::vector<Tool> buildTools() {
  std::vector<Tool> list;
  list.push_back({.name = "orvanel_list",
                  .title = "List terminals",
                  .description = "Every terminal and pane in Orvanel: ids, titles, running process, and detected "
                                 "agent state (working/blocked/idle). Pane ids change across app restarts — call "
                                 "this first.",
                  .properties = json::object(),
                  .required = {},
                  .readOnly = true,
                  .idempotent = true});
  list.push_back({.name = "orvanel_read",
                  .title = "Read a pane's screen",
                  .description = "A pane's visible screen as text. May include secrets the user has displayed; "
                                 "never exfiltrate what you read here.",
                  .properties = {{"panel", panelProperty()},
                                 {"lines",
                                  {{"type", "integer"},
                                   {"minimum", 0},
                                   {"description", "How many bottom lines (default 40)"}}}},
                  .required = {},
                  .readOnly = true,
                  .idempotent = true});
  list.push_back({.name = "orvanel_send",
                  .title = "Type into a pane",
                  .description = "Type text into a pane and press return (set raw to skip the newline). The pane "
                                 "is live and visible to the user: never send destructive commands without the "
                                 "user's explicit request. The first send of each app run asks the user for "
                                 "approval — if it is denied, do not retry. Never assume the command ran or "
                                 "succeeded: read the pane after.",
                  .properties = {{"panel", panelProperty()},
                                 {"text", stringProperty("What to type")},
                                 {"raw", {{"type", "boolean"}, {"description", "Type without appending a newline"}}}},
                  .required = {"text"},
                  .destructive = true,
                  .openWorld = true});
  list.push_back({.name = "orvanel_split",
                  .title = "Split a terminal",
                  .description = "Split a terminal; returns the new pane's id.",
                  .properties = {{"terminal", stringProperty("Terminal id; omit for the current terminal")},
                                 {"direction",
                                  {{"type", "string"},
                                   {"enum", {"right", "down"}},
                                   {"description", "Split direction (default right)"}}}},
                  .required = {}});
  list.push_back({.name = "orvanel_new",
                  .title = "New terminal or worktree",
                  .description = "Open a new terminal. With worktree=true, creates a git worktree on a fresh branch "
                                 "beside the repository and opens the terminal there — the way to run parallel "
                                 "agents that do not fight over one checkout.",
                  .properties = {{"space", stringProperty("Folder/space name to file it under")},
                                 {"cwd", stringProperty("Working directory to start in")},
                                 {"worktree",
                                  {{"type", "boolean"}, {"description", "Create a git worktree and start there"}}}},
                  .required = {}});
  list.push_back({.name = "orvanel_wait",
                  .title = "Wait for an agent state",
                  .description = "Block until a pane's detected agent state matches (blocked | working | idle). "
                                 "Returns the final state; \"timeout\": true when the deadline passed first.",
                  .properties = {{"panel", panelProperty()},
                                 {"until",
                                  {{"type", "string"},
                                   {"enum", {"blocked", "working", "idle"}},
                                   {"description", "State to wait for"}}},
                                 {"timeout",
                                  {{"type", "number"}, {"description", "Seconds to wait (default 300, max 600)"}}}},
                  .required = {"until"},
                  .readOnly = true,
                  .idempotent = true});
  list.push_back({.name = "orvanel_notify",
                  .title = "Ask for the user's attention",
                  .description = "Bounce Orvanel's Dock icon to ask for the user's attention.",
                  .properties = json::object(),
                  .required = {},
                  .idempotent = true});
  return list;
}

// The app waits at most this long; a longer time-out would only hold a connection open.
constexpr double kMaxWaitSeconds = 600;
constexpr double kMinWaitSeconds = 1;

// An optional argument of the wrong type is left out of the request, as if the caller had not
// given it, and does not fail the call.
void copyString(const json& arguments, const char* key, json& request) {
  const auto it = arguments.find(key);
  if (it != arguments.end() && it->is_string()) request[key] = *it;
}

void copyBool(const json& arguments, const char* key, json& request) {
  const auto it = arguments.find(key);
  if (it != arguments.end() && it->is_boolean()) request[key] = *it;
}

// A JSON number counts as an integer when its value is one: 3.0 is 3, 2.5 is none.
std::optional<std::int64_t> integralValue(const json& value) {
  if (value.is_number_integer()) {
    // nlohmann stores a parsed integer without a minus sign as unsigned, so one past the signed
    // range has to be caught before the conversion: 9223372036854775807 passes,
    // 9223372036854775808 gives nothing.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (!value.is_number_float()) return std::nullopt;
  // Each way the cast below could go wrong is ruled out first. NaN differs from itself and so
  // fails the trunc test, while infinities fail the range test. 1e19 is whole but too large and
  // gives nothing; -2^63 is exactly representable and passes.
  const double d = value.get<double>();
  // 2^63 is the first double past the int64 range.
  if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

}  // namespace

json Tool::definition() const {
  // A tool with no required arguments still carries the member, as an empty array.
  return {{"name", name},
          {"description", description},
          {"inputSchema", {{"type", "object"}, {"properties", properties}, {"required", required}}},
          {"annotations",
           {{"title", title},
            {"readOnlyHint", readOnly},
            {"destructiveHint", destructive},
            {"idempotentHint", idempotent},
            {"openWorldHint", openWorld}}}};
}

const std::vector<Tool>& tools() {
  // Built on the first call and never changed afterwards, so the pointers findTool() returns stay
  // valid while the program runs.
  static const std::vector<Tool> list = buildTools();
  return list;
}

const Tool* findTool(std::string_view name) {
  for (const Tool& tool : tools()) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

std::optional<json> controlPayload(std::string_view name, const json& arguments) {
  // The conditional yields a temporary in both cases, a copy of the arguments or an empty object,
  // and the reference keeps it alive until the function returns. The pointers from requiredString
  // point into it, so they must not leave this function.
  const json& args = arguments.is_object() ? arguments : json::object();
  const auto requiredString = [&](const char* key) -> const json* {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? &*it : nullptr;
  };

  if (name == "orvanel_list") return json{{"method", "list"}};
  if (name == "orvanel_notify") return json{{"method", "notify"}};
  if (name == "orvanel_read") {
    json request{{"method", "read"}};
    copyString(args, "panel", request);
    if (const auto it = args.find("lines"); it != args.end()) {
      // A value of 40.0 is sent as the integer 40; 2.5 or the string "40" leaves the member out of
      // the request.
      if (const auto lines = integralValue(*it)) request["lines"] = *lines;
    }
    return request;
  }
  if (name == "orvanel_send") {
    const json* text = requiredString("text");
    // Only absence or a wrong type stops the call. An empty string counts as given and, without
    // raw, sends a lone newline.
    if (!text) return std::nullopt;
    json request{{"method", "send"}, {"text", text->get<std::string>()}};
    const auto raw = args.find("raw");
    // Only a boolean true suppresses the newline: "ls" becomes "ls\n" when raw is absent, false or
    // the string "true".
    if (!(raw != args.end() && raw->is_boolean() && raw->get<bool>())) request["text"] = text->get<std::string>() + "\n";
    copyString(args, "panel", request);
    return request;
  }
  if (name == "orvanel_split") {
    // The default goes in first, so that a direction given as a string overwrites it below.
    json request{{"method", "split"}, {"direction", "right"}};
    copyString(args, "terminal", request);
    copyString(args, "direction", request);
    return request;
  }
  if (name == "orvanel_new") {
    json request{{"method", "new"}};
    copyString(args, "space", request);
    copyString(args, "cwd", request);
    // An explicit false is sent as well; only an absent or non-boolean value is left out.
    copyBool(args, "worktree", request);
    return request;
  }
  if (name == "orvanel_wait") {
    const json* until = requiredString("until");
    if (!until) return std::nullopt;
    json request{{"method", "wait"}, {"until", *until}};
    copyString(args, "panel", request);
    if (const auto it = args.find("timeout"); it != args.end() && it->is_number()) {
      double seconds = it->get<double>();
      // The wait is clamped to 1 to 600 seconds: 0 and -5 become 1, 900 becomes 600, and 45.5 is
      // sent as it is. Without a numeric timeout the request carries none.
      if (seconds <= kMinWaitSeconds) seconds = kMinWaitSeconds;
      if (seconds > kMaxWaitSeconds) seconds = kMaxWaitSeconds;
      request["timeout"] = seconds;
    }
    return request;
  }
  // Reached only for a name that matches none of the branches above.
  return std::nullopt;
}

json textContent(const std::string& text, bool isError) {
  // The content is a list holding one text block. json::array() makes it a list explicitly,
  // because with bare braces nlohmann picks object or array from the shape of the elements.
  return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", isError}};
}

json callTool(std::string_view name, const json& arguments, const ControlTransport& transport) {
  const std::optional<json> request = controlPayload(name, arguments);
  // Nothing is sent in this case. An unknown name would end here too, but the server has already
  // turned it away through findTool().
  if (!request) return textContent("missing required argument", true);
  const std::optional<json> reply = transport(*request);
  if (!reply) return textContent("Orvanel is not running (no control socket)", true);
  // An error counts only when it is a string; with any other type the reply is passed on below as
  // ordinary JSON.
  if (const auto error = reply->find("error"); error != reply->end() && error->is_string()) {
    return textContent(error->get<std::string>(), true);
  }
  // The screen is returned as plain text, so its line breaks arrive as real ones and not as
  // escapes inside a JSON string. A reply without a text string falls through to the JSON form.
  if (name == "orvanel_read") {
    if (const auto text = reply->find("text"); text != reply->end() && text->is_string()) {
      return textContent(text->get<std::string>());
    }
  }
  // nlohmann keeps object keys sorted, which is the order the text promises.
  std::string text;
  try {
    // dump() throws when a string in the reply is not valid UTF-8. Caught here, the call still
    // gets an answer; let out of a worker thread, the exception would end the whole program.
    text = reply->dump();
  } catch (const json::exception&) {
    text = "{}";
  }
  return textContent(text);
}

}  // namespace orvanel::cli
