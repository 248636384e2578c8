/*
 * Starts programs with their standard input and output on pipes and talks to them a line at a
 * time, for tests that drive a JSON-RPC command-line program from outside. What a child prints
 * gathers in a buffer that is cut at line feeds; the request helpers parse those lines and match
 * replies by id, drawing their own ids from one counter. The fake server is such a child too: its
 * constructor blocks until the script prints its ready line, and the requests it received are read
 * back from a log file. Waiting for a child reaps it and forgets its pid, so the destructor kills
 * only one not yet reaped.
 */
#include "cli_harness.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace orvanel::cli::testing {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TempDir::TempDir() {
  char pattern[] = "/tmp/orvcli-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  const std::string command = "rm -rf '" + path_ + "'";
  [[maybe_unused]] const int rc = std::system(command.c_str());
}

Child::Child(const std::vector<std::string>& argv, const Env& env) {
  int toChild[2], fromChild[2];
  // Close-on-exec keeps these descriptors out of every program started later; the child itself
  // gets the dup2 copies, which lose the flag. A stray copy of the input's write end would keep
  // the child from ever seeing end of input.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The test's entries go over the inherited environment: a value replaces or adds, nullopt
  // removes.
  for (const auto& [name, value] : env) {
    if (value) merged[name] = *value;
    else merged.erase(name);
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : merged) envStrings.push_back(name + "=" + value);
  // These pointers look into the strings, so each string vector must be complete before its
  // pointers are taken: growing it later would move them.
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent gives up the child's ends next. Holding the output's write end would keep reads
  // from reporting end of file after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(rc));
  in_ = toChild[1];
  out_ = fromChild[0];
}

Child::~Child() {
  closeStdin();
  closeStdout();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Child::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to child failed");
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
  // One deadline covers the whole call, so output that trickles in without a line feed does not
  // extend it.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto lf = pending_.find('\n'); lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    // At end of file a rest without a line feed stays in the buffer and is not returned.
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void Child::closeStdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Child::closeStdout() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

Exit Child::wait(std::chrono::milliseconds timeout) {
  Exit result;
  const auto start = Clock::now();
  for (;;) {
    int status = 0;
    rusage usage{};
    // wait4 reports the peak memory of this child alone, where getrusage would mix in others.
    const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) {
      pid_ = -1;
      result.exited = WIFEXITED(status);
      // A death by signal shows as a negative number: SIGKILL gives -9.
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      result.maxRssKiB = usage.ru_maxrss;
      result.after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      return result;
    }
    if (Clock::now() - start > timeout) return result;
    std::this_thread::sleep_for(5ms);
  }
}

Cli::Cli(const Env& env) : Child({ORVANEL_CLI_BINARY}, env) {}

// The timeout applies to each line, not to the whole search. A line that is not JSON fails the
// test but does not throw, and the search goes on.
std::optional<json> Cli::replyTo(const json& id, std::vector<json>* before, std::chrono::milliseconds timeout) {
  while (const auto line = readLine(timeout)) {
    json message = json::parse(*line, nullptr, false);
    EXPECT_TRUE(message.is_object()) << "not a JSON object: " << *line;
    if (message.is_object() && message.contains("id") && message["id"] == id) return message;
    if (before) before->push_back(std::move(message));
  }
  return std::nullopt;
}

std::vector<json> Cli::linesFor(const std::string& bytes) {
  // The input must be empty or end in a line feed, or the ping would join its last line. Silence
  // then shows as an empty list without waiting out a timeout.
  const std::string fence = "fence-" + std::to_string(nextId_++);
  write(bytes);
  send({{"jsonrpc", "2.0"}, {"id", fence}, {"method", "ping"}});
  std::vector<json> before;
  EXPECT_TRUE(replyTo(fence, &before)) << "no reply to the ping behind the input";
  return before;
}

json Cli::call(const std::string& tool, const json& arguments) {
  const int id = nextId_++;
  send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}});
  const auto reply = replyTo(id);
  if (!reply || !reply->contains("result")) {
    ADD_FAILURE() << "no result for " << tool;
    return json::object();
  }
  return (*reply)["result"];
}

FakeControl::FakeControl(const std::string& socket, const std::string& dir, const json& config)
    : socket_(socket) {
  static int count = 0;
  const std::string suffix = std::to_string(++count);
  log_ = dir + "/requests-" + suffix + ".log";
  const std::string configPath = dir + "/config-" + suffix + ".json";
  // The temporary stream closes at the end of the statement, so the config is on disk before the
  // script starts.
  std::ofstream(configPath) << config.dump();
  std::ofstream(log_, std::ios::trunc).flush();
  process_.emplace(std::vector<std::string>{"/usr/bin/python3", FAKE_CONTROL_SCRIPT, socket_, log_, configPath},
                   Env{});
  const auto ready = process_->readLine(10s);
  if (!ready || *ready != "ready") throw std::runtime_error("fake control server did not start");
}

FakeControl::~FakeControl() = default;

std::vector<json> FakeControl::requests() const {
  std::vector<json> out;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line, nullptr, false));
  return out;
}

ToolText toolText(const json& result) {
  const auto& content = result.value("content", json::array());
  if (content.size() != 1 || !result.contains("isError")) {
    ADD_FAILURE() << "not a tool result: " << result.dump();
    return {"", false};
  }
  return {content[0].value("text", ""), result["isError"].get<bool>()};
}

}  // namespace orvanel::cli::testing
