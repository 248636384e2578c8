// Widget tests run without a display unless the environment names a platform.
#include <QApplication>

#include <gtest/gtest.h>

#ifdef ORVANEL_TEST_OWN_X_SERVER
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The keymap belongs to the X server, shared by all its clients: tests that change it, run on
// the server beside others, made those type in the wrong layout, and each started on whatever
// keymap the one before left. Such tests run on a server of their own, which goes when the test
// does: whatever still talks to the display at exit finds it there.
void useOwnXServer() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    // Its output would keep the test's open after the test ends.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
             "1280x1024x24", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The server writes its display number once it takes clients.
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  char c = 0;
  while (pid > 0 && ::poll(&ready, 1, 60000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    std::fprintf(stderr, "no X server of its own (Xvfb -displayfd); the tests use DISPLAY\n");
    return;
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (test discovery at build time) needs no display at all.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef ORVANEL_TEST_OWN_X_SERVER
  useOwnXServer();
#endif
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
