// Children that wait out the kill timeout.
#include "pty_test_util.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>

using namespace kel::ptyforge;
using namespace pty_test;

TEST(ChildLifecycleSlow, ChildIgnoringHupIsKilledAboutOneSecondLater) {
  auto pty = spawn("/bin/sh", {"-c", "trap '' HUP; echo ready; sleep 100"});
  ASSERT_TRUE(pty);
  // The trap must be in place first: a SIGHUP before it would end the shell at once and fail the
  // lower time bound.
  read_until(*pty, [](const std::string& s) { return s.find("ready") != s.npos; });
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(pty->child().terminate().ok());
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 2500ms);
  auto st = pty->child().lifecycle()->state();
  ASSERT_EQ(st.tag, LifecycleTag::exited);
  EXPECT_TRUE(WIFSIGNALED(st.payload) && WTERMSIG(st.payload) == SIGKILL);
}

TEST(ChildLifecycleSlow, DroppingThePtyEndsTheWholeProcessGroup) {
  pid_t grandchild = 0;
  {
    // An ignored signal stays ignored across fork and exec, so SIGHUP alone ends neither the shell
    // nor its sleep.
    auto pty = spawn("/bin/sh", {"-c", "trap '' HUP; sleep 100 & echo pid=$!; wait"});
    ASSERT_TRUE(pty);
    // The newline after pid= shows the number is complete; without pid= the inner find gives npos
    // and the outer one finds nothing.
    std::string out = read_until(*pty, [](const std::string& s) { return s.find("\n", s.find("pid=")) != s.npos; });
    auto at = out.find("pid=");
    ASSERT_NE(at, std::string::npos);
    grandchild = std::stoi(out.substr(at + 4));
  }
  // The background sleep shared the child's process group, so the group kill reached it.
  EXPECT_TRUE(eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string line;
    std::getline(stat, line);
    // An empty line means the process is gone; state Z, dead but not yet reaped, counts as ended
    // too.
    return line.empty() || line.find(") Z ") != std::string::npos;
  }));
}
