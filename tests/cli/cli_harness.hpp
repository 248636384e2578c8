// Runs orvanel-cli as a child on pipes, and the fake control server beside it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace orvanel::cli::testing {

using Env = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Exit {
  bool exited = false;  // false: still running at the deadline (then killed)
  int status = -1;
  long maxRssKiB = 0;
  std::chrono::milliseconds after{0};  // since the wait began
};

class Child {
 public:
  // `argv[0]` is the program; standard input and output become pipes to this object.
  Child(const std::vector<std::string>& argv, const Env& env);
  ~Child();

  void write(const std::string& bytes);
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  void closeStdin();
  void closeStdout();
  Exit wait(std::chrono::milliseconds timeout);
  int stdinFd() const { return in_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

class Cli : public Child {
 public:
  explicit Cli(const Env& env);

  void send(const nlohmann::json& message) { write(message.dump() + "\n"); }
  // The reply to the request with `id`, skipping nothing: every line before it is returned in
  // `before`.
  std::optional<nlohmann::json> replyTo(const nlohmann::json& id, std::vector<nlohmann::json>* before = nullptr,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Writes `bytes` and a ping behind it; returns what came out before the ping's reply.
  std::vector<nlohmann::json> linesFor(const std::string& bytes);
  // tools/call and its result.
  nlohmann::json call(const std::string& tool, const nlohmann::json& arguments);

 private:
  int nextId_ = 1;
};

class FakeControl {
 public:
  // Listens at `socket`, keeping its files in `dir`; `config` as fake_control.py describes.
  FakeControl(const std::string& socket, const std::string& dir,
              const nlohmann::json& config = nlohmann::json::object());
  ~FakeControl();
  const std::string& socket() const { return socket_; }
  // The request lines received so far, in arrival order.
  std::vector<nlohmann::json> requests() const;

 private:
  std::string socket_;
  std::string log_;
  std::optional<Child> process_;
};

// The text and the error flag of a tool result.
struct ToolText {
  std::string text;
  bool isError;
  bool operator==(const ToolText&) const = default;
};
ToolText toolText(const nlohmann::json& result);
inline void PrintTo(const ToolText& t, std::ostream* os) { *os << (t.isError ? "error: " : "") << t.text; }

}  // namespace orvanel::cli::testing
