// The JSON-RPC side of orvanel-cli, driven through its standard input and output.
#include <algorithm>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "cli_harness.hpp"
#include "mcp_server.hpp"

namespace orvanel::cli::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Replies carry the jsonrpc member even where the request left it out, so the expected value has
// it throughout.
json result(const json& id, const json& value) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", value}}; }
json error(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}
// Only the protocol version varies between the initialize replies; the rest of the body is fixed.
json initialized(const std::string& version) {
  return {{"protocolVersion", version},
          {"capabilities", {{"tools", json::object()}}},
          {"serverInfo", {{"name", "orvanel"}, {"version", ORVANEL_APP_VERSION}}}};
}

struct ProtocolCase {
  const char* name;
  std::string input;  // written as it is, line feeds included
  // In order; an empty list means that the line must get no answer at all.
  std::vector<json> replies;
};

// An id of `levels` nested arrays, as text and as the value read back.
std::string nestedText(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }
// The innermost array is level 1, so the loop starts there: 3 gives [[[]]]. The explicit
// json::array keeps a single braced element from being taken as a copy instead of a wrapping. For
// 0 the text would be empty but the value still an array, so `levels` must be at least 1.
json nestedValue(std::size_t levels) {
  json value = json::array();
  for (std::size_t i = 1; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

TEST(CliProtocol, EachLineGetsItsReplyOrNone) {
  // Ids must come back with type and value intact: 18446744073709551615 is the largest 64-bit
  // unsigned number, which a double would round. Of the versions below, 2025-03-26 and 2025-11-25
  // are echoed, and everything else, a missing or mistyped one included, is answered with
  // 2025-06-18.
  const std::vector<ProtocolCase> cases = {
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n", {}},
      {"cancellation", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})" "\n", {}},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n", {result(nullptr, json::object())}},
      {"string id", R"({"jsonrpc":"2.0","id":"a-1","method":"ping"})" "\n", {result("a-1", json::object())}},
      {"object id", R"({"id":{"k":[1,2]},"method":"ping"})" "\n", {result({{"k", {1, 2}}}, json::object())}},
      {"largest unsigned id", R"({"id":18446744073709551615,"method":"ping"})" "\n",
       {result(18446744073709551615ull, json::object())}},
      {"negative id", R"({"id":-9223372036854775808,"method":"ping"})" "\n",
       {result(std::numeric_limits<std::int64_t>::min(), json::object())}},
      {"fractional id", R"({"id":1.5,"method":"ping"})" "\n", {result(1.5, json::object())}},
      {"jsonrpc not examined", R"({"jsonrpc":"1.0","id":7,"method":"ping","params":[1]})" "\n",
       {result(7, json::object())}},
      {"known version kept", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})" "\n",
       {result(1, initialized("2025-03-26"))}},
      {"newest version kept", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})" "\n",
       {result(1, initialized("2025-11-25"))}},
      {"older version", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" "\n",
       {result(1, initialized("2025-06-18"))}},
      {"number version", R"({"id":1,"method":"initialize","params":{"protocolVersion":20250326}})" "\n",
       {result(1, initialized("2025-06-18"))}},
      {"no params", R"({"id":1,"method":"initialize"})" "\n", {result(1, initialized("2025-06-18"))}},
      {"params not an object", R"({"id":1,"method":"initialize","params":"2025-03-26"})" "\n",
       {result(1, initialized("2025-06-18"))}},
      {"unknown tool", R"({"id":2,"method":"tools/call","params":{"name":"x"}})" "\n",
       {error(2, -32602, "Unknown tool: x")}},
      {"call without params", R"({"id":2,"method":"tools/call"})" "\n", {error(2, -32602, "Unknown tool: ")}},
      {"tool name not a string", R"({"id":2,"method":"tools/call","params":{"name":5}})" "\n",
       {error(2, -32602, "Unknown tool: ")}},
      {"tool name compared exactly", R"({"id":2,"method":"tools/call","params":{"name":"ORVANEL_LIST"}})" "\n",
       {error(2, -32602, "Unknown tool: ORVANEL_LIST")}},
      {"other method", R"({"id":3,"method":"resources/list"})" "\n",
       {error(3, -32601, "method not found: resources/list")}},
      {"method compared exactly", R"({"id":3,"method":"Ping"})" "\n", {error(3, -32601, "method not found: Ping")}},
      {"other method without id", R"({"method":"resources/list"})" "\n", {}},
      {"invalid UTF-8 reads as U+FFFD", "{\"id\":4,\"method\":\"pi\xffng\"}\n",
       {error(4, -32601, "method not found: pi\xEF\xBF\xBDng")}},
      // JavaScript's JSON writer escapes a lone surrogate; the reader refused the whole line.
      {"lone surrogate reads as U+FFFD", R"({"id":8,"method":"a\ud800b\udc00"})" "\n",
       {error(8, -32601, "method not found: a\xEF\xBF\xBD" "b\xEF\xBF\xBD")}},
      {"lone surrogate before a pair", R"({"id":8,"method":"\\ud800\ud83d\ud83d\ude00"})" "\n",
       {error(8, -32601, "method not found: \\ud800\xEF\xBF\xBD\xF0\x9F\x98\x80")}},
      {"carriage return before the line feed", "{\"id\":5,\"method\":\"ping\"}\r\n", {result(5, json::object())}},
      {"array", "[{\"id\":1,\"method\":\"ping\"}]\n", {}},
      {"empty object", "{}\n", {}},
      {"null", "null\n", {}},
      {"not JSON", "hello\n", {}},
      {"lone carriage return", "\r\n", {}},
      {"empty line", "\n", {}},
      {"method not a string", R"({"id":1,"method":5})" "\n", {}},
      {"no method", R"({"id":1,"params":{}})" "\n", {}},
      {"two requests in one write",
       R"({"id":"x","method":"ping"})" "\n" R"({"id":"y","method":"ping"})" "\n",
       {result("x", json::object()), result("y", json::object())}},
      // With the request object itself, 512 levels are parsed. A line nested deeper, even one of
      // brackets that would run the stack out, is skimmed for its id: its client waits for an
      // answer, which is a parse error when the id itself is what is too deep.
      {"id nested to the limit", R"({"method":"ping","id":)" + nestedText(511) + "}\n",
       {result(nestedValue(511), json::object())}},
      {"id nested past the limit", R"({"method":"ping","id":)" + nestedText(513) + "}\n",
       {error(nullptr, -32700, "Parse error")}},
      {"params nested 300000 deep", R"({"id":6,"method":"ping","params":{"x":)" + nestedText(300000) + "}}\n",
       {result(6, json::object())}},
      {"tool call nested too deep",
       R"({"id":9,"method":"tools/call","params":{"name":"orvanel_send","arguments":{"text":)" + nestedText(600) + "}}}\n",
       {result(9, {{"content", {{{"type", "text"}, {"text", "request nested too deeply"}}}}, {"isError", true}})}},
      {"other method nested too deep", R"({"method":"resources/list","params":)" + nestedText(600) + R"(,"id":"r"})" "\n",
       {error("r", -32601, "method not found: resources/list")}},
      {"notification nested too deep", R"({"method":"ping","params":)" + nestedText(600) + "}\n", {}},
      {"array nested too deep", "[" + nestedText(600) + "]\n", {}},
      {"brackets inside strings do not count", R"({"id":7,"method":"ping","params":{"x":")" + nestedText(2000) + R"(\"["}})" "\n",
       {result(7, json::object())}},
  };
  TempDir dir;
  // Nothing listens at this path, so no expected reply can come from an app. One program takes all
  // the cases in turn, which also shows that a malformed or very deep line leaves it able to
  // answer the next.
  Cli cli({{"ORVANEL_SOCKET", dir.path() + "/none.sock"}});
  for (const auto& c : cases) {
    EXPECT_EQ(cli.linesFor(c.input), c.replies) << c.name;
  }
  // End of input is the regular way to stop the program, and it must count as success.
  cli.closeStdin();
  const Exit exit = cli.wait(10s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);
}

TEST(CliProtocol, ToolsListIsTheGoldenList) {
  std::ifstream golden(ORVANEL_CLI_GOLDEN "/tools_list.json");
  // The lists are compared as parsed values: whitespace and the order of object members do not
  // matter, the order of the tools does.
  const json expected = json::parse(golden);
  TempDir dir;
  Cli cli({{"ORVANEL_SOCKET", dir.path() + "/none.sock"}});
  // Any params are ignored; there is no cursor.
  cli.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}, {"params", {{"cursor", "x"}}}});
  const auto reply = cli.replyTo(1);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"], expected);
}

TEST(CliProtocol, EveryLineOutIsCompactAndOneLine) {
  TempDir dir;
  FakeControl fake(dir.path() + "/c.sock", dir.path(),
                   {{"script", {{{"reply", {{"text", "line one\nline two\u2028"}, {"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}}}}}});
  Cli cli({{"ORVANEL_SOCKET", fake.socket()}});
  cli.send({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "orvanel_list"}}}});
  // The raw line is needed here, since replyTo would hand back only the parsed value.
  const auto line = cli.readLine(10s);
  ASSERT_TRUE(line);
  const json reply = json::parse(*line);
  // dump() writes no spaces and sorts members by key, so equality means that the program's line
  // has the same compact form.
  EXPECT_EQ(reply.dump(), *line);
  // The tool's text is itself JSON: the app's reply with its members in key order, a, text, z. Its
  // line feed stays escaped as \n, while U+2028 goes through as it is.
  EXPECT_EQ(toolText(reply["result"]).text,
            "{\"a\":{\"b\":3,\"y\":2},\"text\":\"line one\\nline two\u2028\",\"z\":1}");
}

TEST(CliProtocol, SlowCallDoesNotHoldBackLaterRequests) {
  TempDir dir;
  FakeControl fake(dir.path() + "/c.sock", dir.path(), {{"delays", {{"wait", 2.0}}}});
  Cli cli({{"ORVANEL_SOCKET", fake.socket()}});
  // The slow request goes first, so a program that handled its input strictly in turn would answer
  // it first and fail the test.
  cli.send({{"id", "slow"}, {"method", "tools/call"},
            {"params", {{"name", "orvanel_wait"}, {"arguments", {{"until", "idle"}}}}}});
  cli.send({{"id", "quick"}, {"method", "tools/call"}, {"params", {{"name", "orvanel_list"}}}});
  cli.send({{"id", "ping"}, {"method", "ping"}});
  std::vector<json> order;
  for (int i = 0; i < 3; ++i) {
    const auto line = cli.readLine(10s);
    ASSERT_TRUE(line);
    order.push_back(json::parse(*line)["id"]);
  }
  // The ping is answered on the reading thread at once and the list call overtakes the wait;
  // which of the two comes first is the scheduler's choice.
  EXPECT_EQ(order.back(), "slow");
  // Checks that each of the three ids came exactly once without fixing the order of the first two.
  // This form reads as many elements from the second range as the first one has, which is 3
  // because the loop gives up on a missing line.
  EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), std::vector<json>{"ping", "quick", "slow"}.begin()));
}

TEST(CliProtocol, ConcurrentCallsReachTheAppTogetherAndAnswerWhole) {
  TempDir dir;
  FakeControl fake(dir.path() + "/c.sock", dir.path(), {{"delays", {{"read", 0.5}}}});
  Cli cli({{"ORVANEL_SOCKET", fake.socket()}});
  constexpr int kCalls = 16;
  std::string batch;
  // All 16 requests go out in a single write, so the program has them at hand together instead of
  // at the pace of the test.
  for (int i = 0; i < kCalls; ++i) {
    batch += json{{"id", i}, {"method", "tools/call"},
                  {"params", {{"name", "orvanel_read"}, {"arguments", {{"panel", std::to_string(i)}}}}}}
                 .dump() +
             "\n";
  }
  const auto start = std::chrono::steady_clock::now();
  cli.write(batch);
  // Replies may come in any order, so the ids are collected in a set. With 16 lines read, 16
  // distinct ids mean that none was repeated or lost, and each line parsing on its own shows that
  // concurrent replies were not mixed into one another.
  std::set<int> ids;
  for (int i = 0; i < kCalls; ++i) {
    const auto line = cli.readLine(10s);
    ASSERT_TRUE(line);
    const json reply = json::parse(*line);
    EXPECT_EQ(toolText(reply["result"]), (ToolText{"$ ls\nREADME.md", false}));
    ids.insert(reply["id"].get<int>());
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
  // One after another they would take 8 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // Every call made one request to the app, with no retry and no sharing.
  EXPECT_EQ(fake.requests().size(), static_cast<std::size_t>(kCalls));
}

TEST(CliProtocol, EndOfInputLetsRunningCallsFinishForFiveSeconds) {
  struct Case {
    const char* name;
    double appDelay;
    bool replied;
  };
  // A delay of 1 s ends well within the allowance; one of 30 s outlasts it, so the call is given
  // up without a reply.
  for (const Case& c : {Case{"finishes in time", 1.0, true}, Case{"still waiting", 30.0, false}}) {
    TempDir dir;
    FakeControl fake(dir.path() + "/c.sock", dir.path(), {{"delays", {{"wait", c.appDelay}}}});
    Cli cli({{"ORVANEL_SOCKET", fake.socket()}});
    cli.send({{"id", 9}, {"method", "tools/call"},
              {"params", {{"name", "orvanel_wait"}, {"arguments", {{"until", "blocked"}}}}}});
    // The call must have reached the app before the input ends.
    for (int i = 0; i < 200 && fake.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    cli.closeStdin();
    // Waiting comes before reading, so that the time to exit is measured on its own. A short reply
    // stays in the pipe after the program has gone, and this object still holds the read end.
    const Exit exit = cli.wait(15s);
    ASSERT_TRUE(exit.exited) << c.name;
    // Giving up a call that still runs is a normal end too, not an error.
    EXPECT_EQ(exit.status, 0) << c.name;
    const auto line = cli.readLine(100ms);
    EXPECT_EQ(line.has_value(), c.replied) << c.name;
    if (c.replied) {
      // The program leaves once its last call is done: about 1 s here, not the full five.
      EXPECT_LT(exit.after, 4s) << c.name;
    } else {
      // The clock starts just after the input was closed, so the measured time may fall a little
      // short of the 5 s; the lower limit allows for that.
      EXPECT_GE(exit.after, 4500ms) << c.name;
      EXPECT_LT(exit.after, 8s) << c.name;
    }
  }
}

TEST(CliProtocol, ClosedOutputEndsTheProgramQuietly) {
  struct Case {
    const char* name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"reply from the reading thread", R"({"id":1,"method":"ping"})" "\n"},
      {"reply from a worker", R"({"id":1,"method":"tools/call","params":{"name":"orvanel_list"}})" "\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Cli cli({{"ORVANEL_SOCKET", dir.path() + "/none.sock"}});
    // The read end goes before the request is sent, so the reply is sure to meet a broken pipe.
    cli.closeStdout();
    cli.write(c.request);
    // The input is still open here, so only the failed write can make the program stop. Death by
    // SIGPIPE would show as not exited with a negative status, so the checks below also demand
    // that the signal does not kill it.
    const Exit exit = cli.wait(10s);
    EXPECT_TRUE(exit.exited) << c.name;
    EXPECT_EQ(exit.status, 0) << c.name;
  }
}

TEST(CliProtocol, AnOverlongLineIsSkimmedForItsRequest) {
  struct Case {
    std::string line;
    std::optional<std::pair<json, std::string>> request;  // id and method
    // Set when the line's own id member began but its value could not be read back, even if no
    // method was seen.
    bool idUnreadable = false;
  };
  // Only members of the outermost object count, in whatever order: an id or method inside params
  // is passed over, and brackets or escaped quotes inside a string do not change the depth. A
  // method cut off in the middle gives no request, while a cut inside later padding does no harm.
  const std::vector<Case> cases = {
      {R"({"id":7,"method":"tools/call","params":{"name":"x","arguments":{"text":"a\"}{,:b"}}})", std::pair{json(7), "tools/call"}},
      // The SDK writes the id last.
      {R"({"method":"tools/call","params":{"id":1,"method":"x","a":[{"id":2}]},"jsonrpc":"2.0","id":"s"})",
       std::pair{json("s"), "tools/call"}},
      {R"( {"id" : {"k":[1,2]} , "method" : "ping"})", std::pair{json({{"k", {1, 2}}}), "ping"}},
      {"{\"id\":null,\"method\":\"pi\xffng\",\"params\":{}}", std::pair{json(nullptr), "pi\xEF\xBF\xBDng"}},
      // Cut short by the end of the input: what stood before the cut counts.
      {R"({"id":1,"method":"ping","params":{"pad":"aaa)", std::pair{json(1), "ping"}},
      {R"({"id":1,"method":"pi)", std::nullopt},
      {R"({"id":1,"method":5})", std::nullopt},
      {R"({"id":1,"params":{}})", std::nullopt},
      {R"({"method":"ping","params":{"id":1}})", std::nullopt},  // no id: a notification
      {R"([{"id":1,"method":"ping"}])", std::nullopt},
      // An id that cannot be read back: answered by a parse error.
      {R"({"params":{"id":1,"method":"ping"},"id":)", std::nullopt, true},  // only the request's own members count
      {R"({"method":"ping","id":)" + nestedText(600) + "}", std::nullopt, true},
      {R"({"method":"ping","id":")" + std::string(5000, 'x') + "\"}", std::nullopt, true},
      {R"({"method":"ping","id":[1,2)", std::nullopt, true},
  };
  RequestSkimmer skimmer;  // one for all lines, as the program has
  for (const Case& c : cases) {
    // Fed byte by byte, every token is split between calls; fed whole, none is. Both must give the
    // same result.
    for (std::size_t chunk : {std::size_t{1}, c.line.size()}) {
      for (std::size_t at = 0; at < c.line.size(); at += chunk) skimmer.feed(std::string_view(c.line).substr(at, chunk));
      // finish() must also leave the skimmer ready for the next line, as the same one is fed again
      // right away.
      const Skimmed skimmed = skimmer.finish();
      EXPECT_EQ(skimmed.idUnreadable, c.idUnreadable) << c.line.substr(0, 100);
      const std::optional<Request>& r = skimmed.request;
      ASSERT_EQ(r.has_value(), c.request.has_value()) << c.line.substr(0, 100);
      // The assertion above has shown that both sides agree, so here neither has a request to
      // compare.
      if (!r) continue;
      EXPECT_EQ(r->id, c.request->first) << c.line;
      EXPECT_EQ(r->method, c.request->second) << c.line;
    }
  }
}

// A line over the cap cannot reach the app, but its client waits for the answer to its id: a
// dropped line left an agent's tool call waiting for good.
TEST(CliProtocol, OverlongLineIsAnsweredByItsIdWithBoundedMemory) {
  // 8388607 bytes, one short of 8 MiB.
  constexpr std::size_t kCap = 0x7FFFFF;
  // An over-long tool call gets a tool result flagged as an error, not a JSON-RPC error; an
  // over-long ping is answered as usual.
  const json tooLarge = {{"content", {{{"type", "text"}, {"text", "request too large"}}}}, {"isError", true}};
  struct Case {
    const char* name;
    std::string head;  // the line is head, padding, tail
    std::string tail;
    std::size_t bytes;  // of the line, without its line feed
    bool complete;      // else the input ends inside the line
    std::vector<json> replies;
  };
  const std::string ping = R"({"id":1,"method":"ping","params":{"pad":")";
  const std::string send = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"orvanel_send","arguments":{"text":")";
  const std::vector<Case> cases = {
      {"a request of exactly the cap", ping, R"("}})", kCap, true, {result(1, json::object())}},
      {"a request one byte over the cap", ping, R"("}})", kCap + 1, true, {result(1, json::object())}},
      {"a tool call over the cap", send, R"("}}})", kCap + 1, true, {result(2, tooLarge)}},
      {"an id after the padding", R"({"method":"ping","params":{"pad":")", R"("},"id":3})", kCap + 1, true, {result(3, json::object())}},
      {"no id", R"({"method":"ping","params":{"pad":")", R"("}})", kCap + 1, true, {}},
      {"the id is what is too long", R"({"method":"ping","id":")", R"("})", kCap + 1, true,
       {error(nullptr, -32700, "Parse error")}},
      {"1 GiB without a line feed", ping, "", std::size_t{1} << 30, false, {result(1, json::object())}},
  };
  // The padding is sent in blocks of 1 MiB, so the test itself need not hold the 1 GiB line.
  const std::string block(1 << 20, 'a');
  // What the program holds with no long line at all (sanitizer builds hold much more).
  long baselineKiB = 0;
  {
    TempDir dir;
    Cli cli({{"ORVANEL_SOCKET", dir.path() + "/none.sock"}});
    // The ping's round trip makes sure that the program is up and has served a request before its
    // memory is measured.
    cli.linesFor("");
    cli.closeStdin();
    baselineKiB = cli.wait(10s).maxRssKiB;
  }
  for (const Case& c : cases) {
    TempDir dir;
    FakeControl fake(dir.path() + "/c.sock", dir.path());
    Cli cli({{"ORVANEL_SOCKET", fake.socket()}});
    cli.write(c.head);
    // Where the padding ends, counted from the start of the line. For a line of 8388608 bytes with
    // a tail of 3, the padding runs up to 8388605, and the tail makes the length exact.
    const std::size_t body = c.bytes - c.tail.size();
    for (std::size_t sent = c.head.size(); sent < body;) {
      const std::size_t n = std::min(block.size(), body - sent);
      cli.write(block.substr(0, n));
      sent += n;
    }
    // An incomplete line gets no line feed, so the end of the input is what finishes it.
    cli.write(c.tail + (c.complete ? "\n" : ""));
    cli.closeStdin();
    for (const json& reply : c.replies) {
      const std::optional<std::string> line = cli.readLine(20s);
      ASSERT_TRUE(line) << c.name;
      EXPECT_EQ(json::parse(*line), reply) << c.name;
    }
    // Nothing may follow the expected replies, such as a second answer to the same line. At end of
    // file this returns at once; the 2 s are the most it can take.
    EXPECT_FALSE(cli.readLine(2s).has_value()) << c.name;
    // The peak memory comes with the reaping and so covers the whole run. The limit checked below
    // is 16 * 8388607 / 1024 = 131071 KiB above the baseline, about an eighth of the 1048576 KiB
    // in the longest line.
    const Exit exit = cli.wait(10s);
    EXPECT_TRUE(exit.exited) << c.name;
    EXPECT_EQ(exit.status, 0) << c.name;
    EXPECT_TRUE(fake.requests().empty()) << c.name;
    // The line may cost a few copies of the cap (more under sanitizers), never its own length.
    EXPECT_LT(exit.maxRssKiB - baselineKiB, static_cast<long>(16 * kCap / 1024))
        << c.name << ", baseline " << baselineKiB << " KiB";
  }
}

}  // namespace
}  // namespace orvanel::cli::testing
