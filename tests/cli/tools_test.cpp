// Tool calls of orvanel-cli against a fake control server that records what reaches it.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "cli_harness.hpp"
#include "control_client.hpp"

namespace orvanel::cli::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Expected both when nothing listens at the socket path and when a reply cannot be used: no line
// feed, not JSON, not an object, or invalid UTF-8. A test that gets this text therefore cannot
// tell from it alone whether a server was reached.
const ToolText kNotRunning{"Orvanel is not running (no control socket)", true};
// Covers a required argument of the wrong type as well as an absent one: {"text": 5} and {} give
// the same failure.
const ToolText kMissing{"missing required argument", true};

struct MappingCase {
  const char* tool;
  json arguments;
  json request;  // null: nothing reaches the app and the call fails with kMissing
};

// Optional arguments of the wrong type and keys the tool does not know are dropped from the
// request, not reported. `send` appends a line feed unless `raw` is the boolean true, so "yes"
// still gives "ls\n". `lines` passes when its value is whole: 3.0 becomes 3 and 2.5 is dropped.
// `timeout` is clamped to 1..600 seconds, so 0.5 is sent as 1.0 and 600.5 as 600.0.
TEST(CliTools, ArgumentsMapToOneControlRequest) {
  const std::vector<MappingCase> cases = {
      {"orvanel_list", {{"x", 1}}, {{"method", "list"}}},
      {"orvanel_notify", {{"message", "hi"}}, {{"method", "notify"}}},
      {"orvanel_read", json::object(), {{"method", "read"}}},
      {"orvanel_read", {{"panel", "9b1e"}, {"lines", 5}}, {{"method", "read"}, {"panel", "9b1e"}, {"lines", 5}}},
      {"orvanel_read", {{"lines", 2.5}}, {{"method", "read"}}},
      {"orvanel_read", {{"lines", 3.0}}, {{"method", "read"}, {"lines", 3}}},
      {"orvanel_read", {{"lines", -3}}, {{"method", "read"}, {"lines", -3}}},
      {"orvanel_read", {{"lines", "5"}, {"panel", 7}}, {{"method", "read"}}},
      {"orvanel_send", {{"text", "ls"}}, {{"method", "send"}, {"text", "ls\n"}}},
      {"orvanel_send", {{"text", "ls"}, {"raw", true}}, {{"method", "send"}, {"text", "ls"}}},
      {"orvanel_send", {{"text", "ls"}, {"raw", "yes"}}, {{"method", "send"}, {"text", "ls\n"}}},
      {"orvanel_send", {{"text", "ls"}, {"raw", false}, {"panel", "ab"}},
       {{"method", "send"}, {"text", "ls\n"}, {"panel", "ab"}}},
      {"orvanel_send", {{"text", ""}}, {{"method", "send"}, {"text", "\n"}}},
      {"orvanel_send", {{"text", ""}, {"raw", true}}, {{"method", "send"}, {"text", ""}}},
      {"orvanel_send", json::object(), nullptr},
      {"orvanel_send", {{"text", 5}}, nullptr},
      {"orvanel_send", {{"raw", true}}, nullptr},
      {"orvanel_split", json::object(), {{"method", "split"}, {"direction", "right"}}},
      {"orvanel_split", {{"direction", "up"}, {"terminal", "7f"}},
       {{"method", "split"}, {"direction", "up"}, {"terminal", "7f"}}},
      {"orvanel_split", {{"direction", 1}}, {{"method", "split"}, {"direction", "right"}}},
      {"orvanel_new", {{"space", "Work"}, {"cwd", "~/src"}, {"worktree", true}},
       {{"method", "new"}, {"space", "Work"}, {"cwd", "~/src"}, {"worktree", true}}},
      {"orvanel_new", {{"worktree", "true"}, {"command", "rm -rf ~"}}, {{"method", "new"}}},
      {"orvanel_wait", {{"until", "idle"}}, {{"method", "wait"}, {"until", "idle"}}},
      {"orvanel_wait", {{"until", "done"}, {"panel", "9b"}}, {{"method", "wait"}, {"until", "done"}, {"panel", "9b"}}},
      {"orvanel_wait", {{"until", "idle"}, {"timeout", 0}}, {{"method", "wait"}, {"until", "idle"}, {"timeout", 1.0}}},
      {"orvanel_wait", {{"until", "idle"}, {"timeout", 0.5}}, {{"method", "wait"}, {"until", "idle"}, {"timeout", 1.0}}},
      {"orvanel_wait", {{"until", "idle"}, {"timeout", -7}}, {{"method", "wait"}, {"until", "idle"}, {"timeout", 1.0}}},
      {"orvanel_wait", {{"until", "idle"}, {"timeout", 1.5}}, {{"method", "wait"}, {"until", "idle"}, {"timeout", 1.5}}},
      {"orvanel_wait", {{"until", "idle"}, {"timeout", 30}}, {{"method", "wait"}, {"until", "idle"}, {"timeout", 30.0}}},
      {"orvanel_wait", {{"until", "idle"}, {"timeout", 600.5}},
       {{"method", "wait"}, {"until", "idle"}, {"timeout", 600.0}}},
      {"orvanel_wait", {{"until", "idle"}, {"timeout", 1000}},
       {{"method", "wait"}, {"until", "idle"}, {"timeout", 600.0}}},
      {"orvanel_wait", {{"until", "idle"}, {"timeout", "30"}}, {{"method", "wait"}, {"until", "idle"}}},
      {"orvanel_wait", {{"timeout", 30}}, nullptr},
      {"orvanel_wait", {{"until", true}}, nullptr},
  };
  // Locals are destroyed in reverse order: the client goes first, then the server, and last the
  // directory that holds the socket.
  TempDir dir;
  FakeControl fake(dir.path() + "/c.sock", dir.path());
  Cli cli({{"ORVANEL_SOCKET", fake.socket()}});
  // Number of requests already matched to a case. The fake's log grows over the whole loop, so
  // this is also the index of the next new request.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    const std::string label = std::string(c.tool) + " " + c.arguments.dump();
    const ToolText text = toolText(cli.call(c.tool, c.arguments));
    const std::vector<json> requests = fake.requests();
    if (c.request.is_null()) {
      EXPECT_EQ(text, kMissing) << label;
      // The error text alone would not show that the arguments were checked before sending; the
      // unchanged count does.
      EXPECT_EQ(requests.size(), seen) << label << ": reached the app";
      continue;
    }
    EXPECT_FALSE(text.isError) << label << ": " << text.text;
    // Must stop the test on failure: without a new request the next line would index past the end,
    // and with two of them the later cases would be compared with the wrong entries.
    ASSERT_EQ(requests.size(), seen + 1) << label;
    const json& sent = requests[seen++];
    EXPECT_EQ(sent, c.request) << label;
    // JSON numbers compare by value, so 30 == 30.0 and the comparison above accepts either type.
    // The type sent has to be checked on its own.
    if (sent.contains("timeout")) {
      EXPECT_TRUE(sent["timeout"].is_number_float()) << label;
    }
    // The same holds for whole numbers: an argument of 3.0 forwarded unchanged would equal the
    // expected 3.
    if (sent.contains("lines")) {
      EXPECT_TRUE(sent["lines"].is_number_integer()) << label;
    }
  }
}

TEST(CliTools, ArgumentsThatAreNoObjectCountAsEmpty) {
  TempDir dir;
  FakeControl fake(dir.path() + "/c.sock", dir.path());
  Cli cli({{"ORVANEL_SOCKET", fake.socket()}});
  // {1, 2} is a JSON array. `split` has a default direction, so with its arguments taken as empty
  // it still sends a request.
  cli.send({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "orvanel_split"}, {"arguments", {1, 2}}}}});
  ASSERT_TRUE(cli.replyTo(1));
  cli.send({{"id", 2}, {"method", "tools/call"}, {"params", {{"name", "orvanel_send"}, {"arguments", "ls"}}}});
  const auto reply = cli.replyTo(2);
  ASSERT_TRUE(reply);
  EXPECT_EQ(toolText((*reply)["result"]), kMissing);
  // Compares the whole log: one request from `split`, and none from `send`, whose text was
  // missing.
  EXPECT_EQ(fake.requests(), (std::vector<json>{{{"method", "split"}, {"direction", "right"}}}));
}

// A `raw` answer carries its own line feed where the case wants one, while `reply` gives just a
// JSON value.
struct ReplyCase {
  const char* name;
  const char* tool;
  json scripted;  // what the fake answers
  ToolText expected;
};

// A string `error` becomes the failing text; an `error` of another type is an ordinary reply. A
// string `text` is handed over verbatim for `read` alone. Other objects come back as compact JSON
// with sorted keys. The reply ends at its first line feed, so later lines do not count, and bytes
// without a line feed are no reply at all.
TEST(CliTools, RepliesBecomeToolResults) {
  const std::vector<ReplyCase> cases = {
      {"ok", "orvanel_send", {{"reply", {{"ok", true}}}}, {R"({"ok":true})", false}},
      {"error text", "orvanel_send", {{"reply", {{"error", "denied by user"}}}}, {"denied by user", true}},
      {"error not a string", "orvanel_list", {{"reply", {{"error", 5}}}}, {R"({"error":5})", false}},
      {"read text unchanged", "orvanel_read", {{"reply", {{"text", "a\n b/c"}, {"x", 1}}}}, {"a\n b/c", false}},
      {"read text not a string", "orvanel_read", {{"reply", {{"text", 5}}}}, {R"({"text":5})", false}},
      {"text of other tools is JSON", "orvanel_list", {{"reply", {{"text", "t"}}}}, {R"({"text":"t"})", false}},
      {"keys sorted at every depth", "orvanel_list",
       {{"raw", R"({"terminals":[{"title":"T","panels":[{"state":"idle","id":"9B"}],"id":"7F"}]})" "\n"}},
       {R"({"terminals":[{"id":"7F","panels":[{"id":"9B","state":"idle"}],"title":"T"}]})", false}},
      {"reply split over reads", "orvanel_split", {{"chunks", json::array({R"({"pa)", R"(nel":"9)", "B\"}\n"})}},
       {R"({"panel":"9B"})", false}},
      {"second line ignored", "orvanel_notify", {{"raw", "{\"ok\":true}\n{\"ok\":false}\n"}}, {R"({"ok":true})", false}},
      {"white space around the object", "orvanel_notify", {{"raw", " {\"ok\":true}\r\n"}}, {R"({"ok":true})", false}},
      {"no line feed", "orvanel_notify", {{"raw", R"({"ok":true})"}}, kNotRunning},
      {"empty reply", "orvanel_notify", {{"close", true}}, kNotRunning},
      {"not JSON", "orvanel_notify", {{"raw", "ok\n"}}, kNotRunning},
      {"not an object", "orvanel_notify", {{"raw", "[1]\n"}}, kNotRunning},
      {"invalid UTF-8", "orvanel_notify", {{"hex", "7b2261223a22c328227d0a"}}, kNotRunning},
  };
  // Answers are listed in the order the calls are made below, so each call has to use up exactly
  // one; a call that sent nothing would shift the answers of those after it.
  json script = json::array();
  for (const auto& c : cases) script.push_back(c.scripted);
  TempDir dir;
  FakeControl fake(dir.path() + "/c.sock", dir.path(), {{"script", script}});
  Cli cli({{"ORVANEL_SOCKET", fake.socket()}});
  for (const auto& c : cases) {
    // Of the tools in this table `send` is the one with a required argument. Without `text` it
    // would fail before reaching the server.
    const json arguments = std::string(c.tool) == "orvanel_send" ? json{{"text", "ls"}} : json::object();
    EXPECT_EQ(toolText(cli.call(c.tool, arguments)), c.expected) << c.name;
  }
}

TEST(CliTools, NoAppMeansNotRunningForEveryCompleteCall) {
  TempDir dir;
  // Each call carries its required arguments, since otherwise the missing-argument error would
  // come instead of the one expected here.
  const std::vector<std::pair<const char*, json>> calls = {
      {"orvanel_list", json::object()},     {"orvanel_read", json::object()},
      {"orvanel_send", {{"text", "ls"}}},   {"orvanel_split", json::object()},
      {"orvanel_new", json::object()},      {"orvanel_wait", {{"until", "idle"}}},
      {"orvanel_notify", json::object()},
  };
  // Nothing at the path; a path no Unix socket address can hold, which must not be cut short
  // to one that names a listening socket.
  const std::string longPath = dir.path() + "/" + std::string(120, 'x') + ".sock";
  // A Linux socket address holds 108 bytes, which leaves 107 characters before the closing zero.
  // This server listens at exactly the path a cut-short `longPath` would name. The name part alone
  // has 126 characters, so the path is too long whatever the directory.
  FakeControl prefix(longPath.substr(0, 107), dir.path());
  for (const std::string& path : {dir.path() + "/none.sock", longPath}) {
    Cli cli({{"ORVANEL_SOCKET", path}});
    for (const auto& [tool, arguments] : calls) {
      EXPECT_EQ(toolText(cli.call(tool, arguments)), kNotRunning) << tool << " at " << path;
    }
  }
  // An unusable reply also reads as not running, so the log has to show that nothing connected
  // here.
  EXPECT_TRUE(prefix.requests().empty());
}

// ORVANEL_SOCKET wins, then XDG_DATA_HOME, then HOME with .local/share. An empty ORVANEL_SOCKET
// counts as unset, and a relative XDG_DATA_HOME is passed over in favour of HOME.
TEST(CliTools, SocketPathComesFromTheEnvironment) {
  TempDir dir;
  const std::string data = dir.path() + "/data";
  const std::string home = dir.path() + "/home";
  FakeControl atData(data + "/orvanel/control.sock", dir.path());
  FakeControl atHome(home + "/.local/share/orvanel/control.sock", dir.path());
  FakeControl atVariable(dir.path() + "/v.sock", dir.path());
  // In `env`, nullopt means the variable is unset, which differs from an empty string. `reached`
  // is compared by address and so must point at one of the three servers above.
  struct Case {
    const char* name;
    Env env;
    const FakeControl* reached;
  };
  const std::vector<Case> cases = {
      {"ORVANEL_SOCKET", {{"ORVANEL_SOCKET", atVariable.socket()}, {"XDG_DATA_HOME", data}}, &atVariable},
      {"empty ORVANEL_SOCKET", {{"ORVANEL_SOCKET", ""}, {"XDG_DATA_HOME", data}, {"HOME", home}}, &atData},
      {"XDG_DATA_HOME", {{"ORVANEL_SOCKET", std::nullopt}, {"XDG_DATA_HOME", data}, {"HOME", home}}, &atData},
      {"no XDG_DATA_HOME", {{"ORVANEL_SOCKET", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", home}},
       &atHome},
      {"relative XDG_DATA_HOME", {{"ORVANEL_SOCKET", std::nullopt}, {"XDG_DATA_HOME", "data"}, {"HOME", home}},
       &atHome},
  };
  for (const auto& c : cases) {
    // The servers live through all cases and two of them are reached twice, so the differences are
    // compared, not the totals.
    const std::size_t before[] = {atData.requests().size(), atHome.requests().size(), atVariable.requests().size()};
    Cli cli(c.env);
    EXPECT_FALSE(toolText(cli.call("orvanel_notify", json::object())).isError) << c.name;
    const std::size_t after[] = {atData.requests().size(), atHome.requests().size(), atVariable.requests().size()};
    // Same order as in `before` and `after`; the loop uses one index for all three arrays.
    const FakeControl* fakes[] = {&atData, &atHome, &atVariable};
    for (int i = 0; i < 3; ++i) {
      // Checking the other two servers for zero also catches a client that tries several paths in
      // turn.
      EXPECT_EQ(after[i] - before[i], fakes[i] == c.reached ? 1u : 0u) << c.name << ", server " << i;
    }
  }
}

// With HOME unset or empty the socket is under the account's home, where the app puts it: not
// under "/", where no app listens.
TEST(CliTools, AnUnsetHomeIsTheAccountsHome) {
  const passwd* entry = ::getpwuid(::getuid());
  // Stops before the environment is touched, so there is nothing to restore on this way out.
  ASSERT_NE(entry, nullptr);
  // Copied at once, because a later getpwuid call may overwrite the entry.
  const std::string expected = std::string(entry->pw_dir) + "/.local/share/orvanel/control.sock";
  // The other two variables take precedence over HOME and would hide what is tested.
  const char* names[] = {"HOME", "XDG_DATA_HOME", "ORVANEL_SOCKET"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // Keeps a copy, as the pointer from getenv need not survive the unsetenv below. nullopt
    // records that the variable was unset, so that it is not restored as an empty one.
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  // An EXPECT, not an ASSERT: a failure must still run on to the loop that restores the
  // environment, which the whole test process shares.
  EXPECT_EQ(socketPath(), expected) << "HOME unset";
  ::setenv("HOME", "", 1);
  EXPECT_EQ(socketPath(), expected) << "HOME empty";
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    else ::unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace orvanel::cli::testing
