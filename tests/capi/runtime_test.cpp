// Engine, surfaces, event dispatch and the reader thread, through the C interface with real
// children on real pseudo-terminals.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <optional>
#include <thread>

#include "capi/key_encode.hpp"
#include "capi/mouse_report.hpp"
#include "capi_test_util.hpp"
#include "support/base64.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/performer/osc_payloads.hpp"

namespace kel::test {
namespace {

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    cb_ = rec_.callbacks();
    engine_ = kel_engine_new(&cb_);
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override {
    kel_engine_free(engine_);
    wait_for_readers();
  }

  // A child that reads `n` raw bytes and writes them in hex to a file; returns that file's path
  // once the child is ready to read.
  std::string start_od(SurfacePtr& s, size_t n) {
    const std::string out = temp_path("od");
    const std::string script = "stty raw -echo; : > " + out + ".ready; head -c " + std::to_string(n) +
                               " | od -An -tx1 > " + out + ".tmp; mv " + out + ".tmp " + out + "; sleep 5";
    s.s = start_sh(engine_, script);
    EXPECT_NE(s.s, nullptr);
    struct stat st;
    EXPECT_TRUE(wait_until([&] { return ::stat((out + ".ready").c_str(), &st) == 0; }));
    return out;
  }
  std::string od_result(const std::string& path) {
    struct stat st;
    EXPECT_TRUE(wait_until([&] { return ::stat(path.c_str(), &st) == 0; }));
    std::string text = normalise_od(read_file(path));
    ::unlink(path.c_str());
    ::unlink((path + ".ready").c_str());
    return text;
  }

  // A child that takes every byte as it comes, Ctrl+C's too, and writes them to `dir`/out once
  // `dir`/go exists, so that what it was sent queues up meanwhile; returns `dir` once it reads.
  std::string start_slow_reader(SurfacePtr& s, const char* name) {
    const std::string dir = temp_path(name);
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    s.s = start_sh(engine_, "stty -icanon -isig -echo; : > " + dir + "/ready; while [ ! -e " + dir +
                                "/go ]; do sleep 0.05; done; exec cat > " + dir + "/out");
    EXPECT_NE(s.s, nullptr);
    struct stat st;
    EXPECT_TRUE(wait_until([&] { return ::stat((dir + "/ready").c_str(), &st) == 0; }, std::chrono::seconds(20)));
    return dir;
  }
  static constexpr kel_key_event_s kCtrlC{KEL_KEY_PRESS, KEL_KEY_CHARACTER, 'c', 0, KEL_MOD_CONTROL, 0, 0, "c", 1};

  Recorder rec_;
  kel_engine_callbacks_s cb_{};
  kel_engine_t* engine_ = nullptr;
};

TEST_F(Runtime, SurfaceIdsStartAtOneAndAreNeverReused) {
  kel_surface_t* a = start_sh(engine_, "sleep 5");
  kel_surface_t* b = start_sh(engine_, "sleep 5");
  EXPECT_EQ(kel_surface_id(a), 1u);
  EXPECT_EQ(kel_surface_id(b), 2u);
  kel_surface_free(a);
  kel_surface_t* c = start_sh(engine_, "sleep 5");
  EXPECT_EQ(kel_surface_id(c), 3u);
  EXPECT_GT(kel_surface_child_pid(c), 0);
  kel_surface_free(b);
  kel_surface_free(c);
}

TEST_F(Runtime, SmallConfigMakesATwoByTwoTerminalWithZeroCellWidth) {
  const char* args[] = {"-c", "sleep 5"};
  kel_surface_config_s config{};
  config.program = "/bin/sh";
  config.columns = 0;
  config.rows = 1;
  config.args = args;
  config.args_count = 2;
  SurfacePtr s{kel_surface_new(engine_, &config)};
  ASSERT_NE(s.get(), nullptr);
  auto term = surface_terminal(s.get());
  auto lock = term->mutex.lock();
  EXPECT_EQ(term->term.columns(), 2u);
  EXPECT_EQ(term->term.screen_lines(), 2u);
  EXPECT_EQ(term->term.graphics.cell_width, 0.0f);
}

TEST_F(Runtime, OversizedGridAndScrollbackAreClamped) {
  log::LogCapture capture(log::Level::info);
  const char* args[] = {"-c", "sleep 5"};
  kel_surface_config_s config{};
  config.program = "/bin/sh";
  config.columns = 65535;
  config.rows = 65535;
  config.scrollback_lines = UINT64_MAX;
  config.args = args;
  config.args_count = 2;
  SurfacePtr s{kel_surface_new(engine_, &config)};
  ASSERT_NE(s.get(), nullptr);
  auto term = surface_terminal(s.get());
  {
    auto lock = term->mutex.lock();
    EXPECT_EQ(term->term.columns(), kMaxGridColumns);
    EXPECT_EQ(term->term.screen_lines(), kMaxGridRows);
    EXPECT_EQ(term->term.grid.scrollback_limit, kMaxScrollbackLines);
  }
  EXPECT_EQ(capture.count("clamped"), 3u);
}

TEST_F(Runtime, FailedSpawnLogsAndReturnsNull) {
  log::LogCapture capture;
  kel_surface_config_s config{};
  config.program = "/nonexistent/program";
  config.columns = 10;
  config.rows = 5;
  kel_surface_t* s = kel_surface_new(engine_, &config);
  if (s != nullptr) {
    // The spawn may only fail in the child (exec): then the surface closes at once.
    EXPECT_TRUE(wait_until([&] { return rec_.close_count.load() == 1; }));
    kel_surface_free(s);
  } else {
    EXPECT_EQ(capture.count("kel_surface_new failed: ", log::Level::error), 1u);
  }
}

TEST_F(Runtime, OutputWakesUpAndExitClosesWithAFinalWakeup) {
  SurfacePtr s{start_sh(engine_, "printf 'hello\\a'")};
  ASSERT_NE(s.get(), nullptr);
  const uint64_t id = kel_surface_id(s.get());
  ASSERT_TRUE(wait_until([&] { return rec_.close_count.load() == 1; }));
  std::lock_guard l(rec_.mutex);
  ASSERT_FALSE(rec_.wakeups.empty());
  for (uint64_t w : rec_.wakeups) EXPECT_EQ(w, id);
  EXPECT_EQ(rec_.closes, std::vector<uint64_t>{id});
  // The bell went through the reader thread to the action callback.
  ASSERT_EQ(rec_.actions.size(), 1u);
  EXPECT_EQ(rec_.actions[0].kind, uint32_t(KEL_ACTION_BELL));
  EXPECT_EQ(rec_.actions[0].text1, "(null)");
}

// Who set a title is who held the terminal when the title was parsed, not when the app reads it:
// by then that program may have exited, or the shell may have started the next command.
TEST_F(Runtime, ATitleCarriesTheProcessGroupThatHeldTheTerminalWhenItWasParsed) {
  const std::string job = temp_path("title-job");
  // Job control on, the shell runs its command in a group of its own, and takes the terminal back.
  SurfacePtr s{start_sh(engine_,
                        "printf '\\033]0;shell\\007'; sleep 0.3; set -m; sh -c 'echo $$ > " + job +
                            "; printf \"\\033]0;job\\007\"; sleep 0.3'; printf '\\033]0;back\\007'; exec sleep 30",
                        80, 24, {}, "\x1b]0;restored\x07")};
  ASSERT_NE(s.get(), nullptr);
  const int32_t shell = kel_surface_child_pid(s.get());
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard l(rec_.mutex);
    return rec_.actions.size() >= 4;
  }));
  const int32_t jobGroup = std::stoi(read_file(job));
  ::unlink(job.c_str());
  EXPECT_NE(jobGroup, shell);
  struct Want {
    std::string title;
    int32_t owner;
  };
  const Want want[] = {{"restored", 0}, {"shell", shell}, {"job", jobGroup}, {"back", shell}};
  std::lock_guard l(rec_.mutex);
  ASSERT_EQ(rec_.actions.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].title);
    EXPECT_EQ(rec_.actions[i].kind, uint32_t(KEL_ACTION_TITLE));
    EXPECT_EQ(rec_.actions[i].text1, want[i].title);
    EXPECT_EQ(int32_t(rec_.actions[i].value1), want[i].owner);
  }
  EXPECT_EQ(orvanel_surface_foreground_group(s.get()), shell);
  EXPECT_EQ(orvanel_surface_foreground_group(nullptr), 0);
}

// What a caller holding text for a starting shell is told: whether the terminal still gathers
// and echoes lines itself, and whether anything waits in read() on it.
TEST_F(Runtime, InputStateTellsALineEditorAndAReaderOfTheTerminalApart) {
  constexpr int32_t kLines = ORVANEL_INPUT_CANONICAL | ORVANEL_INPUT_ECHO;
  struct Case {
    const char* script;
    int32_t state;
  } const cases[] = {
      // what a line editor does to the terminal before it reads
      {"stty -icanon -echo; read -r x", ORVANEL_INPUT_READING},
      {"read -r x", kLines | ORVANEL_INPUT_READING},
      // busy with start-up: the text would be echoed now and again once an editor reads
      {"sleep 5", kLines},
      // a prompt's command substitution is read through a pipe, not the terminal
      {"x=$(sleep 5)", kLines},
      {"stty -echo; read -r x", ORVANEL_INPUT_CANONICAL | ORVANEL_INPUT_READING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    SurfacePtr s{start_sh(engine_, c.script)};
    ASSERT_NE(s.get(), nullptr);
    int32_t state = -2;
    // The state passes through others on the way, and a starting shell's is that of a busy one:
    // it must also hold once the script has long been where it stays.
    EXPECT_TRUE(wait_until([&] { return (state = orvanel_surface_input_state(s.get())) == c.state; }))
        << "state " << state;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(orvanel_surface_input_state(s.get()), c.state);
  }
  EXPECT_EQ(orvanel_surface_input_state(nullptr), -1);

  // Text sent is unread until the program takes it: a shell busy with start-up leaves it there.
  for (const char* script : {"sleep 5", "sleep 0.5; read -r x; sleep 5"}) {
    SCOPED_TRACE(script);
    SurfacePtr s{start_sh(engine_, script)};
    ASSERT_NE(s.get(), nullptr);
    const std::string line = "a line\n";
    ASSERT_TRUE(kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>(line.data()), line.size()));
    EXPECT_TRUE(wait_until([&] { return orvanel_surface_input_state(s.get()) & ORVANEL_INPUT_UNREAD; }));
    const bool read = std::string_view(script).find("read") != std::string_view::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ((orvanel_surface_input_state(s.get()) & ORVANEL_INPUT_UNREAD) != 0, !read);
  }
}

// A program that sets the title the shell left still makes it its own, and a title it restores
// from the stack as it exits is the shell's, which pushed it. Each step waits for the test to have
// seen the titles before it, so that a slow reader cannot parse them under the next group.
TEST_F(Runtime, ARepeatedTitleOfAnotherGroupAndAPoppedTitleNameTheirOwners) {
  const std::string dir = temp_path("title-owner");
  std::filesystem::create_directory(dir);
  std::string script = R"(printf '\033]0;same\007\033[22t'; until [ -e D/go1 ]; do sleep 0.02; done; set -m;)"
                       R"( sh -c 'echo $$ > D/job; printf "\033]0;same\007\033]0;job\007";)"
                       R"( until [ -e D/go2 ]; do sleep 0.02; done; printf "\033[23t"';)"
                       R"( printf '\033]0;same\007\033]0;done\007'; exec sleep 30)";
  for (size_t at; (at = script.find("D/")) != std::string::npos;) script.replace(at, 1, dir);
  SurfacePtr s{start_sh(engine_, script)};
  ASSERT_NE(s.get(), nullptr);
  const int32_t shell = kel_surface_child_pid(s.get());
  const auto seen = [&](size_t n) {
    return wait_until([&] {
      std::lock_guard l(rec_.mutex);
      return rec_.actions.size() >= n;
    });
  };
  ASSERT_TRUE(seen(1));
  std::ofstream(dir + "/go1").close();
  ASSERT_TRUE(seen(3));
  std::ofstream(dir + "/go2").close();
  ASSERT_TRUE(seen(5));
  const int32_t job = std::stoi(read_file(dir + "/job"));
  std::filesystem::remove_all(dir);
  EXPECT_NE(job, shell);
  struct Want {
    std::string title;
    int32_t owner;
  };
  // The shell's own repeat of "same" at the end raises nothing.
  const Want want[] = {{"same", shell}, {"same", job}, {"job", job}, {"same", shell}, {"done", shell}};
  std::lock_guard l(rec_.mutex);
  ASSERT_EQ(rec_.actions.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rec_.actions[i].kind, uint32_t(KEL_ACTION_TITLE));
    EXPECT_EQ(rec_.actions[i].text1, want[i].title);
    EXPECT_EQ(int32_t(rec_.actions[i].value1), want[i].owner);
  }
}

TEST_F(Runtime, SecondChunkBeforeAFrameSendsNoSecondWakeup) {
  SurfacePtr s{start_sh(engine_, "printf a; sleep 0.3; printf b; sleep 0.3; printf c; sleep 5")};
  ASSERT_NE(s.get(), nullptr);
  ASSERT_TRUE(wait_until([&] { return rec_.wakeup_count.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(rec_.wakeup_count.load(), 1);
  // A frame taken clears the mark: the next output wakes again.
  take_frame(s.get());
  kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("x"), 1);  // echoed by the tty
  EXPECT_TRUE(wait_until([&] { return rec_.wakeup_count.load() == 2; }));
}

// Threads of this process by name.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = read_file((task.path() / "comm").string());
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    n += comm == name;
  }
  return n;
}

TEST_F(Runtime, SlowToParseOutputIsReadByAPumpAndArrivesWhole) {
  // Letters under combining marks parse far slower than the kernel passes them on, so the
  // reading goes to a pump; plain text after them takes it back when it parses fast enough.
  // Every byte must land as an in-process parse of the same bytes lands it.
  std::mt19937 rng(5);
  std::string text;
  auto marked_lines = [&](size_t bytes) {
    for (const size_t stop = text.size() + bytes; text.size() < stop;) {
      for (int i = 0; i < 60; ++i) {
        // One to three of 112 marks: nearly every cluster is new, and the parse runs at a small
        // fraction of the pump's threshold.
        text += char('a' + rng() % 26);
        for (unsigned k = 1 + rng() % 3; k > 0; --k) utf8::append(text, char32_t(0x0300 + rng() % 0x70));
      }
      text += "\r\n";
    }
  };
  marked_lines(3u << 20);
  for (int i = 0; i < 30000; ++i) text += "plain line " + std::to_string(i) + " of text after the marks\r\n";
  // Short enough that its clusters fit the extras table whatever the chunking.
  marked_lines(100u << 10);
  text += "the end\r\n";
  const std::string file = temp_path("marks");
  std::ofstream(file, std::ios::binary) << text;

  // A parse that gets little CPU on a loaded machine is not busy enough to be worth a pump, and
  // stays on the reader: the bytes must land whole either way, and the pump is tried again.
  bool pumped = false;
  for (int attempt = 0; attempt < 3 && !pumped; ++attempt) {
    SurfacePtr piped{start_sh(engine_, "stty raw -echo; cat " + file + "; sleep 30")};
    SurfacePtr injected{start_sh(engine_, "stty raw -echo; sleep 30")};
    ASSERT_NE(piped.get(), nullptr);
    ASSERT_NE(injected.get(), nullptr);
    // Some 3 MB of marks take the sanitizer builds seconds to parse on a loaded machine.
    ASSERT_TRUE(
        wait_until([&] { return dump(piped.get()).find("the end") != std::string::npos; }, std::chrono::seconds(60)));
    pumped = threads_named("PTY pump") == 1;
    inject(injected.get(), text);
    EXPECT_TRUE(dump(piped.get()) == dump(injected.get())) << "output lost, reordered or parsed apart";
  }
  ::unlink(file.c_str());
  if (!pumped) GTEST_SKIP() << "the parse never kept a pump busy on this machine";
}

TEST_F(Runtime, OutputArrivesWholeWhileTheMainThreadKeepsTakingTheTerminal) {
  // The reader lets the terminal go for each read and takes it back to parse, and reads on while
  // the main thread has it: output parsed in pieces so taken apart must land as one in-process
  // parse of the same bytes lands it, none lost or moved. It comes in bursts with pauses, as a
  // build's output does, which the reader reads itself rather than through a pump.
  std::string text;
  const std::string dir = temp_path("bursts");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  for (int burst = 0, i = 0; burst < 40; ++burst) {
    std::string part;
    while (part.size() < (64u << 10)) {
      if (i % 3 == 0) part += "\x1b[3" + std::to_string(i % 8) + "m";
      part += "line " + std::to_string(i) + " \xe4\xb8\xad\xe6\x96\x87 text";
      part.append(size_t(i % 40), '.');
      part += i % 3 == 0 ? "\x1b[0m\r\n" : "\r\n";
      ++i;
    }
    char name[16];
    std::snprintf(name, sizeof name, "/%02d", burst);
    std::ofstream(dir + name, std::ios::binary) << part;
    text += part;
  }
  text += "the end\r\n";
  SurfacePtr piped{start_sh(engine_, "stty raw -echo; for f in " + dir + "/*; do cat $f; sleep 0.01; done; echo 'the end\r'; sleep 30")};
  SurfacePtr injected{start_sh(engine_, "stty raw -echo; sleep 30")};
  ASSERT_NE(piped.get(), nullptr);
  ASSERT_NE(injected.get(), nullptr);
  std::atomic<bool> done{false};
  // A dump holds the terminal as long as a slow frame does.
  std::thread main_thread([&] {
    while (!done.load()) (void)dump(piped.get());
  });
  const bool ended =
      wait_until([&] { return dump(piped.get()).find("the end") != std::string::npos; }, std::chrono::seconds(60));
  done = true;
  main_thread.join();
  ASSERT_TRUE(ended);
  inject(injected.get(), text);
  EXPECT_TRUE(dump(piped.get()) == dump(injected.get())) << "output lost, reordered or parsed apart";
  std::filesystem::remove_all(dir);
}

TEST_F(Runtime, AfterAFloodReadByThePumpAHeldUpdateEndsOnTimeAndTypedTextShows) {
  // The reader waits on the pump then, not on the pseudo-terminal: an update opened at the
  // flood's end must still end at its deadline, and what is typed next be echoed.
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < (2u << 20)) {
    for (int i = 0; i < 60; ++i) {
      text += char('a' + rng() % 26);
      for (unsigned k = 1 + rng() % 3; k > 0; --k) utf8::append(text, char32_t(0x0300 + rng() % 0x70));
    }
    text += "\r\n";
  }
  const std::string file = temp_path("marks");
  std::ofstream(file, std::ios::binary) << text;
  // As above: a loaded machine may never hand this parse to a pump.
  bool pumped = false;
  for (int attempt = 0; attempt < 3 && !pumped; ++attempt) {
    SurfacePtr s{start_sh(engine_, "stty raw; cat " + file + "; printf '\\033[?2026hHELD'; sleep 30")};
    ASSERT_NE(s.get(), nullptr);
    // Capitals are not among the marks.
    ASSERT_TRUE(wait_until([&] { return dump(s.get()).find("HELD") != std::string::npos; }, std::chrono::seconds(60)));
    pumped = threads_named("PTY pump") == 1;
    kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("typed"), 5);
    EXPECT_TRUE(wait_until([&] { return dump(s.get()).find("HELDtyped") != std::string::npos; }));
  }
  ::unlink(file.c_str());
  if (!pumped) GTEST_SKIP() << "the parse never kept a pump busy on this machine";
}

TEST_F(Runtime, FreeingASurfaceWhoseChildExitedDoesNotBlock) {
  kel_surface_t* s = start_sh(engine_, "exit 0");
  ASSERT_TRUE(wait_until([&] { return rec_.close_count.load() == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  kel_surface_free(s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}

TEST_F(Runtime, FreeingARunningSurfaceSendsNoCloseRequest) {
  kel_surface_t* s = start_sh(engine_, "sleep 30");
  const auto t0 = std::chrono::steady_clock::now();
  kel_surface_free(s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  wait_for_readers();
  EXPECT_EQ(rec_.close_count.load(), 0);
}

TEST_F(Runtime, EngineFreedFirstLeavesSurfacesWorking) {
  SurfacePtr s{start_sh(engine_, "read x; exit 0")};
  kel_engine_free(engine_);
  engine_ = nullptr;
  kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("\r"), 1);
  EXPECT_TRUE(wait_until([&] { return rec_.close_count.load() == 1; }));
}

TEST_F(Runtime, KeysReachTheChildAsEncodedBytes) {
  SurfacePtr s;
  struct Key {
    kel_key_event_s event;
  };
  std::vector<kel_key_event_s> keys = {
      {KEL_KEY_PRESS, KEL_KEY_CHARACTER, 'a', 0, 0, 0, 0, "a", 1},
      {KEL_KEY_PRESS, KEL_KEY_CHARACTER, 'c', 0, KEL_MOD_CONTROL, 0, 0, "c", 1},
      {KEL_KEY_PRESS, KEL_KEY_CHARACTER, 'b', 0, KEL_MOD_OPTION, 0, 0, "b", 1},
      {KEL_KEY_PRESS, KEL_KEY_UP, 0, 0, 0, 0, 0, nullptr, 0},
      {KEL_KEY_PRESS, KEL_KEY_UP, 0, 0, KEL_MOD_CONTROL, 0, 0, nullptr, 0},
      {KEL_KEY_PRESS, KEL_KEY_FUNCTION, 0, 5, 0, 0, 0, nullptr, 0},
      {KEL_KEY_PRESS, KEL_KEY_TAB, 0, 0, KEL_MOD_SHIFT, 0, 0, nullptr, 0},
      {KEL_KEY_PRESS, KEL_KEY_CHARACTER, 0xE9, 0, 0, 0, 0, "\xc3\xa9", 2},
      {KEL_KEY_PRESS, KEL_KEY_ENTER, 0, 0, 0, 0, 0, nullptr, 0},
  };
  std::string expected;
  for (const auto& k : keys) {
    auto ev = key::key_event_from_raw({k.action, k.key, k.codepoint, k.function_number, k.mods, k.consumed_mods,
                                       k.suppress, k.text, k.text_len});
    ASSERT_TRUE(ev);
    expected += key::encode(*ev, key::KeyOptions{});
  }
  const std::string out = start_od(s, expected.size());
  for (const auto& k : keys) EXPECT_TRUE(kel_surface_key(s.get(), &k, nullptr));
  EXPECT_EQ(od_result(out), hex_bytes(expected));
}

TEST_F(Runtime, MouseAndWheelReachTheChildAsEncodedBytes) {
  SurfacePtr s;
  // Left press and release in SGR form, then a wheel of INT32_MIN under alternate scroll on the
  // alternate screen: clamped to the screen's 24 rows of ESC [B.
  const std::string sgr = "\x1b[<0;3;2M\x1b[<0;3;2m";
  std::string wheel;
  for (int i = 0; i < 24; ++i) wheel += "\x1b[B";
  const std::string out = start_od(s, sgr.size() + wheel.size());
  auto term = surface_terminal(s.get());
  {
    auto lock = term->mutex.lock();
    term->term.mode.insert(TerminalMode::ReportMouseClicks | TerminalMode::SgrMouse);
  }
  EXPECT_FALSE(kel_surface_mouse_button(s.get(), 2, 1, 0, true, KEL_MOD_SHIFT));  // Shift: the app's
  EXPECT_TRUE(kel_surface_mouse_button(s.get(), 2, 1, 0, true, 0));
  EXPECT_TRUE(kel_surface_mouse_button(s.get(), 2, 1, 0, false, 0));
  EXPECT_FALSE(kel_surface_mouse_motion(s.get(), 2, 1, 3, 0));  // no motion mode
  {
    auto lock = term->mutex.lock();
    term->term.mode.remove(TerminalMode::ReportMouseClicks | TerminalMode::SgrMouse);
    term->term.mode.insert(TerminalMode::AlternateScreen);
  }
  EXPECT_TRUE(kel_surface_scroll_wheel(s.get(), INT32_MIN, 0, 0, 0));
  EXPECT_EQ(od_result(out), hex_bytes(sgr + wheel));
  EXPECT_EQ(kel_surface_mode_bits(s.get()), uint32_t(KEL_MODE_ALT_SCREEN));
}

TEST_F(Runtime, FocusIsReportedOnlyWhileTheProgramAskedForIt) {
  SurfacePtr s;
  const std::string out = start_od(s, 6);
  EXPECT_FALSE(kel_surface_report_focus(s.get(), false));
  auto term = surface_terminal(s.get());
  {
    auto lock = term->mutex.lock();
    term->term.mode.insert(TerminalMode::ReportFocusInOut);
  }
  EXPECT_TRUE(kel_surface_report_focus(s.get(), false));
  EXPECT_TRUE(kel_surface_report_focus(s.get(), true));
  EXPECT_EQ(od_result(out), hex_bytes("\x1b[O\x1b[I"));
}

TEST_F(Runtime, PasteConvertsLineEndsOrBrackets) {
  struct Case {
    bool bracketed;
    std::string text;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {false, "a\r\nb\nc", "a\rb\rc"},
      {true, "x\x1b[201~y\x03z\xc2\x9b", "\x1b[200~x[201~yz\x1b[201~"},
  };
  for (const auto& c : cases) {
    SurfacePtr s;
    const std::string out = start_od(s, c.sent.size());
    auto term = surface_terminal(s.get());
    {
      auto lock = term->mutex.lock();
      term->term.mode.set(TerminalMode::BracketedPaste, c.bracketed);
    }
    kel_surface_paste(s.get(), c.text.data(), c.text.size());
    EXPECT_EQ(od_result(out), hex_bytes(c.sent)) << c.text;
  }
}

// A restored history holds what earlier programs printed, their queries too: answered, the
// replies would reach the new shell as if typed.
TEST_F(Runtime, InjectedOutputGetsNoRepliesWhileTheChildsOwnQueriesDo) {
  SurfacePtr s;
  const std::string out = start_od(s, 3);
  inject(s.get(), "saved\x1b[6n\x1b[c\x1b[>c\x1b[5n\x1b[18t\x1b[16t\x1b[?2026$p\x1b]10;?\x07\x1bP+q544e\x1b\\\r\n");
  kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("ok\r"), 3);
  EXPECT_EQ(od_result(out), hex_bytes("ok\r"));

  const std::string replied = temp_path("replied");
  SurfacePtr asks{start_sh(engine_, "stty raw -echo; printf '\\033[6n'; head -c 6 | od -An -tx1 > " + replied +
                                        ".tmp; mv " + replied + ".tmp " + replied + "; sleep 5")};
  inject(asks.get(), "\x1b[5n");
  EXPECT_EQ(od_result(replied), hex_bytes("\x1b[1;1R"));
}

// Restored text is in the terminal before the child runs: a program that writes at once (a
// shell's first prompt) lands below it every time, never among it.
TEST_F(Runtime, InitialOutputIsThereBeforeTheChildsFirstWords) {
  const std::string saved = "saved one\r\nsaved two\x1b[6n\r\n";
  for (int round = 0; round < 20; ++round) {
    SurfacePtr s{start_sh(engine_, "printf LIVE; exec sleep 5", 40, 5, {}, saved)};
    ASSERT_NE(s.get(), nullptr);
    ASSERT_TRUE(wait_until([&] { return dump(s.get()).find("LIVE") != std::string::npos; }));
    EXPECT_EQ(dump(s.get()).substr(0, 24), "saved one\nsaved two\nLIVE") << "round " << round;
  }
}

TEST_F(Runtime, WriteClearsTheSelectionAndReturnsTheViewToTheBottom) {
  SurfacePtr s{start_sh(engine_, "sleep 5")};
  auto term = surface_terminal(s.get());
  {
    auto lock = term->mutex.lock();
    term->term.selection.emplace(SelectionKind::Simple, Point{}, CellHalf::Left);
    term->term.grid.display_offset = 1;
  }
  kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>(""), 0);
  auto lock = term->mutex.lock();
  EXPECT_FALSE(term->term.selection.has_value());
  EXPECT_EQ(term->term.grid.display_offset, 0u);
}

TEST_F(Runtime, ResizeReachesTheChildsWindowSize) {
  const std::string out = temp_path("size");
  SurfacePtr s{start_sh(engine_, "trap 'stty size > " + out + ".tmp; mv " + out + ".tmp " + out +
                                     "' WINCH; : > " + out + ".ready; while :; do sleep 0.05; done")};
  struct stat st;
  ASSERT_TRUE(wait_until([&] { return ::stat((out + ".ready").c_str(), &st) == 0; }));
  kel_surface_resize(s.get(), 100, 30, 800, 480);
  ASSERT_TRUE(wait_until([&] { return ::stat(out.c_str(), &st) == 0; }));
  EXPECT_EQ(read_file(out), "30 100\n");
  ::unlink(out.c_str());
  ::unlink((out + ".ready").c_str());
}

// A key whose bytes are dropped is told apart from one that sends none (a release without the
// kitty flags), which the app must not take for a refusal.
void expect_key_refused(kel_surface_t* s) {
  kel_key_event_s key{};
  key.action = KEL_KEY_PRESS;
  key.key = KEL_KEY_CHARACTER;
  key.codepoint = 'a';
  key.text = "a";
  key.text_len = 1;
  bool refused = false;
  EXPECT_FALSE(kel_surface_key(s, &key, &refused));
  EXPECT_TRUE(refused);
  key.action = KEL_KEY_RELEASE;
  refused = true;
  EXPECT_FALSE(kel_surface_key(s, &key, &refused));
  EXPECT_FALSE(refused);
}

TEST_F(Runtime, InputForAChildThatNeverReadsIsCapped) {
  log::LogCapture capture(log::Level::warn);
  // In canonical mode a full line buffer drops what comes: raw mode makes the writes wait.
  const std::string ready = temp_path("ready");
  SurfacePtr s{start_sh(engine_, "stty raw -echo; : > " + ready + "; sleep 30")};
  struct stat st;
  ASSERT_TRUE(wait_until([&] { return ::stat(ready.c_str(), &st) == 0; }));
  ::unlink(ready.c_str());
  const std::string chunk(1 << 20, 'x');
  size_t accepted = 0, refused = 0;
  for (size_t i = 0; i < kMaxQueuedInputBytes / chunk.size() + 8; ++i) {
    const bool sent = kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    // Once refused, the rest is too: nothing reads.
    if (sent) {
      EXPECT_EQ(refused, 0u) << i;
    }
    (sent ? accepted : refused) += 1;
  }
  EXPECT_LE(s.get()->sender->budget()->queued.load(), kMaxQueuedInputBytes);
  EXPECT_GE(accepted, kMaxQueuedInputBytes / chunk.size());
  EXPECT_GE(refused, 7u);
  // The callers are told, so that text the user or a program sent is not taken for typed.
  EXPECT_FALSE(kel_surface_paste(s.get(), chunk.data(), chunk.size()));
  EXPECT_EQ(capture.count("input refused", log::Level::warn), 1u);
  // The last bytes of room spent, a key finds none either.
  for (size_t n = chunk.size() / 2; n >= 1; n /= 2) {
    while (kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>(chunk.data()), n)) {
    }
  }
  expect_key_refused(s.get());
}

// Input for a pane whose reader has ended is dropped, and says so.
TEST_F(Runtime, InputAfterTheReaderEndedIsRefused) {
  SurfacePtr s{start_sh(engine_, "exit 0")};
  ASSERT_NE(s.get(), nullptr);
  ASSERT_TRUE(wait_until([&] { return rec_.close_count.load() == 1 && reader_threads_alive() == 0; }));
  EXPECT_FALSE(kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_FALSE(kel_surface_paste(s.get(), "x", 1));
  expect_key_refused(s.get());
}

// A program that floods queries and never reads the replies: they must not crowd out the keys
// typed after them. Before, the replies filled the input budget within a second, Ctrl+C was
// refused with every other key, and the pane could only be closed.
TEST_F(Runtime, CtrlCStopsAProgramFloodingQueriesItNeverReads) {
  log::LogCapture capture(log::Level::warn);
  SurfacePtr s{start_sh(engine_, "yes \"$(printf '\\033[c')\"")};
  ASSERT_NE(s.get(), nullptr);
  const auto& budget = s.get()->sender->budget();
  // Waits on the first drop itself: a slow machine may take more than a second to fill the queue.
  ASSERT_TRUE(wait_until([&] { return capture.count("replies dropped", log::Level::warn) >= 1; },
                         std::chrono::seconds(20)));
  const auto first_drop = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(budget->replies.load(), kMaxQueuedReplyBytes);
  EXPECT_LE(budget->queued.load(), kMaxQueuedReplyBytes);
  // One line a while, however many thousands were dropped in it.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first_drop);
  EXPECT_LE(capture.count("replies dropped", log::Level::warn), 1u + size_t(waited.count() / kReplyReportIntervalMs));
  kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("\x03"), 1);
  EXPECT_TRUE(wait_until([&] { return rec_.close_count.load() == 1; }));
  EXPECT_EQ(capture.count("input refused", log::Level::warn), 0u);
}

// A long paste into a program that reads it slowly (a shell running pasted commands one at a
// time): Ctrl+C waited behind all of it, and what the program had not read yet went on to the
// shell after the interrupt. What the kernel holds already cannot be taken back; the rest goes.
TEST_F(Runtime, CtrlCDropsTheRestOfAPasteTheProgramHasNotRead) {
  std::string paste;
  for (int i = 0; paste.size() < (size_t(4) << 20); ++i) paste += "echo pasted line " + std::to_string(i) + "\n";
  paste += "TAIL\n";
  for (const bool bracketed : {false, true}) {
    SCOPED_TRACE(bracketed ? "bracketed" : "plain");
    SurfacePtr s;
    const std::string dir = start_slow_reader(s, "interrupt");
    ASSERT_NE(s.get(), nullptr);
    {
      auto term = surface_terminal(s.get());
      auto lock = term->mutex.lock();
      term->term.mode.set(TerminalMode::BracketedPaste, bracketed);
    }
    const auto& budget = s.get()->sender->budget();
    kel_surface_paste(s.get(), paste.data(), paste.size());
    // Part of it is with the kernel, the rest waits here.
    ASSERT_TRUE(wait_until([&] { return budget->queued.load() < paste.size(); }, std::chrono::seconds(20)));
    kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("KEPT"), 4);
    EXPECT_TRUE(kel_surface_key(s.get(), &kCtrlC, nullptr));
    kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("AFTER"), 5);
    { std::ofstream go(dir + "/go"); }
    std::string out;
    EXPECT_TRUE(wait_until([&] { return (out = read_file(dir + "/out")).ends_with("AFTER"); },
                           std::chrono::seconds(20)));
    EXPECT_EQ(out.find("TAIL"), std::string::npos);
    const std::string end = std::string(bracketed ? "\x1b[201~" : "") + "KEPT\x03" + "AFTER";
    EXPECT_TRUE(out.ends_with(end)) << hex_bytes(out.substr(out.size() > 40 ? out.size() - 40 : 0));
    if (bracketed) {
      EXPECT_TRUE(out.starts_with("\x1b[200~"));
    }
    EXPECT_EQ(budget->queued.load(), 0u);
    std::filesystem::remove_all(dir);
  }
}

// The kernel takes a paste in blocks that need not end between characters: the cut made the
// program read a lone lead byte, which took the interrupt after it as its own rest. Each lead-in
// moves the characters against the blocks, so that at least one run cuts inside a character.
TEST_F(Runtime, CtrlCCutsAPasteBetweenCharacters) {
  const std::string cjk = "\xe6\x97\xa5";  // three bytes
  for (const size_t lead : {0u, 1u, 2u}) {
    SCOPED_TRACE(lead);
    std::string paste(lead, 'x');
    while (paste.size() < (size_t(1) << 20)) paste += cjk;
    SurfacePtr s;
    const std::string dir = start_slow_reader(s, "interrupt-utf8");
    ASSERT_NE(s.get(), nullptr);
    const auto& budget = s.get()->sender->budget();
    kel_surface_paste(s.get(), paste.data(), paste.size());
    ASSERT_TRUE(wait_until([&] { return budget->queued.load() < paste.size(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(kel_surface_key(s.get(), &kCtrlC, nullptr));
    kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("AFTER"), 5);
    { std::ofstream go(dir + "/go"); }
    std::string out;
    const std::string end = "\x03" "AFTER";
    EXPECT_TRUE(wait_until([&] { return (out = read_file(dir + "/out")).ends_with(end); }, std::chrono::seconds(20)));
    ASSERT_GE(out.size(), lead + end.size());
    const std::string written = out.substr(0, out.size() - end.size());
    EXPECT_LT(written.size(), paste.size());
    EXPECT_EQ((written.size() - lead) % cjk.size(), 0u) << hex_bytes(written.substr(written.size() > 8 ? written.size() - 8 : 0));
    EXPECT_TRUE(paste.starts_with(written));
    std::filesystem::remove_all(dir);
  }
}

TEST_F(Runtime, SynchronizedUpdateHoldsTheWakeupUntilItsDeadline) {
  SurfacePtr s{start_sh(engine_, "printf a; sleep 0.3; printf '\\033[?2026hheld'; sleep 5")};
  ASSERT_NE(s.get(), nullptr);
  // The first wakeup, then a frame.
  ASSERT_TRUE(wait_until([&] { return rec_.wakeup_count.load() >= 1; }));
  take_frame(s.get());
  const int before = rec_.wakeup_count.load();
  // The update's bytes are held; the poll's timeout ends it and one wakeup follows.
  ASSERT_TRUE(wait_until([&] { return rec_.wakeup_count.load() == before + 1; }, std::chrono::seconds(3)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rec_.wakeup_count.load(), before + 1);
}

}  // namespace
}  // namespace kel::test

namespace kel::test {
namespace {

void put_le16(std::string& v, uint32_t x) {
  v.push_back(char(x & 0xff));
  v.push_back(char(x >> 8));
}

// A GIF of one pixel on a logical screen of `side` x `side`, which is what gets decoded.
std::string gif_screen(uint32_t side) {
  std::string v = "GIF89a";
  put_le16(v, side), put_le16(v, side);
  v += std::string("\x80\0\0\xff\xff\xff\0\0\0,", 10);
  put_le16(v, 0), put_le16(v, 0), put_le16(v, 1), put_le16(v, 1);
  v += std::string("\0\2\2\x44\x01\0;", 7);
  return v;
}

// Each image declares a screen of 64 MB and is shrunk to one cell, so that it is decoded whole
// and placed. All of them come in one read and one parse slice: before, the reader held the lock
// from the first to the last, and a key typed meanwhile waited for the last too. Held in a
// synchronized update that never ends, they are parsed when its time is up, from another place.
TEST_F(Runtime, ImagesDecodeWithTheLockLetGoAndCtrlCGoesBetweenThem) {
  constexpr uint64_t kImages = 40;
  const std::string image = "\x1b]1337;File=inline=1;width=1;size=1:" + base64::encode(gif_screen(4000)) + "\x07";
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "in a synchronized update" : "as they come");
    std::string out;
    for (uint64_t i = 0; i < kImages; ++i) out += image;
    out += "END";
    ASSERT_LT(out.size(), Machine::kParseSlice);
    const std::string dir = temp_path("imagelock");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::ofstream(dir + "/images", std::ios::binary) << out;

    // The update's begin comes in a read of its own, so that the images are held after it.
    const std::string begin = held ? "printf '\\033[?2026h'; sleep 0.05; " : "";
    SurfacePtr s{start_sh(engine_, "trap 'touch " + dir + "/int; exit 0' INT; " + begin + "cat " + dir +
                                       "/images; while :; do sleep 0.05; done")};
    ASSERT_NE(s.get(), nullptr);
    auto term = surface_terminal(s.get());
    const auto placed = [&] {
      auto lock = term->mutex.lock();
      return term->term.graphics.next_graphic_id;
    };
    struct stat st;
    const auto interrupted = [&] { return ::stat((dir + "/int").c_str(), &st) == 0; };

    bool between = false;
    std::optional<uint64_t> placed_at_interrupt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (uint64_t n = 0; n < kImages && std::chrono::steady_clock::now() < deadline;) {
      n = placed();
      if (!placed_at_interrupt && interrupted()) placed_at_interrupt = placed();
      if (n > 0 && n < kImages && !between) {
        between = true;
        kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("\x03"), 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(between) << "the lock was taken only before the first image and after the last";
    ASSERT_EQ(placed(), kImages);
    if (between && !placed_at_interrupt && wait_until(interrupted, std::chrono::seconds(20))) {
      placed_at_interrupt = kImages;
    }
    ASSERT_TRUE(placed_at_interrupt.has_value()) << "Ctrl+C never reached the program";
    EXPECT_LT(*placed_at_interrupt, kImages) << "Ctrl+C waited for every image";
    // Text after the images lands where it would have: past their cells.
    EXPECT_TRUE(wait_until([&] { return dump(s.get()).starts_with(std::string(kImages, ' ') + "END"); }))
        << dump(s.get());
    std::filesystem::remove_all(dir);
  }
}

TEST_F(Runtime, ChildDoesNotInheritTheAppsLinesAndColumns) {
  // The app's own size, stale for any pane.
  ::setenv("LINES", "99", 1);
  ::setenv("COLUMNS", "333", 1);
  SurfacePtr s{start_sh(engine_, "echo \"lines=[$LINES] columns=[$COLUMNS] size=$(stty size)\"; sleep 5", 80, 24)};
  ::unsetenv("LINES");
  ::unsetenv("COLUMNS");
  ASSERT_NE(s.get(), nullptr);
  EXPECT_TRUE(wait_until([&] { return dump(s.get()).find("size=24 80") != std::string::npos; })) << dump(s.get());
  EXPECT_NE(dump(s.get()).find("lines=[] columns=[]"), std::string::npos) << dump(s.get());
}

TEST_F(Runtime, ExtraEnvironmentReachesOnlyTheChild) {
  // A caller's TERM does not replace the terminal's own; entries without a name are skipped, and a
  // value may hold "=".
  const char* env[] = {"KEL_TEST_PANE=pane=7", nullptr, "=x", "NOEQUALS", "TERM=dumb"};
  SurfacePtr s{start_sh(engine_, "echo \"id=[$KEL_TEST_PANE] term=[$TERM]\"; sleep 5", 80, 24, env)};
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(std::getenv("KEL_TEST_PANE"), nullptr);
  EXPECT_TRUE(wait_until([&] { return dump(s.get()).find("id=[pane=7]") != std::string::npos; })) << dump(s.get());
  EXPECT_EQ(dump(s.get()).find("term=[dumb]"), std::string::npos) << dump(s.get());
  EXPECT_EQ(std::getenv("NOEQUALS"), nullptr);
}

// A child that lets go of its terminal and lives on leaves the master at end of file; the
// reader must wait for the exit, not poll a master that is ready for ever.
TEST_F(Runtime, ChildThatClosesItsTerminalLeavesTheReaderIdle) {
  SurfacePtr s{start_sh(engine_, "printf detached; exec </dev/null >/dev/null 2>&1; sleep 3")};
  ASSERT_NE(s.get(), nullptr);
  ASSERT_TRUE(wait_until([&] { return dump(s.get()).find("detached") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto cpu_ms = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  const int64_t before = cpu_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LT(cpu_ms() - before, 300) << "the reader spun on the closed terminal";
  EXPECT_EQ(rec_.close_count.load(), 0) << "the end of output is not the child's exit";
  EXPECT_TRUE(wait_until([&] { return rec_.close_count.load() == 1; }));
}

TEST_F(Runtime, FinishingChildrenKillsThoseThatIgnoreTheHangUp) {
  // One surface freed (its reader thread would kill the child only a second after the hang-up,
  // too late for an app that exits now) and one still open.
  const std::string ready = temp_path("hup");
  const std::string script = "trap '' HUP; : > " + ready + "$$; exec sleep 60";
  kel_surface_t* freed = start_sh(engine_, script);
  SurfacePtr open{start_sh(engine_, script)};
  ASSERT_NE(freed, nullptr);
  ASSERT_NE(open.get(), nullptr);
  const pid_t pids[] = {kel_surface_child_pid(freed), kel_surface_child_pid(open.get())};
  struct stat st;
  for (const pid_t pid : pids) {
    const std::string file = ready + std::to_string(pid);
    ASSERT_TRUE(wait_until([&] { return ::stat(file.c_str(), &st) == 0; }));
    ::unlink(file.c_str());
  }
  kel_surface_free(freed);
  EXPECT_TRUE(kel_surface_hangup_child(open.get()));

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(kel_finish_children(1000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1100));
  for (const pid_t pid : pids) EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << pid;
  // Nothing is left to finish.
  EXPECT_TRUE(kel_finish_children(0));
}

size_t entries_in(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// A long session opens and closes panes by the thousand: each way a pane ends must give back its
// descriptors, its threads and its child, or the app runs out of them.
TEST_F(Runtime, EndedSurfacesGiveBackDescriptorsThreadsAndChildren) {
  // The thread sanitizer's runtime starts a thread of its own, for good, with the process's first.
  pid_t tid = 0;
  std::thread([&tid] { tid = ::gettid(); }).join();
  // A joined thread is still listed for a moment while the kernel ends it: counted then, the
  // process would seem to have lost a thread by the end.
  ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }));
  const size_t fds = entries_in("/proc/self/fd");
  const size_t threads = entries_in("/proc/self/task");
  const std::string slow_output = "while :; do printf 'e\\314\\201\\314\\202x'; done";
  std::vector<pid_t> children;
  for (int round = 0; round < 3; ++round) {
    kel_surface_t* running = start_sh(engine_, "sleep 30");
    kel_surface_t* exited = start_sh(engine_, "exit 0");
    kel_surface_t* killed = start_sh(engine_, "sleep 30");
    kel_surface_t* ignores_hangup = start_sh(engine_, "trap '' HUP; while :; do sleep 1; done");
    kel_surface_t* flooding = start_sh(engine_, slow_output);
    kel_surface_t* all[] = {running, exited, killed, ignores_hangup, flooding};
    for (kel_surface_t* s : all) {
      ASSERT_NE(s, nullptr);
      children.push_back(kel_surface_child_pid(s));
    }
    ::kill(kel_surface_child_pid(killed), SIGKILL);
    ASSERT_TRUE(wait_until([&] { return rec_.close_count.load() == 2 * (round + 1); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the flood under way
    for (kel_surface_t* s : all) kel_surface_free(s);
    wait_for_readers();
    EXPECT_TRUE(wait_until([&] { return entries_in("/proc/self/fd") == fds; }))
        << "round " << round << ": " << entries_in("/proc/self/fd") << " descriptors, " << fds << " before";
    EXPECT_TRUE(wait_until([&] { return entries_in("/proc/self/task") == threads; }))
        << "round " << round << ": " << entries_in("/proc/self/task") << " threads, " << threads << " before";
    // Gone, not a zombie: only a reaped child is unknown to kill.
    for (const pid_t pid : children) {
      EXPECT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; })) << "child " << pid;
    }
  }
}

// The saved text is copied in slices with the terminal let go between them, while the reader
// parses a flood that scrolls rows out, switches screens, clears the history and resets, and the
// pane is resized there and back: each save must still be whole text (the sanitizer builds check
// the sharing), and the last one, once the output stopped, restores as it was saved.
TEST_F(Runtime, SavingWhileAFloodScrollsSwitchesScreensAndResetsGivesWholeText) {
  std::mt19937 rng(17);
  std::string text;
  static const char* const kPieces[] = {
      "e\xcc\x81\xcc\x82 ", "\xe6\x97\xa5\xe6\x9c\xac", "\x1b]8;;https://example.com/x\x1b\\link\x1b]8;;\x1b\\ ",
      "\x1b[31;44mred\x1b[m ", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", "\r\n",
  };
  for (int block = 0; block < 40; ++block) {
    for (int i = 0; i < 400; ++i) text += kPieces[rng() % std::size(kPieces)];
    if (block % 10 == 3) text += "\x1b[?1049h\x1b[2Jfull screen\x1b[?1049l";
    if (block % 10 == 6) text += "\x1b[3J";
    if (block % 10 == 9) text += "\x1b" "c";
  }
  const std::string file = temp_path("flood");
  std::ofstream(file, std::ios::binary) << text;
  SurfacePtr s{start_sh(engine_,
                        "stty raw -echo; for i in 1 2 3 4 5 6; do cat " + file + "; done; printf '\\r\\nthe end\\r\\n'; sleep 30",
                        60, 12)};
  ASSERT_NE(s.get(), nullptr);
  int saves = 0;
  const auto done = [&] { return dump(s.get()).find("the end") != std::string::npos && saves > 0; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string last;
  for (bool ended = false; !ended && std::chrono::steady_clock::now() < deadline;) {
    // Counted before the save: output that ends during it is saved again.
    ended = done();
    kel_surface_resize(s.get(), uint16_t(saves % 2 ? 41 : 60), 12, 480, 192);
    kel_surface_resize(s.get(), 60, 12, 480, 192);
    last = take(orvanel_surface_serialize(s.get()));
    ASSERT_TRUE(utf8::validate(last).valid);
    ++saves;
  }
  ASSERT_TRUE(done());
  EXPECT_EQ(last, take(orvanel_surface_serialize(s.get())));
  SurfacePtr restored{start_sh(engine_, "exec sleep 30", 60, 12)};
  ASSERT_NE(restored.get(), nullptr);
  inject(restored.get(), last);
  EXPECT_EQ(take(orvanel_surface_serialize(restored.get())), last);
  ::unlink(file.c_str());
}

TEST_F(Runtime, ClipboardWritesReachTheirClipboardUpToTheCap) {
  SurfacePtr s{start_sh(engine_, "sleep 30")};
  ASSERT_NE(s.get(), nullptr);
  const std::string at_cap(osc::kMaxClipboardBytes, 'a');
  const std::string over_cap(osc::kMaxClipboardBytes + 1, 'b');
  const struct {
    std::string letter;
    std::string text;
    std::optional<uint8_t> clipboard;  // none: no callback
  } cases[] = {
      {"c", "to the clipboard", 0},
      {"", "empty letter: the clipboard", 0},
      {"p", "to the primary selection", 1},
      {"s", "also the selection", 1},
      {"x", "no such clipboard", std::nullopt},
      {"c", at_cap, 0},
      {"c", over_cap, std::nullopt},
      {"p", over_cap, std::nullopt},
  };
  log::LogCapture capture(log::Level::warn);
  for (const auto& c : cases) {
    {
      std::lock_guard l(rec_.mutex);
      rec_.clips.clear();
    }
    inject(s.get(), "\x1b]52;" + c.letter + ";" + base64::encode(c.text) + "\x07");
    std::lock_guard l(rec_.mutex);
    const std::string label = c.letter + " " + std::to_string(c.text.size());
    if (!c.clipboard) {
      EXPECT_TRUE(rec_.clips.empty()) << label;
      continue;
    }
    ASSERT_EQ(rec_.clips.size(), 1u) << label;
    EXPECT_EQ(rec_.clips[0].clipboard, *c.clipboard) << label;
    EXPECT_EQ(rec_.clips[0].text, c.text) << label;
  }
  // Dropped with a warning (throttled: the second may fall a second later, or be counted).
  EXPECT_GE(capture.count("dropped: it decodes to more than 8388608 bytes", log::Level::warn), 1u);
}

}  // namespace
}  // namespace kel::test
