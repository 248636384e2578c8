// Independent clients against the running app on an X server: python3-msgpack speaking framed
// MessagePack, and socat speaking JSON lines, as a user's scripts would.
#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
}  // namespace orvanel
