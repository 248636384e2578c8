// Independent clients against the running app on an X server: python3-msgpack speaking framed
// MessagePack, and socat speaking JSON lines, as a user's scripts would.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "app_process.hpp"
#include "control/wire_format.hpp"

namespace orvanel {
namespace {

using testing::AppProcess;

std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class ControlClientsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new AppProcess(std::string(ORVANEL_BINARY_DIR) + "/bin/orvanel", "xcb");
    ready_ = app_->waitReady();
  }
  static void TearDownTestSuite() { delete app_; }
  void SetUp() override { ASSERT_TRUE(ready_) << "the app did not answer on " << app_->socket; }

  // Lines written to the socket through socat, which shuts its sending side at the end of input
  // and waits for the replies.
  static std::string socat(const std::string& lines) {
    return run("printf '" + lines + "' | socat -t 5 - UNIX-CONNECT:" + app_->socket).second;
  }

  static AppProcess* app_;
  static bool ready_;
};

AppProcess* ControlClientsTest::app_ = nullptr;
bool ControlClientsTest::ready_ = false;

TEST_F(ControlClientsTest, PythonMessagePackClient) {
  const auto [status, out] = run("/usr/bin/python3 " ORVANEL_SOURCE_DIR "/tests/control/msgpack_client.py " +
                                 app_->socket + " 2>&1");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
}

TEST_F(ControlClientsTest, SocatJsonLines) {
  const std::string list = socat(R"({"method":"list"}\n)");
  auto reply = Wire::parseJsonObject(list.substr(0, list.find('\n')));
  ASSERT_TRUE(reply) << list;
  const auto& terminals = reply->find("terminals")->array();
  ASSERT_FALSE(terminals.empty());
  const std::string pane = *terminals[0].find("panels")->array()[0].stringAt("id");

  // Several requests on one connection, bad ones among them. Errors found while reading are
  // answered at once and may overtake; the methods answer in their order.
  const std::string out = socat(R"({"method":"read","lines":1,"panel":")" + pane + R"("}\n[1]\n\n{"method":"Read"}\n)");
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u) << out;
  std::vector<std::string> methods;
  for (const auto& line : lines) {
    if (line != R"({"error":"bad request"})") methods.push_back(line);
  }
  ASSERT_EQ(methods.size(), 2u) << out;
  EXPECT_EQ(methods[0].rfind(R"({"text":")", 0), 0u) << out;
  EXPECT_EQ(methods[1], R"({"error":"unknown method Read"})");
  // A hook's event, as a shell hook would send it with the pane's ORVANEL_PANE_ID.
  EXPECT_EQ(socat(R"({"method":"agent-event","agent":"gemini","event":"UserPromptSubmit","panel":")" + pane + R"("}\n)"),
            R"({"matched":true})" "\n");
  EXPECT_EQ(socat(R"({"method":"wait","panel":")" + pane + R"(","until":"working","timeout":5}\n)"),
            R"({"state":"working"})" "\n");
}

// The panes listed for one terminal of the app's list reply, by position.
std::vector<MessagePackValue> panesOf(const std::string& list, size_t terminal) {
  auto reply = Wire::parseJsonObject(list);
  if (!reply || !reply->find("terminals") || reply->find("terminals")->array().size() <= terminal) return {};
  return reply->find("terminals")->array()[terminal].find("panels")->array();
}

// One tool call through orvanel-cli as an agent's MCP client makes it: the tool result.
MessagePackValue callTool(const std::string& socket, const std::string& tool, const std::string& arguments) {
  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
  const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" + tool +
                           R"(","arguments":)" + arguments + "}}";
  const std::string out = run("printf '%s\\n' '" + init + "' '" + call + "' | ORVANEL_SOCKET=" + socket + " " +
                              ORVANEL_BINARY_DIR "/bin/orvanel-cli")
                              .second;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    auto line = Wire::parseJsonObject(out.substr(at, nl - at));
    if (line && line->integerAt("id") == 2 && line->find("result")) return *line->find("result");
  }
  ADD_FAILURE() << "no answer to " << call << " in: " << out;
  return {};
}

std::string toolText(const MessagePackValue& result) {
  const MessagePackValue* content = result.find("content");
  return content && !content->array().empty() ? content->array()[0].stringAt("text").value_or("") : "";
}

// After a restart only the selected terminal's panes start; the listing names the others too,
// and an agent driving the app through its MCP tools must be able to use them.
TEST(ControlRestoredPanes, AnAgentCanUseThePanesOfATerminalNotShownSinceTheRestart) {
  // Every shell prints a line of its own as it starts.
  AppProcess app(std::string(ORVANEL_BINARY_DIR) + "/bin/orvanel", "xcb", "echo boot-$(date +%s%N)\n");
  ASSERT_TRUE(app.waitReady()) << "the app did not answer on " << app.socket;
  // A second terminal, selected, split: the first terminal is the one selected after a restart.
  ASSERT_NE(app.ask(R"({"method":"new"})").find(R"("terminal")"), std::string::npos);
  ASSERT_NE(app.ask(R"({"method":"split","direction":"down"})").find(R"("panel")"), std::string::npos);
  std::set<std::string> boots;
  auto bootLine = [](const std::string& text) {
    const size_t at = text.find("boot-");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  for (int i = 0; i < 200 && boots.size() < 2; ++i) {
    boots.clear();
    for (const auto& pane : panesOf(app.ask(R"({"method":"list"})"), 1)) {
      auto text = Wire::parseJsonObject(app.ask(R"({"method":"read","panel":")" + *pane.stringAt("id") + "\"}"));
      if (text && !bootLine(text->stringAt("text").value_or("")).empty()) boots.insert(bootLine(*text->stringAt("text")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(boots.size(), 2u);

  app.restart();
  ASSERT_TRUE(app.waitReady()) << "the app did not come back on " << app.socket;
  auto panes = panesOf(app.ask(R"({"method":"list"})"), 1);
  ASSERT_EQ(panes.size(), 2u);
  for (const auto& pane : panes) ASSERT_FALSE(pane.find("process")) << "started without being shown";
  const std::string first = *panes[0].stringAt("id"), second = *panes[1].stringAt("id");

  const MessagePackValue waited =
      callTool(app.socket, "orvanel_wait", R"({"panel":")" + second.substr(0, 8) + R"(","until":"idle","timeout":1})");
  EXPECT_EQ(waited.booleanAt("isError"), false) << toolText(waited);
  EXPECT_EQ(toolText(waited), R"({"state":"unknown","timeout":true})");

  // Read at once, the pane shows the screen it was saved with.
  const MessagePackValue read = callTool(app.socket, "orvanel_read", R"({"panel":")" + first.substr(0, 8) + "\"}");
  EXPECT_EQ(read.booleanAt("isError"), false) << toolText(read);
  EXPECT_TRUE(boots.count(bootLine(toolText(read)))) << toolText(read);

  // Both run a shell now, as the listing says.
  panes = panesOf(app.ask(R"({"method":"list"})"), 1);
  ASSERT_EQ(panes.size(), 2u);
  for (const auto& pane : panes) EXPECT_EQ(pane.stringAt("process"), "bash");
  EXPECT_EQ(toolText(callTool(app.socket, "orvanel_read", R"({"panel":"zz"})")), "panel not found");
}

}  // namespace
}  // namespace orvanel
