// The parts of the pty layer that are plain logic: settings, terminfo search, user record,
// command line and environment.
#include "pty_test_util.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include <fstream>

using namespace kel::ptyforge;
using pty_test::TempDir;
using ::testing::ElementsAre;

// The flag words are compared whole, so an extra or missing bit fails the test; only the control
// flags are masked first.
TEST(Termp, FlagsControlCharactersAndSpeed) {
  termios t = create_termp(true);
  EXPECT_EQ(t.c_iflag, tcflag_t(BRKINT | ICRNL | IXON | IXANY | IMAXBEL | IUTF8));
  // The argument decides one thing here: with false the input flags are the same set without
  // IUTF8.
  EXPECT_EQ(create_termp(false).c_iflag, tcflag_t(BRKINT | ICRNL | IXON | IXANY | IMAXBEL));
  EXPECT_EQ(t.c_oflag, tcflag_t(OPOST | ONLCR));
  // On Linux the baud rate is stored in the CBAUD bits of c_cflag, so they are masked out here and
  // the speed is checked through the cfget calls below.
  EXPECT_EQ(t.c_cflag & ~CBAUD, tcflag_t(CS8 | CREAD | HUPCL));
  EXPECT_EQ(t.c_lflag, tcflag_t(ECHOKE | ECHOE | ECHOK | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN));
  EXPECT_EQ(cfgetispeed(&t), speed_t(B230400));
  EXPECT_EQ(cfgetospeed(&t), speed_t(B230400));
  // The positions of V* constants in c_cc differ between platforms, so each value is paired with
  // its constant instead of comparing the array in order.
  struct Row {
    int index;
    cc_t value;
  } rows[] = {{VEOF, 0x04},   {VEOL, _POSIX_VDISABLE}, {VEOL2, _POSIX_VDISABLE}, {VERASE, 0x7F}, {VWERASE, 0x17},
              {VKILL, 0x15},  {VREPRINT, 0x12},        {VINTR, 0x03},            {VQUIT, 0x1C},  {VSUSP, 0x1A},
              {VSTART, 0x11}, {VSTOP, 0x13},           {VLNEXT, 0x16},           {VDISCARD, 0x0F}, {VMIN, 1},
              {VTIME, 0}};
  for (const Row& r : rows) EXPECT_EQ(t.c_cc[r.index], r.value) << "c_cc index " << r.index;
}

// ----- terminfo

namespace {

// Compiles an entry called `name` with tic into `dir` and returns the file it wrote.
std::filesystem::path compile_entry(const std::filesystem::path& dir, const std::string& name) {
  // Callers pass nested paths such as home/.terminfo that do not exist yet; without this the
  // source file below could not be opened.
  std::filesystem::create_directories(dir);
  auto src = dir / (name + ".src");
  // In terminfo source the header line starts in the first column and capability lines are
  // indented, hence the tab after the newline.
  std::ofstream(src) << name << "|fixture entry for lookup tests,\n\tam, cols#80, lines#24,\n";
  // The single quotes keep a path with spaces as one argument, and -o makes tic write under the
  // fixture directory instead of the user's or the system's database.
  std::string cmd = "tic -o '" + dir.string() + "' '" + src.string() + "' 2>&1";
  // A fatal ASSERT needs a void function, so a failure is only recorded here and the function
  // still runs on to its return.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::filesystem::remove(src);
  // tic chooses the subdirectory, a letter or a hexadecimal name depending on the platform, so the
  // file is searched for rather than its path assumed.
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename() == name) return e.path();
  }
  ADD_FAILURE() << "tic wrote no " << name;
  return {};
}

}  // namespace

TEST(Terminfo, CandidatesInSearchOrder) {
  // The fields are TERMINFO, TERMINFO_DIRS, PREFIX and HOME. The empty element in "/a::/b" yields
  // paths relative to the current directory, "x/xterm-kel" and "78/xterm-kel", where 0x78 is the
  // byte 'x'. No /home/u path is expected, because TERMINFO is set.
  TerminfoEnv env{"/ti", "/a::/b", "/pre", "/home/u"};
  EXPECT_THAT(terminfo_candidates("xterm-kel", env),
              ElementsAre("/ti/x/xterm-kel", "/ti/78/xterm-kel", "/a/x/xterm-kel", "/a/78/xterm-kel", "x/xterm-kel",
                          "78/xterm-kel", "/b/x/xterm-kel", "/b/78/xterm-kel", "/pre/etc/terminfo/x/xterm-kel",
                          "/pre/etc/terminfo/78/xterm-kel", "/pre/lib/terminfo/x/xterm-kel",
                          "/pre/lib/terminfo/78/xterm-kel", "/pre/share/terminfo/x/xterm-kel",
                          "/pre/share/terminfo/78/xterm-kel", "/etc/terminfo/x/xterm-kel", "/etc/terminfo/78/xterm-kel",
                          "/lib/terminfo/x/xterm-kel", "/lib/terminfo/78/xterm-kel", "/usr/share/terminfo/x/xterm-kel",
                          "/usr/share/terminfo/78/xterm-kel", "/boot/system/data/terminfo/x/xterm-kel",
                          "/boot/system/data/terminfo/78/xterm-kel"));
  // Without TERMINFO the home directory's .terminfo comes first.
  auto home_first = terminfo_candidates("kel", TerminfoEnv{std::nullopt, std::nullopt, std::nullopt, "/home/u"});
  // The first byte 'k' is 0x6B, so the letter directory is k and the hexadecimal one, in
  // lowercase, is 6b.
  EXPECT_EQ(home_first.at(0), "/home/u/.terminfo/k/kel");
  EXPECT_EQ(home_first.at(1), "/home/u/.terminfo/6b/kel");
  // A first character of several bytes: the name directly in the directory, then under 0.
  auto wide = terminfo_candidates("\xC3\xA9term", TerminfoEnv{"/ti", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(wide.at(0), "/ti/\xC3\xA9term");
  EXPECT_EQ(wide.at(1), "/ti/0/\xC3\xA9term");
}

TEST(Terminfo, LookupOfCompiledFixtures) {
  TempDir tmp;
  const auto root = tmp.path;
  // Letter directory under TERMINFO_DIRS.
  compile_entry(root / "dirs", "kelfix-letter");
  // Hexadecimal directory: move what tic wrote under the letter into the byte's hex name.
  auto hex_file = compile_entry(root / "hex", "kelfix-hex");
  // The rename does not create its target directory. After the move the entry can be found only
  // through the hexadecimal candidate, since both fixture names start with 'k' but live under
  // different roots.
  std::filesystem::create_directories(root / "hex" / "6b");
  std::filesystem::rename(hex_file, root / "hex" / "6b" / "kelfix-hex");
  // Only in the home directory's .terminfo.
  compile_entry(root / "home" / ".terminfo", "kelfix-home");
  // Under PREFIX/share/terminfo.
  compile_entry(root / "prefix" / "share" / "terminfo", "kelfix-prefix");
  std::filesystem::create_directories(root / "empty");

  // The hex root comes second, so finding kelfix-hex also shows that a miss in the first listed
  // directory does not end the search.
  const std::string dirs = (root / "dirs").string() + ":" + (root / "hex").string();
  struct Row {
    const char* name;
    std::optional<std::string> terminfo;
    bool found;
  } rows[] = {
      {"kelfix-letter", std::nullopt, true},
      {"kelfix-hex", std::nullopt, true},
      {"kelfix-home", std::nullopt, true},
      {"kelfix-prefix", std::nullopt, true},
      // A TERMINFO directory without the entry skips the home directory's .terminfo ...
      {"kelfix-home", (root / "empty").string(), false},
      // ... and the search continues with TERMINFO_DIRS.
      {"kelfix-letter", (root / "empty").string(), true},
      {"kelfix-missing", std::nullopt, false},
  };
  for (const Row& r : rows) {
    // The three lower-priority locations stay the same for all rows; only TERMINFO varies, so a
    // changed result comes from that field alone.
    TerminfoEnv env{r.terminfo, dirs, (root / "prefix").string(), (root / "home").string()};
    EXPECT_EQ(terminfo_exists(r.name, env), r.found) << r.name << " TERMINFO=" << r.terminfo.value_or("(unset)");
  }
}

TEST(Terminfo, TermChoiceFallsBackInOrder) {
  TerminfoEnv bare{std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // An entry installed in a system directory would be found even with these variables unset, and
  // the fallback expected below would then never be reached.
  if (terminfo_exists("xterm-kel", bare) || terminfo_exists("kel", bare)) GTEST_SKIP() << "system has the entries";
  TempDir tmp;
  // The steps share one directory and add entries from the less to the more preferred name. It
  // starts empty, which gives xterm-256color; then kel wins, and finally xterm-kel wins although
  // kel is still there.
  EXPECT_EQ(choose_term(TerminfoEnv{tmp.path.string(), std::nullopt, std::nullopt, std::nullopt}), "xterm-256color");
  compile_entry(tmp.path, "kel");
  EXPECT_EQ(choose_term(TerminfoEnv{tmp.path.string(), std::nullopt, std::nullopt, std::nullopt}), "kel");
  compile_entry(tmp.path, "xterm-kel");
  auto pairs = terminal_env_pairs(TerminfoEnv{tmp.path.string(), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(pairs, (EnvPairs{{"TERM", "xterm-kel"}, {"COLORTERM", "truecolor"}}));
}

// ----- user record, command line, environment

TEST(PasswordEntry, SmallBufferIsGrownOnErange) {
  auto full = password_entry(::getuid());
  ASSERT_TRUE(full.ok()) << full.error().to_string();
  // Regression: a buffer too small made the lookup fail instead of retrying larger.
  auto tiny = password_entry(::getuid(), 1);
  ASSERT_TRUE(tiny.ok()) << tiny.error().to_string();
  // The lookup with the default size serves as the reference, so the test does not depend on which
  // account runs it.
  EXPECT_EQ(tiny.value().name, full.value().name);
  EXPECT_EQ(tiny.value().home, full.value().home);
  // Regression: a missing entry reported as an error, not read through a null result.
  auto none = password_entry(static_cast<uid_t>(0x7ffffff0));
  // This relies on the uid having no account on the machine. The check is fatal because error()
  // below is meaningful only for a failed result.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, "pw not found");
}

TEST(UserRecord, EnvironmentFirstThenPasswordEntry) {
  const IoResult<PasswdEntry> entry = PasswdEntry{"alice", "/home/alice", "/bin/zsh"};
  const IoResult<PasswdEntry> missing = IoError::other("pw not found");
  struct Row {
    std::map<std::string, std::string> env;
    // A pointer lets the rows share the two results above, which must outlive the table.
    const IoResult<PasswdEntry>* entry;
    UserRecord expected;
  } rows[] = {
      {{}, &entry, {"alice", "/home/alice", "/bin/zsh"}},
      {{{"USER", "bob"}, {"HOME", "/h"}, {"SHELL", "/bin/fish"}}, &entry, {"bob", "/h", "/bin/fish"}},
      // A value that is not UTF-8 falls back to the entry.
      {{{"USER", "b\xFFob"}}, &entry, {"alice", "/home/alice", "/bin/zsh"}},
      {{}, &missing, {"", "", ""}},
      {{{"HOME", "/h"}}, &missing, {"", "/h", ""}},
  };
  for (const Row& r : rows) {
    // An unset name gives nullopt rather than an empty string, so the code under test can tell the
    // two apart.
    auto getenv = [&](const char* n) -> std::optional<std::string> {
      auto it = r.env.find(n);
      return it == r.env.end() ? std::nullopt : std::optional(it->second);
    };
    // Each field is resolved on its own: with only HOME set and no entry, home is "/h" while user
    // and shell stay empty.
    UserRecord got = user_record(getenv, *r.entry);
    EXPECT_EQ(got.user, r.expected.user);
    EXPECT_EQ(got.home, r.expected.home);
    EXPECT_EQ(got.shell, r.expected.shell);
  }
}

TEST(BuildCommand, LoginShellOrProgram) {
  const UserRecord user{"alice", "/home/alice", "/usr/bin/zsh"};
  struct Row {
    std::optional<std::string> program;
    std::vector<std::string> args;
    std::optional<std::string> dir;
    UserRecord user;
    // The path names the file to run, while argv[0] is what the program sees. For a login shell
    // they differ: /usr/bin/zsh runs as "-zsh", the leading dash being the convention that tells a
    // shell to act as a login shell.
    std::string path;
    std::vector<std::string> argv;
    std::optional<std::string> working_dir;
  } rows[] = {
      {std::nullopt, {}, std::nullopt, user, "/usr/bin/zsh", {"-zsh"}, "/home/alice"},
      // Extra arguments become the shell's own arguments.
      {std::nullopt, {"-c", "echo hi"}, "/tmp", user, "/usr/bin/zsh", {"-zsh", "-c", "echo hi"}, "/tmp"},
      // No shell known anywhere: still a shell.
      {std::nullopt, {}, std::nullopt, UserRecord{}, "/bin/sh", {"-sh"}, std::nullopt},
      {"vim", {"a.txt"}, std::nullopt, user, "vim", {"vim", "a.txt"}, std::nullopt},
      {"/bin/echo", {}, "/srv", user, "/bin/echo", {"/bin/echo"}, "/srv"},
  };
  for (const Row& r : rows) {
    Command c = build_command(r.program, r.args, r.dir, r.user);
    EXPECT_EQ(c.path, r.path);
    EXPECT_EQ(c.argv, r.argv);
    // The home directory is the default only for the shell; a named program without a directory
    // gets none. An empty home also gives nullopt, not an empty path.
    EXPECT_EQ(c.working_dir, r.working_dir);
  }
}

TEST(BuildEnvironment, ParentThenUserThenExtraPairsInOrder) {
  // The list ends with a null pointer, as environ does.
  const char* parent[] = {"PATH=/bin", "USER=old", "LANG=C.UTF-8", "X=1", nullptr};
  auto env = build_environment(const_cast<char* const*>(parent), UserRecord{"alice", "/home/alice", "/bin/zsh"},
                               {{"TERM", "xterm-kel"}, {"COLORTERM", "truecolor"}, {"X", "2"},
                                {"ORVANEL_PANE_ID", "p1"}, {"X", "3"}, {"BAD=NAME", "v"}, {"", "v"}});
  // A replaced variable keeps its place: USER stays second, and X goes from 1 to 2 to 3 in the
  // fourth slot. New names are appended, HOME before the extra pairs. The pairs with an empty name
  // or with '=' in the name are dropped, since NAME=value could not represent them.
  EXPECT_THAT(env, ElementsAre("PATH=/bin", "USER=alice", "LANG=C.UTF-8", "X=3", "HOME=/home/alice",
                               "TERM=xterm-kel", "COLORTERM=truecolor", "ORVANEL_PANE_ID=p1"));
}

TEST(BuildEnvironment, TheAppsOwnSizeIsNotPassedOn) {
  const char* parent[] = {"LINES=50", "PATH=/bin", "COLUMNS=132", "LINESX=1", "XCOLUMNS=2", nullptr};
  auto env = build_environment(const_cast<char* const*>(parent), UserRecord{"alice", "/home/alice", "/bin/zsh"}, {});
  // Names are matched whole, so LINESX and XCOLUMNS survive although they contain the dropped
  // names.
  EXPECT_THAT(env, ElementsAre("PATH=/bin", "LINESX=1", "XCOLUMNS=2", "USER=alice", "HOME=/home/alice"));
}

TEST(ForegroundPathError, DisplayTexts) {
  // The outer parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the comma inside the braces. The number in the text is the errno value, 2 for
  // ENOENT.
  EXPECT_EQ((ForegroundPathError{ForegroundPathError::Kind::io, ENOENT}.to_string()),
            "Error getting current working directory: No such file or directory (os error 2)");
  // For the kinds other than io the text is fixed and the code, 0 here, does not appear in it.
  EXPECT_EQ((ForegroundPathError{ForegroundPathError::Kind::into_string, 0}.to_string()),
            "Error when parsing current working directory: C string contained non-utf8 bytes");
  EXPECT_EQ((ForegroundPathError{ForegroundPathError::Kind::invalid_size, 0}.to_string()),
            "Invalid proc_pidinfo return size");
}
