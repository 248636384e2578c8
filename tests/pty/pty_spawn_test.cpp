// Real children on real pseudo-terminals.
#include "poll/poll.hpp"
#include "pty_test_util.hpp"

#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

using namespace kel::ptyforge;
using namespace pty_test;
namespace tw = kel::tidewell;

extern char** environ;

namespace {

std::set<std::string> tokens_of(const std::string& text) {
  std::set<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == ';' || c == '\n' || c == '\r') {
      if (!cur.empty()) out.insert(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.insert(cur);
  return out;
}

std::vector<std::string> fd_targets(pid_t pid) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (ec) continue;  // closed while listed (the loader opens and closes libraries)
    out.push_back(e.path().filename().string() + " -> " + target.string());
  }
  return out;
}

}  // namespace

TEST(PtySpawn, ChildSeesTheSettingsSizeAndEnvironment) {
  auto pty = spawn("/bin/sh", {"-c", "stty -a; echo SIZE $(stty size); env"},
                   {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"ORVANEL_PANE_ID", "pane-42"},
                    {"KEL_TWICE", "first"}, {"KEL_TWICE", "second"}},
                   100, 37);
  ASSERT_TRUE(pty);
  const std::string out = read_to_eof(*pty);
  const auto tok = tokens_of(out);
  // The flags the settings name are on; a few neighbours stay off.
  for (const char* want : {"230400", "cs8", "hupcl", "cread", "brkint", "icrnl", "ixon", "ixany", "imaxbel", "iutf8",
                           "opost", "onlcr", "isig", "icanon", "iexten", "echo", "echoe", "echok", "echoctl",
                           "echoke", "-parenb", "-ixoff", "-inlcr", "-echonl", "-tostop", "-ocrnl"}) {
    EXPECT_TRUE(tok.count(want)) << "missing " << want << " in\n" << out;
  }
  for (const char* cc : {"intr = ^C", "quit = ^\\", "erase = ^?", "kill = ^U", "eof = ^D", "eol = <undef>",
                         "eol2 = <undef>", "start = ^Q", "stop = ^S", "susp = ^Z", "rprnt = ^R", "werase = ^W",
                         "lnext = ^V", "discard = ^O", "min = 1", "time = 0"}) {
    EXPECT_NE(out.find(cc), std::string::npos) << "missing " << cc;
  }
  EXPECT_NE(out.find("speed 230400 baud"), std::string::npos);
  EXPECT_NE(out.find("SIZE 37 100"), std::string::npos) << out;
  auto user = user_record([](const char* n) -> std::optional<std::string> {
    const char* v = std::getenv(n);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }, password_entry(::getuid()));
  for (std::string want : {std::string("TERM=xterm-256color"), std::string("COLORTERM=truecolor"),
                           std::string("ORVANEL_PANE_ID=pane-42"), std::string("KEL_TWICE=second"),
                           "USER=" + user.user, "HOME=" + user.home}) {
    EXPECT_NE(out.find(want + "\r\n"), std::string::npos) << "missing " << want;
  }
  // The pairs went to the child only.
  EXPECT_EQ(std::getenv("ORVANEL_PANE_ID"), nullptr);
}

TEST(PtySpawn, LoginShellStartsAsLoginShellInHome) {
  auto user = user_record([](const char* n) -> std::optional<std::string> {
    const char* v = std::getenv(n);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }, password_entry(::getuid()));
  if (user.shell.empty() || ::access(user.shell.c_str(), X_OK) != 0) GTEST_SKIP() << "no usable login shell";
  // The user's own start-up files may take seconds; a HOME of the child's own keeps them out.
  TempDir empty_home;
  auto pty = spawn(std::nullopt, {}, {{"HOME", empty_home.path.string()}});
  ASSERT_TRUE(pty);
  type(*pty, "echo \"<$0>\"; pwd; exit\n");
  const std::string out = read_to_eof(*pty);
  const std::string name = user.shell.substr(user.shell.rfind('/') + 1);
  EXPECT_NE(out.find("<-" + name + ">"), std::string::npos) << out;
  EXPECT_NE(out.find("\n" + std::filesystem::canonical(user.home).string() + "\r"), std::string::npos) << out;
}

// A SHELL that names nothing that can run would leave the pane empty and the user guessing: the
// account's shell (or /bin/sh) starts instead, the pane says why, and $SHELL names what runs.
TEST(PtySpawn, AShellThatCannotRunIsReplacedAndThePaneSaysSo) {
  const auto entry = password_entry(::getuid());
  std::string fallback = entry.ok() ? entry.value().shell : std::string();
  if (fallback.empty() || ::access(fallback.c_str(), X_OK) != 0) fallback = "/bin/sh";
  const std::string name = fallback.substr(fallback.rfind('/') + 1);
  if (name == "nologin" || name == "false") GTEST_SKIP() << "the account's shell is " << fallback;
  TempDir home;
  const std::string plain = (home.path / "not-executable").string();
  std::ofstream(plain) << "#!/bin/sh\n";
  const char* saved = std::getenv("SHELL");
  const std::string before = saved ? saved : "";
  for (const std::string& shell : {std::string("/nonexistent/zsh"), home.path.string(), plain}) {
    ::setenv("SHELL", shell.c_str(), 1);
    auto pty = spawn(std::nullopt, {}, {{"HOME", home.path.string()}});
    ASSERT_TRUE(pty) << shell;
    type(*pty, "echo \"<$0>[$SHELL]\"; exit\n");
    const std::string out = read_to_eof(*pty);
    EXPECT_NE(out.find("orvanel: the shell " + shell + " cannot be run ("), std::string::npos) << out;
    EXPECT_NE(out.find("<-" + name + ">[" + fallback + "]"), std::string::npos) << shell << "\n" << out;
  }
  if (saved) {
    ::setenv("SHELL", before.c_str(), 1);
  } else {
    ::unsetenv("SHELL");
  }
}

TEST(PtySpawn, SpawnFailuresCarryTheCommand) {
  auto r = create_pty_with_spawn("/nonexistent/prog", {}, std::nullopt, {}, 80, 24, 0, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Failed to spawn command '/nonexistent/prog': No such file or directory (os error 2)");
  auto d = create_pty_with_spawn("/bin/true", {}, "/nonexistent/dir", {}, 80, 24, 0, 0);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().to_string(), "Failed to spawn command '/bin/true': No such file or directory (os error 2)");
  // A bare name is looked up in PATH.
  auto ok = create_pty_with_spawn("true", {}, std::nullopt, {}, 80, 24, 0, 0);
  EXPECT_TRUE(ok.ok()) << ok.error().to_string();
}

// The child runs on a stack of its own in the app's memory and leaves by exec or exit, never
// returning through its frames: under the address sanitizer their marks stayed on the freed
// stack, and the next mapping there was reported as a stack overflow. Only that build can tell.
TEST(PtySpawn, MemoryMappedWhereAChildRanIsUsable) {
  constexpr size_t kSize = 1 << 20;
  for (int i = 0; i < 8; ++i) {
    auto started = i % 2 ? create_pty_with_spawn("/bin/true", {}, std::nullopt, {}, 80, 24, 0, 0)
                         : create_pty_with_spawn("/bin/true", {}, "/nonexistent/dir", {}, 80, 24, 0, 0);
    EXPECT_EQ(started.ok(), i % 2 == 1);
    void* mapped = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::memset(mapped, 1, kSize);
    ::munmap(mapped, kSize);
  }
}

// The child starts in the app's memory: the app's handlers, its ignored SIGPIPE and the mask of
// the thread that spawns must not reach the program, and that thread's mask comes back whole.
TEST(PtySpawn, ChildStartsWithDefaultSignalsWhateverTheAppHandlesOrBlocks) {
  struct sigaction handler {}, old_usr1 {}, old_pipe {};
  handler.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &old_usr1), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t block, before, after;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &before), 0);

  auto pty = spawn("/bin/sh", {"-c", "exec cat /proc/self/status"});
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(pty);
  EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
  EXPECT_EQ(sigismember(&after, SIGTERM), 1);
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
  const std::string out = read_to_eof(*pty);
  const auto mask = [&](const std::string& name) -> uint64_t {
    const size_t at = out.find(name + ":\t");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(out.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  const auto bit = [](int sig) { return uint64_t(1) << (sig - 1); };
  EXPECT_EQ(mask("SigBlk"), 0u) << out;
  EXPECT_EQ(mask("SigCgt"), 0u) << out;
  // What the app's own starter left ignored stays so, as across any exec; SIGPIPE does not.
  EXPECT_EQ(mask("SigIgn") & bit(SIGPIPE), 0u) << out;
}

TEST(PtySpawn, ResizeReachesTheChild) {
  auto pty = spawn("/bin/sh", {}, {{"PS1", "$ "}});
  ASSERT_TRUE(pty);
  ASSERT_TRUE(pty->child().set_winsize(WindowSize{50, 120, 1200, 1000}).ok());
  type(*pty, "echo SIZE $(stty size)\n");
  const std::string out = read_until(*pty, [](const std::string& s) { return s.find("SIZE 50 120") != s.npos; });
  EXPECT_NE(out.find("SIZE 50 120"), std::string::npos) << out;
}

TEST(PtyDescriptors, NoChildInheritsAnotherPtysDescriptors) {
  auto a = spawn("/bin/sh", {});
  auto b = spawn("/bin/sleep", {"10"});
  ASSERT_TRUE(a && b);
  // A child started by other code of the process, with no care for descriptors at all.
  pid_t plain = 0;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("10"), nullptr};
  ASSERT_EQ(posix_spawnp(&plain, "sleep", nullptr, nullptr, argv, environ), 0);
  const std::string a_slave = a->child().slave_name();
  ASSERT_FALSE(a_slave.empty());
  // Until the pty child has run exec it may still hold what it closes on the way there.
  ASSERT_TRUE(eventually([&] { return fd_targets(b->child().pid()).size() == 3; }));
  for (pid_t pid : {b->child().pid(), plain}) {
    for (const std::string& fd : fd_targets(pid)) {
      // Whole targets: /dev/pts/1 is a prefix of /dev/pts/10.
      const std::string target = fd.substr(fd.find(" -> ") + 4);
      EXPECT_NE(target, a_slave) << "pid " << pid << ": " << fd;
      EXPECT_NE(target, "/dev/ptmx") << "pid " << pid << ": " << fd;
    }
  }
  // The pty child settles on exactly its three standard descriptors, all on its own slave; while
  // the loader runs it may briefly hold a library open.
  const std::string b_slave = b->child().slave_name();
  const std::vector<std::string> expected{"0 -> " + b_slave, "1 -> " + b_slave, "2 -> " + b_slave};
  EXPECT_TRUE(eventually([&] {
    auto fds = fd_targets(b->child().pid());
    std::sort(fds.begin(), fds.end());
    return fds == expected;
  })) << ::testing::PrintToString(fd_targets(b->child().pid()));
  ::kill(plain, SIGKILL);
  ::waitpid(plain, nullptr, 0);
}

TEST(PtyForeground, NameAndDirectoryFollowTheForegroundJob) {
  TempDir dir;
  auto pty = spawn("/bin/sh", {}, {{"PS1", "$ "}});
  ASSERT_TRUE(pty);
  const int fd = pty->master_fd();
  const pid_t child = pty->child().pid();
  const std::string shell_name = std::filesystem::canonical("/bin/sh").filename().string();
  EXPECT_TRUE(eventually([&] { return foreground_process_name(fd, child) == shell_name; }))
      << foreground_process_name(fd, child);
  type(*pty, "sleep 5\n");
  EXPECT_TRUE(eventually([&] { return foreground_process_name(fd, child) == "sleep"; }))
      << foreground_process_name(fd, child);
  type(*pty, "\x03");  // ^C ends the sleep
  EXPECT_TRUE(eventually([&] { return foreground_process_name(fd, child) == shell_name; }));
  type(*pty, "cd '" + dir.path.string() + "'\n");
  EXPECT_TRUE(eventually([&] {
    auto p = foreground_process_path(fd, child);
    return std::holds_alternative<std::string>(p) && std::get<std::string>(p) == dir.path.string();
  }));
  // A directory removed under the shell keeps its path, without the kernel's mark; one whose
  // name holds the mark keeps it.
  const auto gone = dir.path / "gone";
  const auto marked = dir.path / "kept (deleted)";
  std::filesystem::create_directories(gone);
  std::filesystem::create_directories(marked);
  for (const auto& [enter, reported] : {std::pair{gone, gone}, std::pair{marked, marked}}) {
    type(*pty, "cd '" + enter.string() + "' && rmdir '" + gone.string() + "' 2>/dev/null; :\n");
    const auto& expected = reported;  // named again: clang 14 lets no lambda capture a binding
    EXPECT_TRUE(eventually([&] {
      auto p = foreground_process_path(fd, child);
      return std::holds_alternative<std::string>(p) && std::get<std::string>(p) == expected.string();
    })) << expected;
  }
  read_until(*pty, nullptr, 100ms);
}

TEST(PtyForeground, NonUtf8ExecutablePathGivesAnEmptyName) {
  TempDir dir;
  const auto odd = dir.path / "sl\xFF" "eep";
  std::filesystem::copy_file("/bin/sleep", odd);
  std::filesystem::permissions(odd, std::filesystem::perms::owner_all);
  auto pty = spawn(odd.string(), {"5"});
  ASSERT_TRUE(pty);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists("/proc/" + std::to_string(pty->child().pid()) + "/exe") &&
                                      std::filesystem::read_symlink("/proc/" + std::to_string(pty->child().pid()) + "/exe") == odd; }));
  // Regression: an error text was used as the name.
  EXPECT_EQ(foreground_process_name(pty->master_fd(), pty->child().pid()), "");
}

TEST(PtyForeground, ProgramNamesFromTheCommandLine) {
  struct Case {
    std::vector<std::string> argv, names;
  } cases[] = {
      {{"/usr/bin/sleep", "5"}, {"sleep"}},
      {{"node", "/opt/x/node_modules/.bin/codex"}, {"node", "codex"}},
      {{"/usr/bin/node", "--max-old-space-size=100", "/opt/bundle/gemini.js", "--yolo"}, {"node", "gemini"}},
      {{"python3.11", "-u", "tool.py"}, {"python3.11", "tool"}},
      {{"node"}, {"node"}},
      {{"bash", "script.sh"}, {"bash"}},  // not an interpreter of agents' scripts
      {{"node", "node.js"}, {"node"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(program_names_from_argv(c.argv), c.names) << (c.argv.empty() ? "" : c.argv[0]);
}

TEST(PtyForeground, AScriptIsNamedByItsInterpreterAndItsScript) {
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "no node";
  TempDir dir;
  const auto script = dir.path / "agent.mjs";
  std::FILE* f = std::fopen(script.c_str(), "w");
  std::fputs("setTimeout(() => {}, 5000);\n", f);
  std::fclose(f);
  auto pty = spawn("/usr/bin/node", {script.string()});
  ASSERT_TRUE(pty);
  const std::vector<std::string> expected{"node", "agent"};
  EXPECT_TRUE(eventually([&] { return foreground_program_names(pty->master_fd(), pty->child().pid()) == expected; }));
}

TEST(PtyPoll, OutputEndOfFileAndExitThroughOnePoll) {
  auto poll_r = tw::Poll::create();
  ASSERT_TRUE(poll_r.ok());
  tw::Poll& poll = poll_r.value();
  auto pty = spawn("/bin/sh", {"-c", "echo hello-from-child"});
  ASSERT_TRUE(pty);
  ASSERT_TRUE(pty->register_(poll, tw::Token(1), tw::Token(2), tw::Ready::readable(), tw::RegisterOpts::level()).ok());
  tw::Events events = tw::Events::with_capacity(16);
  std::string out;
  std::optional<LifecycleState> exit_state;
  int master_events_after_eof = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!exit_state && std::chrono::steady_clock::now() < deadline) {
    auto n = poll.poll(events, 1s);
    ASSERT_TRUE(n.ok());
    for (const tw::Event& e : events) {
      if (e.token == tw::Token(2) && pty->take_child_signal()) {
        auto st = pty->child().poll_exit();
        ASSERT_TRUE(st.ok());
        if (st.value().is_final()) {
          exit_state = st.value();
          pty->set_exit_seen();
        }
      }
      if (e.token == tw::Token(1)) {
        if (pty->at_eof()) ++master_events_after_eof;
        std::uint8_t buf[256];
        for (;;) {
          auto r = pty->read(buf);
          if (!r.ok() || r.value() == 0) break;
          out.append(reinterpret_cast<char*>(buf), r.value());
        }
      }
    }
  }
  ASSERT_TRUE(exit_state.has_value());
  EXPECT_EQ(exit_state->tag, LifecycleTag::exited);
  EXPECT_TRUE(WIFEXITED(exit_state->payload) && WEXITSTATUS(exit_state->payload) == 0);
  // Whatever arrived after the exit notice is still readable until end of file.
  std::uint8_t buf[256];
  for (int i = 0; i < 100 && !pty->at_eof(); ++i) {
    auto r = pty->read(buf);
    if (r.ok()) out.append(reinterpret_cast<char*>(buf), r.value());
    else std::this_thread::sleep_for(5ms);
  }
  EXPECT_NE(out.find("hello-from-child"), std::string::npos);
  EXPECT_TRUE(pty->at_eof());
  // Regression: a master at end of file stayed ready and a level poll spun on it.
  for (int i = 0; i < 3; ++i) {
    auto n = poll.poll(events, 0s);
    ASSERT_TRUE(n.ok());
    for (const tw::Event& e : events) EXPECT_NE(e.token, tw::Token(1));
  }
  EXPECT_EQ(master_events_after_eof, 0);
  EXPECT_TRUE(pty->deregister(poll).ok());
}

// The reader thread asks this between parse slices: what a read would get now, nothing once drained
// or at end of file.
TEST(PtyPoll, ReadyBytesCountsQueuedOutput) {
  auto pty = spawn("/bin/sh", {"-c", "printf ready-bytes; read x"});
  ASSERT_TRUE(pty);
  ASSERT_TRUE(eventually([&] { return pty->ready_bytes() == 11; })) << pty->ready_bytes();
  std::uint8_t buf[64];
  auto r = pty->read(buf);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.value()), "ready-bytes");
  EXPECT_EQ(pty->ready_bytes(), 0u);
  type(*pty, "\n");
  (void)read_to_eof(*pty);
  EXPECT_TRUE(pty->at_eof());
  EXPECT_EQ(pty->ready_bytes(), 0u);
}

TEST(ChildLifecycle, HangupPollExitAndTheBusyLock) {
  // Hanging up a child that already exited records its status and sends nothing.
  {
    auto pty = spawn("/bin/true", {});
    ASSERT_TRUE(pty);
    ASSERT_TRUE(eventually([&] { return pty->take_child_signal(); }));
    auto r = pty->child().terminator().hangup();
    ASSERT_TRUE(r.ok() && r.value());
    auto st = pty->child().lifecycle()->state();
    EXPECT_EQ(st.tag, LifecycleTag::exited);
    EXPECT_TRUE(WIFEXITED(st.payload));
  }
  // Twice: SIGHUP goes out once.
  {
    auto pty = spawn("/bin/sh", {"-c", "trap 'echo GOT-HUP' HUP; echo ready; while :; do sleep 0.05; done"});
    ASSERT_TRUE(pty);
    read_until(*pty, [](const std::string& s) { return s.find("ready") != s.npos; });
    auto alive = pty->child().poll_exit();
    ASSERT_TRUE(alive.ok());
    EXPECT_EQ(alive.value().tag, LifecycleTag::running);
    auto terminator = pty->child().terminator();
    ASSERT_TRUE(terminator.hangup().value());
    ASSERT_TRUE(terminator.hangup().value());
    EXPECT_EQ(pty->child().lifecycle()->state().tag, LifecycleTag::hangup_sent);
    // The trap runs once the shell's current sleep ends; a second hang-up would show by the next.
    std::string out = read_until(*pty, [](const std::string& s) { return s.find("GOT-HUP") != s.npos; }, 20s);
    out += read_until(*pty, nullptr, 400ms);
    std::size_t count = 0;
    for (auto p = out.find("GOT-HUP"); p != std::string::npos; p = out.find("GOT-HUP", p + 1)) ++count;
    EXPECT_EQ(count, 1u) << out;
  }
  // The main thread gives up after about 10 ms on a busy lock and says so.
  {
    auto pty = spawn("/bin/sleep", {"10"});
    ASSERT_TRUE(pty);
    auto lifecycle = pty->child().lifecycle();
    std::unique_lock held(lifecycle->mutex);
    auto t0 = std::chrono::steady_clock::now();
    auto r = pty->child().terminator().hangup();
    auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value());  // regression: reported success without doing anything
    EXPECT_LT(waited, 500ms);
    EXPECT_EQ(lifecycle->state_.tag, LifecycleTag::running);
  }
}

TEST(ChildLifecycle, ChildThatExitsOnHupIsReapedWithinASecond) {
  auto pty = spawn("/bin/sleep", {"100"});
  ASSERT_TRUE(pty);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(pty->child().terminate().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  auto st = pty->child().lifecycle()->state();
  ASSERT_EQ(st.tag, LifecycleTag::exited);
  EXPECT_TRUE(WIFSIGNALED(st.payload) && WTERMSIG(st.payload) == SIGHUP);
  // Terminating again finds the final state and does nothing.
  EXPECT_TRUE(pty->child().terminate().ok());
}

// A workspace of months keeps hundreds of panes open, each with several descriptors: under the
// usual soft limit of 1024 the panes past two hundred or so came up blank, and the session could
// no longer be saved. The process takes its whole hard limit; its shells keep the soft one.
TEST(PtySpawn, ManyPanesPassTheSoftDescriptorLimitAndChildrenKeepIt) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 1024) GTEST_SKIP() << "hard limit " << before.rlim_max;
  const rlimit low{128, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  raise_open_file_limit();
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, before.rlim_max);

  // Two descriptors a pseudo-terminal here: 150 of them need more than 128.
  std::vector<std::unique_ptr<Pty>> ptys;
  for (int i = 0; i < 150; ++i) {
    auto r = create_pty_with_spawn("/bin/sh", {"-c", "echo limit $(ulimit -Sn) end"}, std::nullopt, {}, 80, 24, 800, 480);
    ASSERT_TRUE(r.ok()) << "pseudo-terminal " << i << ": " << r.error().to_string();
    ptys.push_back(std::move(r.value()));
  }
  for (size_t i : {size_t(0), ptys.size() - 1}) {
    const std::string out = read_until(*ptys[i], [](const std::string& s) { return s.find(" end") != std::string::npos; });
    EXPECT_NE(out.find("limit 128 end"), std::string::npos) << out;
  }
  ptys.clear();
  ::setrlimit(RLIMIT_NOFILE, &before);
}
