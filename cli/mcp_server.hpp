// The MCP server: JSON-RPC 2.0 requests, one per line on the input, answered one per line on
// the output. Tool calls run on workers; every line out goes through one writer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvanel::cli {

// The control socket refuses request lines above 0x7FFFFF bytes, so a longer MCP line could
// not be forwarded anyway. It is still skimmed for the request's id: a client waits for the
// answer to every request it sent.
constexpr std::size_t kMaxRequestLineBytes = 0x7FFFFF;
// The tool result of a call whose line was over the cap.
inline constexpr const char* kRequestTooLarge = "request too large";

// A line nested deeper than this is not parsed: copying a value and writing it out recurse once
// per level, and a line of a few hundred thousand brackets ran the stack out. It is skimmed for
// its id like an overlong line.
constexpr std::size_t kMaxNesting = 512;
// The tool result of a call whose line was nested too deep.
inline constexpr const char* kRequestTooDeep = "request nested too deeply";

// Input ended: calls still running get this long to answer before the program ends.
constexpr std::chrono::seconds kDrainTime{5};

// A line of input that is a request (it has a string method and an id).
struct Request {
  nlohmann::json id;
  std::string method;
  nlohmann::json params;  // always an object
};

// Nothing for every line that gets no reply at all. Invalid UTF-8 reads as U+FFFD.
std::optional<Request> parseRequest(std::string_view line);
// What a line that is not parsed whole held.
struct Skimmed {
  // Its id and method could be read.
  std::optional<Request> request;
  // It has an id, but one too long or too deep to read back: its client still waits for an
  // answer, which can only be a parse error with the null id.
  bool idUnreadable = false;
};

// The id and method of the request on a line too long to hold, read as its bytes go by: the
// request object's own members, wherever they stand, in bounded memory; params are not kept.
class RequestSkimmer {
 public:
  void feed(std::string_view bytes);
  // What the line held; ready for the next line.
  Skimmed finish();

 private:
  // An id or a method longer than this is not one any client sends.
  static constexpr std::size_t kMaxKeptValueBytes = 4096;
  enum class State { start, inObject, ended, notRequest };
  enum class Member { none, id, method, other };
  void step(char c);
  void keep(char c);
  void endValue();

  State state_ = State::start;
  std::size_t depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool expectKey_ = false;
  bool inKey_ = false;
  std::string key_;
  Member member_ = Member::none;
  std::string value_;
  bool valueTooLong_ = false;
  bool idSeen_ = false;
  std::optional<std::string> id_;
  std::optional<std::string> method_;
};

// Writes whole lines to one descriptor, one caller at a time. A failed write ends the program
// (status 0) through `onWriteFailure`.
class Emitter {
 public:
  Emitter(int fd, std::function<void()> onWriteFailure);
  void emit(const nlohmann::json& message);
  void emitResult(const nlohmann::json& id, nlohmann::json result);
  void emitError(const nlohmann::json& id, int code, const std::string& message);

 private:
  std::mutex mutex_;
  int fd_;
  std::function<void()> onWriteFailure_;
};

class Server {
 public:
  using ToolRunner = std::function<nlohmann::json(const std::string& name, const nlohmann::json& arguments)>;

  Server(std::shared_ptr<Emitter> emitter, ToolRunner runTool, std::string version);

  void handle(const Request& request);
  void handleLine(std::string_view line);
  // A line not parsed whole, answered without its params; a tool call gets a failed result
  // with `toolText`.
  void handleSkimmed(const Skimmed& skimmed, const char* toolText);
  // Waits until no tool call runs or `limit` has passed; true when none runs.
  bool drain(std::chrono::milliseconds limit);

 private:
  struct Shared {
    std::shared_ptr<Emitter> emitter;
    ToolRunner runTool;
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t inFlight = 0;
  };
  std::shared_ptr<Shared> shared_;
  std::string version_;
};

// The version serverInfo names: the app's short version, or "dev" when the build has none.
std::string serverVersion();

// The program: reads `in` until its end, answers on `out`, then lets running calls finish for
// at most kDrainTime. Returns the exit status.
int runServer(int in, int out);

}  // namespace orvanel::cli
