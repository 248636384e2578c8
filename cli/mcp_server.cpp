/*
 * Reads requests on one thread and answers them from there, except tool calls, which each get a
 * detached worker. A line takes one of two paths: parseRequest() for one that can be parsed whole,
 * or RequestSkimmer for one too long or too deep, which recovers just enough to reply. Both paths
 * meet in handle(), and replies leave through the shared Emitter, whose mutex keeps them whole.
 * Workers share the emitter, the tool runner and the in-flight count with the server, and drain()
 * waits on that count once the input has ended.
 */
#include "mcp_server.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "control_client.hpp"
#include "line_reader.hpp"
#include "utf8_repair.hpp"
#include "tools.hpp"

#ifndef ORVANEL_APP_VERSION
#define ORVANEL_APP_VERSION "{{version}}"
#endif

namespace orvanel::cli {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 3> kKnownVersions = {"2025-11-25", "2025-06-18", "2025-03-26"};
constexpr std::string_view kDefaultVersion = "2025-06-18";

constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// A missing member and one of the wrong type both read as the empty string, so a tools/call
// without a name ends as an unknown tool.
std::string stringMember(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json objectMember(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : json::object();
}

// Counts brackets outside strings; the bytes of a string, valid UTF-8 or not, hold no quote or
// backslash that is not its own.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
  // A single pass with a counter instead of recursion, so it can run on text whose nesting would
  // exhaust the stack. With a limit of 2, "[[]]" passes and "[[[" stops at its third bracket. A
  // stray closing bracket at depth 0 is ignored, since the unsigned count would wrap.
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

void RequestSkimmer::feed(std::string_view bytes) {
  for (const char c : bytes) step(c);
}

void RequestSkimmer::keep(char c) {
  // Values of other members, params above all, are passed over without being stored, which is what
  // bounds the memory.
  if (member_ != Member::id && member_ != Member::method) return;
  if (value_.size() < kMaxKeptValueBytes) {
    value_.push_back(c);
  } else {
    valueTooLong_ = true;
  }
}

void RequestSkimmer::endValue() {
  // Set even when the value was too long to keep, so finish() can tell an id it cannot read, which
  // needs an answer, from no id at all, which gets none.
  if (member_ == Member::id) idSeen_ = true;
  if (!valueTooLong_) {
    if (member_ == Member::id) id_ = value_;
    if (member_ == Member::method) method_ = value_;
  }
  member_ = Member::none;
  value_.clear();
  valueTooLong_ = false;
}

void RequestSkimmer::step(char c) {
  if (state_ == State::notRequest || state_ == State::ended) return;
  if (state_ == State::start) {
    if (c == ' ' || c == '\t' || c == '\r') return;
    // A line that opens with anything but a brace, an array for instance, is ignored from here
    // until finish() resets the state.
    state_ = c == '{' ? State::inObject : State::notRequest;
    depth_ = 1;
    expectKey_ = true;
    return;
  }
  if (inString_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      inString_ = false;
      if (inKey_) {
        inKey_ = false;
        return;
      }
    }
    if (inKey_) {
      // Eight bytes are enough to tell the two wanted keys from others: "methodology" is cut to
      // "methodol", which still differs from "method".
      if (key_.size() < 8) key_.push_back(c);
      return;
    }
    // The quotes and backslashes of a string value are kept with it, so value_ stays a raw JSON
    // token that finish() can hand to the parser.
    keep(c);
    return;
  }
  if (c == '"') {
    inString_ = true;
    // A string directly inside the outer object is a key only after its opening brace or a comma;
    // after the colon it is a value.
    if (depth_ == 1 && expectKey_) {
      inKey_ = true;
      expectKey_ = false;
      key_.clear();
      return;
    }
  } else if (depth_ == 1 && c == ':' && member_ == Member::none) {
    member_ = key_ == "id" ? Member::id : key_ == "method" ? Member::method : Member::other;
    return;
  } else if (depth_ == 1 && (c == ',' || c == '}')) {
    // Only a comma at depth 1 ends a value. In {"id":[1,2],"method":"ping"} the comma between 1
    // and 2 stands at depth 2 and is kept, so the id is read as [1,2].
    endValue();
    expectKey_ = true;
    if (c == '}') state_ = State::ended;
    return;
  } else if (c == '{' || c == '[') {
    ++depth_;
  } else if ((c == '}' || c == ']') && depth_ > 1) {
    --depth_;
  }
  keep(c);
}

Skimmed RequestSkimmer::finish() {
  auto parsed = [](const std::optional<std::string>& raw) {
    // Discarded stands for absent, too deep and malformed alike; idSeen_ separates these cases
    // below.
    if (!raw || nestsDeeperThan(*raw, kMaxNesting)) return json(json::value_t::discarded);
    const std::optional<std::string> repaired = repairUtf8(*raw);
    return json::parse(repaired ? *repaired : *raw, nullptr, false);
  };
  // A line cut off right after "id": has the member with nothing of its value.
  if (member_ == Member::id) endValue();
  Skimmed skimmed;
  const json id = parsed(id_);
  const json method = parsed(method_);
  if (state_ != State::notRequest) {
    if (id.is_discarded()) {
      skimmed.idUnreadable = idSeen_;
    } else if (method.is_string()) {
      skimmed.request = Request{id, method.get<std::string>(), json::object()};
    }
  }
  *this = RequestSkimmer();
  return skimmed;
}

std::optional<Request> parseRequest(std::string_view line) {
  // The depth check must come before the parse, since later copies of the parsed value recurse
  // once per level.
  if (line.empty() || nestsDeeperThan(line, kMaxNesting)) return std::nullopt;
  const std::optional<std::string> repaired = repairUtf8(line);
  // The text may point into repaired, which therefore has to live until the last parse below.
  const std::string_view text = repaired ? std::string_view(*repaired) : line;
  json message = json::parse(text, nullptr, false);
  // A client's JSON writer may escape a lone surrogate, as JavaScript does for a string cut in the
  // middle of a pair; it reads as U+FFFD like a stray byte, rather than costing the whole request.
  if (message.is_discarded()) {
    if (const auto fixed = repairLoneSurrogates(text)) message = json::parse(*fixed, nullptr, false);
  }
  if (!message.is_object() || message.empty()) return std::nullopt;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return std::nullopt;
  const auto id = message.find("id");
  // A message with a method but no id is a JSON-RPC notification and must not be answered.
  if (id == message.end()) return std::nullopt;
  return Request{std::move(*id), method->get<std::string>(), objectMember(message, "params")};
}

Emitter::Emitter(int fd, std::function<void()> onWriteFailure) : fd_(fd), onWriteFailure_(std::move(onWriteFailure)) {}

void Emitter::emit(const json& message) {
  std::string line;
  try {
    line = message.dump();
  } catch (const json::exception&) {
    return;
  }
  line.push_back('\n');
  // Taken after the message is serialised, so a large one does not hold up other workers
  // meanwhile. It is then held for the whole loop: write() may take only part of the line, and
  // another reply must not land in between.
  std::lock_guard lock(mutex_);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      onWriteFailure_();
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Emitter::emitResult(const json& id, json result) {
  emit({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Emitter::emitError(const json& id, int code, const std::string& message) {
  emit({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

Server::Server(std::shared_ptr<Emitter> emitter, ToolRunner runTool, std::string version)
    : shared_(std::make_shared<Shared>()), version_(std::move(version)) {
  shared_->emitter = std::move(emitter);
  shared_->runTool = std::move(runTool);
}

void Server::handleLine(std::string_view line) {
  // Tested here although parseRequest() tests it too: that would return nothing, and the client
  // would wait for an answer that never comes.
  if (nestsDeeperThan(line, kMaxNesting)) {
    RequestSkimmer skimmer;
    skimmer.feed(line);
    handleSkimmed(skimmer.finish(), kRequestTooDeep);
    return;
  }
  if (const std::optional<Request> request = parseRequest(line)) handle(*request);
}

void Server::handleSkimmed(const Skimmed& skimmed, const char* toolText) {
  if (skimmed.idUnreadable) {
    shared_->emitter->emitError(nullptr, kParseError, "Parse error");
    return;
  }
  if (!skimmed.request) return;
  const Request& request = *skimmed.request;
  if (request.method == "tools/call") {
    // Nothing of it can reach the app; a failed tool answers with a result, as every tool does.
    shared_->emitter->emitResult(request.id, textContent(toolText, true));
    return;
  }
  // The others need nothing from their params to be answered.
  handle(request);
}

void Server::handle(const Request& request) {
  Emitter& out = *shared_->emitter;
  if (request.method == "initialize") {
    const std::string asked = stringMember(request.params, "protocolVersion");
    // A client asking for a version not in the list, or for none, is offered the default instead
    // of an error.
    std::string_view chosen = kDefaultVersion;
    for (std::string_view known : kKnownVersions) {
      if (asked == known) chosen = known;
    }
    out.emitResult(request.id, {{"protocolVersion", chosen},
                                {"capabilities", {{"tools", json::object()}}},
                                {"serverInfo", {{"name", "orvanel"}, {"version", version_}}}});
  } else if (request.method == "ping") {
    out.emitResult(request.id, json::object());
  } else if (request.method == "tools/list") {
    json list = json::array();
    for (const Tool& tool : tools()) list.push_back(tool.definition());
    out.emitResult(request.id, {{"tools", std::move(list)}});
  } else if (request.method == "tools/call") {
    std::string name = stringMember(request.params, "name");
    if (!findTool(name)) {
      out.emitError(request.id, kInvalidParams, "Unknown tool: " + name);
      return;
    }
    {
      // Counted before the thread starts; otherwise drain() could find zero while a worker had yet
      // to begin.
      std::lock_guard lock(shared_->mutex);
      ++shared_->inFlight;
    }
    // The worker holds the shared state, so it may outlive this server object.
    auto work = [shared = shared_, id = request.id, name = std::move(name),
                 arguments = objectMember(request.params, "arguments")] {
      // The reply goes out before the count drops, so drain() does not report idle while this
      // answer is still being written.
      shared->emitter->emitResult(id, shared->runTool(name, arguments));
      std::lock_guard lock(shared->mutex);
      if (--shared->inFlight == 0) shared->idle.notify_all();
    };
    try {
      // The thread gets a copy of work, which leaves the original usable in the catch below.
      std::thread(work).detach();
    } catch (const std::system_error&) {
      // No thread to be had: answer late rather than not at all.
      work();
    }
  } else {
    out.emitError(request.id, kMethodNotFound, "method not found: " + request.method);
  }
}

bool Server::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  // The predicate is tested before the first wait, so with no call running this returns at once.
  return shared_->idle.wait_for(lock, limit, [&] { return shared_->inFlight == 0; });
}

std::string serverVersion() {
  const std::string_view version = ORVANEL_APP_VERSION;
  return version.empty() || version.starts_with("{{") ? "dev" : std::string(version);
}

int runServer(int in, int out) {
  // With the signal ignored, writing to a closed pipe fails with an error that emit() passes to
  // onWriteFailure, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Standard output gone: nothing can be answered any more, and the end is not an error.
  auto emitter = std::make_shared<Emitter>(out, [] { ::_exit(0); });
  const std::string path = socketPath();
  Server server(
      emitter,
      [path](const std::string& name, const json& arguments) {
        // The path is captured by value because a worker may still be using it after runServer()
        // has returned.
        return callTool(name, arguments, [&](const json& request) { return controlRequest(request, path); });
      },
      serverVersion());

  RequestSkimmer skimmer;
  // The skimmer is captured by reference and so is declared before the reader. By the time next()
  // reports TooLong it has been fed the whole line, and finish() readies it for another.
  LineReader reader(LineReader::fromFd(in), kMaxRequestLineBytes, [&](std::string_view bytes) { skimmer.feed(bytes); });
  for (;;) {
    const LineReader::Result next = reader.next();
    if (next.status == LineReader::Status::End) break;
    if (next.status == LineReader::Status::TooLong) {
      server.handleSkimmed(skimmer.finish(), kRequestTooLarge);
    } else {
      // A last line without an LF comes here too and is answered like the others.
      server.handleLine(next.line);
    }
  }
  server.drain(kDrainTime);
  return 0;
}

}  // namespace orvanel::cli
