/*
 * Opens a pseudo-terminal, starts a program or login shell on its slave side and serves the master
 * to a poll loop; it also tells from /proc what runs in the foreground. create_pty_with_spawn
 * prepares environment, shell and argument arrays first, because the child shares this process's
 * memory until it execs; a close-on-exec pipe then reports whether the exec worked. The resulting
 * Pty pairs the master with a pidfd, so output and exit reach one poll. register_ must come before
 * reregister, and end of file in read takes the master out of the poll. set_private_env and
 * raise_open_file_limit leave process-wide state that later spawns use.
 */
#include "pty/pty.hpp"

#include "support/log.hpp"
#include "support/utf8.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature; KEL_ASAN joins
// the two for start_child.
#define KEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_ASAN 1
#endif
#endif
#ifdef KEL_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kel::ptyforge {

using namespace std::chrono_literals;
using tidewell::Ready;
using tidewell::RegisterOpts;
using tidewell::Token;

namespace {

// getpwuid_r is retried with a doubled buffer on ERANGE up to this size; entries larger than
// that are treated as unavailable.
constexpr std::size_t kMaxPasswdBuffer = 1 << 20;
// With the 5 ms sleep between attempts, a failing open_pty delays the caller by about 15 ms before
// the error is returned.
constexpr int kOpenptyAttempts = 4;

bool valid_utf8(std::string_view s) { return utf8::validate(s).valid; }

// Unset gives nullopt, while set but empty gives an empty string; the terminfo search and
// user_record treat the two differently.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// An existing trailing slash is not doubled: "/a" and "/a/" joined with "b" both give "/a/b". An
// empty directory gives the bare name, not "/b".
std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> read_link(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink cuts a long target short without an error, so a result that fills the buffer may be
  // incomplete and is refused.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// A process group's id is the process id of its leader, so the result can be looked up in /proc;
// for a pipeline it stands for the leader alone. When the terminal has no foreground group, or the
// call fails, the pane's own child stands in.
pid_t foreground_pid(int master_fd, pid_t child) {
  pid_t pgrp = ::tcgetpgrp(master_fd);
  return pgrp > 0 ? pgrp : child;
}

// Puts a backslash before quotes and backslashes, so a"b is logged as "a\"b" and the end of each
// argument stays visible.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Terminal settings

termios create_termp(bool utf8) {
  termios t{};
  t.c_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL | (utf8 ? IUTF8 : 0);
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ECHOKE | ECHOE | ECHOK | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
  // Unnamed entries stay disabled (_POSIX_VDISABLE is 0 here).
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VEOL] = _POSIX_VDISABLE;
  t.c_cc[VEOL2] = _POSIX_VDISABLE;
  t.c_cc[VERASE] = 0x7F;
  t.c_cc[VWERASE] = 0x17;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VREPRINT] = 0x12;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1C;
  t.c_cc[VSUSP] = 0x1A;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VLNEXT] = 0x16;
  t.c_cc[VDISCARD] = 0x0F;
  // Takes effect once a program leaves canonical mode: a read then blocks, with no timeout, until
  // at least one byte is there.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // A pseudo-terminal has no real line speed, so a refusal is logged and the other settings are
  // still used.
  if (::cfsetspeed(&t, B230400) != 0) {
    log::warn("cfsetspeed(B230400) failed; pty output queue stays at the minimum");
  }
  return t;
}

// Gives an empty string on failure; open_pty and input_modes test for that before they use the
// name as a path.
std::string tty_ptsname(int master_fd) {
  char buf[128];
  if (::ptsname_r(master_fd, buf, sizeof buf) != 0) return {};
  return buf;
}

namespace {

// openpty, with both descriptors close-on-exec from the moment they exist so that no child
// spawned meanwhile by another thread inherits them.
IoStatus open_pty(int* master_out, int* slave_out, const termios& t, const winsize& ws) {
  // O_NOCTTY keeps this process from gaining the terminal as its own controlling terminal; the
  // child claims it later with TIOCSCTTY.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return IoError::last_os_error();
  auto fail = [&](int slave) {
    // Saved before the closes, which may overwrite errno and so hide the real cause.
    int e = errno;
    if (slave >= 0) ::close(slave);
    ::close(master);
    return IoError::from_errno(e);
  };
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return fail(-1);
  // Opens the slave straight from the master, without a path, so it does not depend on how
  // /dev/pts is mounted. Kernels without this request fail here and the open by name below takes
  // over.
  int slave = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    std::string name = tty_ptsname(master);
    if (name.empty()) return fail(-1);
    slave = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return fail(-1);
  }
  // Settings and size are in place before the child exists, so its first look at the terminal
  // finds them. The output parameters are written after the last step that can fail, so on an
  // error the caller's descriptors keep their old values.
  if (::tcsetattr(slave, TCSANOW, &t) != 0) return fail(slave);
  if (::ioctl(slave, TIOCSWINSZ, &ws) != 0) return fail(slave);
  *master_out = master;
  *slave_out = slave;
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// terminfo

TerminfoEnv TerminfoEnv::from_process() {
  TerminfoEnv env{env_value("TERMINFO"), env_value("TERMINFO_DIRS"), env_value("PREFIX"), env_value("HOME")};
  // An unset HOME is taken from the password entry; a HOME that is set, even to an empty string,
  // is kept.
  if (!env.home) {
    if (auto pw = password_entry(::getuid()); pw.ok() && !pw.value().home.empty()) env.home = pw.value().home;
  }
  return env;
}

// Lists the places where a compiled entry may lie, in search order, two for each directory: under
// the name's first character and under that character's hex code. For "xterm-kel" in /etc/terminfo
// these are /etc/terminfo/x/xterm-kel and /etc/terminfo/78/xterm-kel.
std::vector<std::string> terminfo_candidates(std::string_view name, const TerminfoEnv& env) {
  std::string first;
  std::string hex = "0";
  // An empty name or one that starts with a non-ASCII byte has no character directory; it is
  // looked for directly in the directory and under "0".
  if (!name.empty() && static_cast<unsigned char>(name[0]) < 0x80) {
    first = std::string(1, name[0]);
    hex = fmt::format("{:x}", static_cast<unsigned char>(name[0]));
  }
  std::vector<std::string> dirs;
  // TERMINFO replaces the home directory's .terminfo instead of being searched before it.
  if (env.terminfo) dirs.push_back(*env.terminfo);
  else if (env.home) dirs.push_back(join(*env.home, ".terminfo"));
  if (env.terminfo_dirs) {
    std::string_view rest = *env.terminfo_dirs;
    for (;;) {
      auto colon = rest.find(':');
      // Without a further colon, colon is npos and substr takes the whole rest, so the last piece
      // is added before the loop ends.
      dirs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (env.prefix) {
    for (const char* sub : {"etc/terminfo", "lib/terminfo", "share/terminfo"}) dirs.push_back(join(*env.prefix, sub));
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
    dirs.emplace_back(d);
  }
  std::vector<std::string> out;
  for (const std::string& d : dirs) {
    out.push_back(first.empty() ? join(d, name) : join(join(d, first), name));
    out.push_back(join(join(d, hex), name));
  }
  return out;
}

bool terminfo_exists(std::string_view name, const TerminfoEnv& env) {
  for (const std::string& path : terminfo_candidates(name, env)) {
    if (path_exists(path)) return true;
  }
  return false;
}

bool terminfo_exists(std::string_view name) { return terminfo_exists(name, TerminfoEnv::from_process()); }

// The entry found decides what TERM promises: naming one that is not installed would leave
// programs without a description of the terminal. So xterm-kel comes first, then kel, and the
// widely installed xterm-256color when neither is there.
std::string choose_term(const TerminfoEnv& env) {
  const bool long_name = terminfo_exists("xterm-kel", env);
  const bool short_name = terminfo_exists("kel", env);
  if (long_name) return "xterm-kel";
  if (short_name) return "kel";
  return "xterm-256color";
}

// COLORTERM announces 24-bit colour separately, since the TERM fallback describes a 256-colour
// terminal.
EnvPairs terminal_env_pairs(const TerminfoEnv& env) {
  return {{"TERM", choose_term(env)}, {"COLORTERM", "truecolor"}};
}

// ---------------------------------------------------------------------------------------------
// Foreground process

std::string foreground_process_name(int master_fd, pid_t child) {
  const pid_t pid = foreground_pid(master_fd, child);
  std::string path;
  if (auto exe = read_link(fmt::format("/proc/{}/exe", pid))) {
    path = std::move(*exe);
    // The kernel marks a replaced executable; the name is still the program's.
    constexpr std::string_view kDeleted = " (deleted)";
    // The length test keeps a path that consists of nothing but the mark from becoming empty.
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  } else {
    // Another user's process hides its executable link; its command name is still readable.
    std::FILE* f = std::fopen(fmt::format("/proc/{}/comm", pid).c_str(), "re");
    if (f == nullptr) return {};
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f) != nullptr) path = buf;
    std::fclose(f);
    if (!path.empty() && path.back() == '\n') path.pop_back();
  }
  // An empty result means the name is unknown; bytes that are not UTF-8 are treated that way too
  // and are not passed on in part.
  if (!valid_utf8(path)) return {};
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

namespace {

std::string base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_interpreter(std::string_view name) {
  for (std::string_view known : {"node", "nodejs", "bun", "deno", "python", "python3", "ruby", "perl"}) {
    if (name == known) return true;
  }
  // python3.11 and the like
  return name.starts_with("python3.");
}

// Removes at most one extension, and not when it is the whole name: "cli.js" becomes "cli", while
// ".js" stays.
std::string without_script_extension(std::string name) {
  for (std::string_view ext : {".js", ".mjs", ".cjs", ".ts", ".py", ".rb", ".pl"}) {
    if (name.size() > ext.size() && name.ends_with(ext)) return name.substr(0, name.size() - ext.size());
  }
  return name;
}

}  // namespace

// Gives the names a program may be known by, the executable's first. For {"/usr/bin/node",
// "--flag", "/opt/tool/cli.js", "x"} the result is {"node", "cli"}: an interpreter's name says
// little about what runs, so the script's is added. A program that is no interpreter gives its own
// name alone.
std::vector<std::string> program_names_from_argv(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  if (argv.empty()) return out;
  const std::string first = base_name(argv[0]);
  if (!first.empty()) out.push_back(first);
  if (!is_interpreter(first)) return out;
  // The first argument that is no option names the script (`node --flag script.js args`).
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].empty() || argv[i][0] == '-') continue;
    const std::string script = without_script_extension(base_name(argv[i]));
    // The loop ends at the first non-option argument even when it adds no name; what follows
    // belongs to the script.
    if (!script.empty() && script != first) out.push_back(script);
    break;
  }
  return out;
}

namespace {

// /proc/PID/syscall: the number of the call the process is blocked in and its arguments in hex,
// "running", or -1 between calls.
std::optional<bool> waits_in_read_of(pid_t pid, dev_t terminal) {
  // nullopt means that it cannot be told, for instance because /proc denies access; false means
  // that the process is known not to be waiting in a read of this terminal.
  std::FILE* f = std::fopen(fmt::format("/proc/{}/syscall", pid).c_str(), "re");
  if (f == nullptr) return std::nullopt;
  char buf[256] = {};
  const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  if (!got) return std::nullopt;
  long number = -1;
  unsigned long fd = 0;
  // "running" yields no number at all, and -1 differs from SYS_read, so both give false. The first
  // argument of read is its descriptor, printed in hex, which is why fd is scanned with %lx.
  if (std::sscanf(buf, "%ld %lx", &number, &fd) != 2 || number != SYS_read) return false;
  struct stat st {};
  // The descriptor may be a pipe: a prompt's command substitution is read that way.
  if (::stat(fmt::format("/proc/{}/fd/{}", pid, fd).c_str(), &st) != 0) {
    if (errno == EACCES || errno == EPERM) return std::nullopt;
    return false;  // closed since
  }
  // Compares device numbers instead of paths: stat follows the /proc link to what is really open,
  // whichever descriptor number the process uses for it.
  return S_ISCHR(st.st_mode) && st.st_rdev == terminal;
}

}  // namespace

// Fails only when the terminal settings cannot be read. The rest is filled in as far as it can be
// learnt: unread stays 0 when the query fails, and reading stays nullopt when the slave or the
// process cannot be examined.
std::optional<InputModes> input_modes(int master_fd, pid_t child) {
  termios t{};
  if (::tcgetattr(master_fd, &t) != 0) return std::nullopt;
  InputModes modes{(t.c_lflag & ICANON) != 0, (t.c_lflag & ECHO) != 0, std::nullopt, 0};
  // Only the slave side counts what waits to be read; it is opened for as long as that takes.
  if (const int slave = ::ioctl(master_fd, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC); slave >= 0) {
    int unread = 0;
    if (::ioctl(slave, FIONREAD, &unread) == 0 && unread > 0) modes.unread = size_t(unread);
    ::close(slave);
  }
  struct stat slave {};
  if (const std::string name = tty_ptsname(master_fd); !name.empty() && ::stat(name.c_str(), &slave) == 0) {
    modes.reading = waits_in_read_of(foreground_pid(master_fd, child), slave.st_rdev);
  }
  return modes;
}

// Names from the executable link come first, then those from the command line, without duplicates.
// A script run as "node cli.js" gives "node" from the link and {"node", "cli"} from the arguments,
// which together make {"node", "cli"}.
std::vector<std::string> foreground_program_names(int master_fd, pid_t child) {
  std::vector<std::string> out;
  if (std::string exe = foreground_process_name(master_fd, child); !exe.empty()) out.push_back(std::move(exe));
  const pid_t pid = foreground_pid(master_fd, child);
  std::FILE* f = std::fopen(fmt::format("/proc/{}/cmdline", pid).c_str(), "re");
  if (f == nullptr) return out;
  std::string raw;
  char buf[4096];
  size_t n = 0;
  while (raw.size() < 64 * 1024 && (n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
  std::fclose(f);
  std::vector<std::string> argv;
  // The kernel ends each argument with a NUL: "a\0b\0" gives "a" and "b" and no empty third,
  // because start then equals the size. Text without a final NUL, as when the size limit cut it,
  // is kept as the last argument.
  for (size_t start = 0; start < raw.size();) {
    const size_t end = raw.find('\0', start);
    argv.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (std::string& name : program_names_from_argv(argv)) {
    if (valid_utf8(name) && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

std::string ForegroundPathError::to_string() const {
  switch (kind) {
    case Kind::io:
      return "Error getting current working directory: " + IoError::from_errno(os_code).to_string();
    case Kind::into_string:
      return "Error when parsing current working directory: C string contained non-utf8 bytes";
    // Leaves the switch for the shared return at the end, which also gives the function a result
    // for a value outside the enum.
    case Kind::invalid_size:
      break;
  }
  return "Invalid proc_pidinfo return size";
}

std::variant<std::string, ForegroundPathError> foreground_process_path(int master_fd, pid_t child) {
  const pid_t pid = foreground_pid(master_fd, child);
  char buf[PATH_MAX];
  ssize_t n = ::readlink(fmt::format("/proc/{}/cwd", pid).c_str(), buf, sizeof buf);
  if (n < 0) return ForegroundPathError{ForegroundPathError::Kind::io, errno};
  // A full buffer may hold a truncated path, which could name a different directory, so it is
  // reported as too long.
  if (static_cast<std::size_t>(n) >= sizeof buf) return ForegroundPathError{ForegroundPathError::Kind::io, ENAMETOOLONG};
  std::string path(buf, static_cast<std::size_t>(n));
  // The kernel marks a directory removed under the process; its path is still where it was, and
  // the mark would follow it into saved sessions, titles and new panes' directories.
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat st {};
  // The mark is removed only when nothing exists under the full text, so a real directory whose
  // name ends in " (deleted)" keeps its name.
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted) && ::stat(path.c_str(), &st) != 0) {
    path.resize(path.size() - kDeleted.size());
  }
  if (!valid_utf8(path)) return ForegroundPathError{ForegroundPathError::Kind::into_string, 0};
  return path;
}

// ---------------------------------------------------------------------------------------------
// User, command line, environment

IoResult<PasswdEntry> password_entry(uid_t uid, std::size_t initial_buffer) {
  // A size of 0 would stay 0 when doubled and the loop below would never end, so it starts from 1.
  std::vector<char> buf(initial_buffer == 0 ? 1 : initial_buffer);
  for (;;) {
    passwd pw{};
    passwd* result = nullptr;
    int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result);
    // A start of 1024 goes to 2048, 4096 and so on up to 1048576; ERANGE at that size falls
    // through to the warning and the error.
    if (rc == ERANGE && buf.size() < kMaxPasswdBuffer) {
      buf.resize(std::min(buf.size() * 2, kMaxPasswdBuffer));
      continue;
    }
    if (rc == ERANGE) log::warn("password entry larger than {} bytes; treated as unavailable", kMaxPasswdBuffer);
    if (rc != 0) return IoError::other("getpwuid_r failed");
    // getpwuid_r reports an unknown user as success with a null result, so this needs its own
    // test.
    if (result == nullptr) return IoError::other("pw not found");
    // The fields of pw point into buf, which dies on return, so each is copied here. A null or
    // non-UTF-8 field becomes an empty string and the others remain usable.
    auto text = [](const char* s) {
      std::string v = s ? s : "";
      return valid_utf8(v) ? v : std::string();
    };
    return PasswdEntry{text(pw.pw_name), text(pw.pw_dir), text(pw.pw_shell)};
  }
}

// Each field is chosen on its own: the environment wins if its value is valid UTF-8, otherwise the
// password entry is used, otherwise the field is empty. A variable set to an empty string counts
// as an answer, so later steps must cope with an empty shell or home.
UserRecord user_record(const Getenv& getenv, const IoResult<PasswdEntry>& entry) {
  auto pick = [&](const char* name, std::string PasswdEntry::*field) -> std::string {
    if (auto v = getenv(name); v && valid_utf8(*v)) return *v;
    return entry.ok() ? entry.value().*field : std::string();
  };
  return {pick("USER", &PasswdEntry::name), pick("HOME", &PasswdEntry::home), pick("SHELL", &PasswdEntry::shell)};
}

Command build_command(const std::optional<std::string>& program, const std::vector<std::string>& args,
                      const std::optional<std::string>& working_dir, const UserRecord& user) {
  Command cmd;
  if (program) {
    cmd.path = *program;
    cmd.argv.push_back(*program);
    cmd.working_dir = working_dir;
  } else {
    // No login(1) here (it wants root): the shell itself, told by its "-" name to act as a
    // login shell, started where login would start it.
    cmd.path = user.shell.empty() ? "/bin/sh" : user.shell;
    // "/usr/bin/zsh" runs under the name "-zsh"; the path to execute keeps its directories.
    const auto slash = cmd.path.rfind('/');
    cmd.argv.push_back("-" + (slash == std::string::npos ? cmd.path : cmd.path.substr(slash + 1)));
    // The home directory is a default here, not a request: create_pty_with_spawn does not let the
    // start fail when it cannot be entered.
    cmd.working_dir = working_dir ? working_dir : (user.home.empty() ? std::nullopt : std::optional(user.home));
  }
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  return cmd;
}

namespace {
// A function-local static exists from its first use, so set_private_env may be called early
// without depending on the order of static initialisation.
std::vector<std::string>& private_names() {
  static std::vector<std::string> names;
  return names;
}
}  // namespace

// Sets a variable for this process that build_environment keeps from the children. One that was
// already set is neither changed nor hidden, since it came from outside and the children should
// still see it.
void set_private_env(const char* name, const std::string& value) {
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value.c_str(), 0) == 0) private_names().emplace_back(name);
}

namespace {
// The soft descriptor limit the process had before it raised its own, for its children.
rlimit g_child_files{};
// Tells a recorded limit from the zeroed g_child_files; without it child_main would set the
// child's descriptor limit to zero.
bool g_child_files_set = false;
}  // namespace

// Raises the soft limit to the hard one. Failure changes nothing, and the children then inherit
// the limit as it is.
void raise_open_file_limit() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur >= now.rlim_max) return;
  const rlimit raised{now.rlim_max, now.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
  // The first recorded value is kept: on a later call the current limit may already be a raised
  // one, which is not what the children should get.
  if (!g_child_files_set) g_child_files = now;
  g_child_files_set = true;
}

// Builds the child's "NAME=value" list with one entry for each name. Later sources replace earlier
// ones in place: the parent's variables, then USER and HOME, then extra. A parent's TERM=linux
// followed by an extra TERM=kel leaves the single entry TERM=kel where the first one stood.
std::vector<std::string> build_environment(char* const* parent_env, const UserRecord& user, const EnvPairs& extra) {
  const std::vector<std::string>& hidden = private_names();
  std::vector<std::string> out;
  auto set = [&](std::string_view name, std::string_view value) {
    for (std::string& e : out) {
      // The '=' must directly follow the name, or "TERM" would also match "TERMINFO=/x".
      if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
        e = fmt::format("{}={}", name, value);
        return;
      }
    }
    out.push_back(fmt::format("{}={}", name, value));
  };
  for (char* const* e = parent_env; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Entries without a name or without '=' cannot be replaced by name and are dropped.
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string_view name = entry.substr(0, eq);
    // These describe the terminal this process was started from; programs that trust them over the
    // window size would draw the pane at the wrong size.
    if (name == "LINES" || name == "COLUMNS") continue;
    if (std::find(hidden.begin(), hidden.end(), name) != hidden.end()) continue;
    set(name, entry.substr(eq + 1));
  }
  set("USER", user.user);
  set("HOME", user.home);
  for (const auto& [name, value] : extra) {
    // A name containing '=' would be split at the wrong place by the child: "A=B" with value "c"
    // would read as A with value "B=c".
    if (name.empty() || name.find('=') != std::string::npos) continue;
    set(name, value);
  }
  return out;
}

namespace {

// The program path as execve needs it: names without a slash are looked up in the child's PATH.
std::string resolve_program(const std::string& program, const std::vector<std::string>& envp) {
  // A path with a slash is used as it stands, as shells do, and an empty one is left for execve to
  // refuse.
  if (program.empty() || program.find('/') != std::string::npos) return program;
  std::string path_var = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& e : envp) {
    if (e.starts_with("PATH=")) path_var = e.substr(5);
  }
  std::string_view rest = path_var;
  for (;;) {
    auto colon = rest.find(':');
    // An empty PATH element stands for the current directory, by long convention; join alone would
    // give the bare name.
    std::string candidate = join(rest.substr(0, colon).empty() ? "." : rest.substr(0, colon), program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // With no match the name goes back unchanged, so execve gives the result that the caller
  // reports.
  return program;
}

// The login shell to run: the user's, or when that names no program that can run (a SHELL left
// pointing at an uninstalled shell) the account's own, then /bin/sh. With a stand-in, `notice`
// says in the pane why; an empty pane would look like a hung terminal.
struct ShellChoice {
  std::string shell;
  std::string notice;
};

// If SHELL is /opt/fish and that is gone while the account's shell is /bin/bash, the choice is
// /bin/bash with a notice that carries the reason for the first failure. An empty notice means
// that the wanted shell stands.
ShellChoice choose_shell(const std::string& wanted, const IoResult<PasswdEntry>& entry,
                         const std::vector<std::string>& envp) {
  // Gives 0 when the shell can run, otherwise the errno value that explains why not.
  auto runs = [&](const std::string& shell) -> int {
    if (shell.empty()) return ENOENT;
    const std::string path = resolve_program(shell, envp);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    // access with X_OK also succeeds on a directory that may be entered, so the file type has to
    // be tested as well.
    if (!S_ISREG(st.st_mode)) return EACCES;
    return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
  };
  const std::string first = wanted.empty() ? "/bin/sh" : wanted;
  const int why = runs(first);
  if (why == 0) return {first, {}};
  for (const std::string& other : {entry.ok() ? entry.value().shell : std::string(), std::string("/bin/sh")}) {
    if (other.empty() || other == first || runs(other) != 0) continue;
    log::warn("the shell {} cannot be run ({}); {} runs instead", quoted(first), std::strerror(why), quoted(other));
    return {other, fmt::format("orvanel: the shell {} cannot be run ({}); {} runs instead.\r\n", first,
                               std::strerror(why), other)};
  }
  // No candidate runs, so the wanted shell is tried anyway and its exec error reaches the caller
  // as the spawn error.
  return {first, {}};
}

// Sends errno through the pipe, where create_pty_with_spawn reads it as the cause. It ends with
// _exit because exit would run the parent's exit handlers and flush its streams in the shared
// memory.
[[noreturn]] void child_fail(int report_fd) {
  int e = errno;
  ssize_t ignored = ::write(report_fd, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

// What the child needs, all made before it starts: it runs in this process's memory until it
// execs, so it only reads these and makes system calls.
struct ChildStart {
  // The descriptors and pointers below are borrowed from create_pty_with_spawn, which is held in
  // start_child until the child has exec'd or ended.
  int slave;
  int master;
  // Write end of the error pipe; its close-on-exec flag makes a successful exec visible to the
  // parent as end of file.
  int report;
  // Null leaves the child in the directory it inherits.
  const char* dir;
  // When false, a failing chdir is ignored and the child starts in the inherited directory.
  bool dir_required;
  const char* path;
  char* const* argv;
  char* const* envp;
  const std::string& notice;
};

// Runs in the child on start_child's stack. It may not allocate, take locks or use library code
// that keeps state, since all of it would act on the parent's memory. Failures up to the exec go
// through child_fail, so the parent learns the cause.
int child_main(void* arg) {
  const ChildStart& s = *static_cast<const ChildStart*>(arg);
  // TIOCSCTTY needs a session leader without a controlling terminal, so the new session comes
  // first. It also gives the child its own process group, which signals can be sent to without
  // reaching this process.
  if (::setsid() < 0) child_fail(s.report);
  if (::ioctl(s.slave, TIOCSCTTY, 0) < 0) child_fail(s.report);
  for (int target = 0; target < 3; ++target) {
    if (::dup2(s.slave, target) < 0) child_fail(s.report);
  }
  // A slave numbered 0 to 2 is itself one of the standard streams and must stay open.
  if (s.slave > 2) ::close(s.slave);
  ::close(s.master);
  // Nothing else of this process reaches the child, whatever flags other code forgot.
  if (s.report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(s.report - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(s.report + 1), ~0u, 0u);
  // The parent's handlers must not run here, in its memory, before the exec would drop them.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // The handler table is a copy, as clone gets no CLONE_SIGHAND, so nothing here changes the
  // parent's handlers. Numbers that sigaction refuses, such as those the C library reserves, are
  // skipped.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &now) != 0) continue;
    if (now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL) ::sigaction(sig, &dfl, nullptr);
  }
  // An ignored signal stays ignored across an exec, unlike a handled one; these are reset even
  // then, so that the program reacts normally to Ctrl-C, a hang-up or a closed pipe.
  for (int sig : {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
  // The mask also survives the exec, so it has to be emptied here, and only after the handlers are
  // gone: a pending signal is delivered at once when unblocked.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (s.dir != nullptr && ::chdir(s.dir) < 0 && s.dir_required) child_fail(s.report);
  // Programs that still use select() fail past 1024 descriptors.
  if (g_child_files_set) ::setrlimit(RLIMIT_NOFILE, &g_child_files);
  // Standard output is already the slave, so the text reaches the pane as ordinary output ahead of
  // anything the shell prints.
  if (!s.notice.empty()) {
    ssize_t ignored = ::write(STDOUT_FILENO, s.notice.data(), s.notice.size());
    (void)ignored;
  }
  ::execve(s.path, s.argv, s.envp);
  // execve returns only on failure, with errno set.
  child_fail(s.report);
}

// Starts the child sharing this process's memory, the calling thread held until the exec: a
// fork copied the page tables of the whole app, tens of milliseconds with a few panes' history
// during which every thread's page faults waited too. Signals stay blocked until the child has
// set its own.
pid_t start_child(ChildStart& start) {
  constexpr size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  // mmap has set errno, which the caller reads just as it does after a failed clone.
  if (stack == MAP_FAILED) return -1;
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  // The stack grows downwards, so clone gets its upper end. CLONE_VFORK holds this thread until
  // the child execs or exits, which keeps start and the stack valid and lets the stack be unmapped
  // afterwards. SIGCHLD as the exit signal lets an ordinary waitpid collect the child.
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  // Kept across the clean-up calls below, which may change errno, and put back for the caller.
  const int e = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
#ifdef KEL_ASAN
  // The child's frames poisoned the stack's shadow, ours too, and never returned to clear it:
  // the next mapping there would be reported as a stack overflow.
  ASAN_UNPOISON_MEMORY_REGION(stack, kStack);
#endif
  ::munmap(stack, kStack);
  errno = e;
  return pid;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Spawning

IoResult<std::unique_ptr<Pty>> create_pty_with_spawn(const std::optional<std::string>& program,
                                                    const std::vector<std::string>& args,
                                                    const std::optional<std::string>& working_dir,
                                                    const EnvPairs& extra_env, std::uint16_t columns,
                                                    std::uint16_t rows, std::uint16_t width_px,
                                                    std::uint16_t height_px) {
  const termios settings = create_termp(true);
  // winsize puts rows before columns, the reverse of this function's parameters.
  const winsize ws{rows, columns, width_px, height_px};
  int master = -1, slave = -1;
  for (int attempt = 1;; ++attempt) {
    auto st = open_pty(&master, &slave, settings, ws);
    if (st) break;
    if (attempt == kOpenptyAttempts) return IoError::other("openpty failed: " + st.error().to_string());
    std::this_thread::sleep_for(5ms);
  }
  auto master_fd = std::make_shared<MasterFd>(master);
  // Closes this process's slave on each way out. If it stayed open after the start, the master
  // would not report end of file when the child's side is gone.
  struct SlaveCloser {
    int fd;
    ~SlaveCloser() { ::close(fd); }
  } slave_closer{slave};

  // Looked up once and used for both the user record and the fallback shell.
  const IoResult<PasswdEntry> entry = password_entry(::getuid());
  UserRecord user = user_record([](const char* n) { return env_value(n); }, entry);
  std::vector<std::string> env = build_environment(environ, user, extra_env);
  std::string notice;
  if (!program) {
    ShellChoice choice = choose_shell(user.shell, entry, env);
    if (!choice.notice.empty()) {
      // Its programs start "$SHELL" too, as a pane's command does after it has run.
      user.shell = choice.shell;
      notice = std::move(choice.notice);
      // The entry may come from the parent or from extra_env; either way it is replaced, so the
      // child sees one SHELL that matches what runs.
      std::erase_if(env, [](const std::string& e) { return e.starts_with("SHELL="); });
      env.push_back("SHELL=" + user.shell);
    }
  }
  Command cmd = build_command(program, args, working_dir, user);
  std::vector<std::string> args_quoted;
  for (const auto& a : args) args_quoted.push_back(quoted(a));
  log::info("spawn {} [{}]", quoted(cmd.path), fmt::join(args_quoted, ", "));

  // Done before the start because the lookup allocates, which the child must not do.
  const std::string exec_path = resolve_program(cmd.path, env);
  // A directory the caller named must be entered or the spawn fails; the home directory
  // build_command falls back to may be missing without stopping the shell.
  const bool dir_required = program.has_value() || working_dir.has_value();
  auto spawn_error = [&](int code) {
    IoError e = IoError::from_errno(code);
    e.text = fmt::format("Failed to spawn command '{}': {}", cmd.path, IoError::from_errno(code).to_string());
    return e;
  };

  // The reader thread polls the master without blocking.
  int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0) return IoError::last_os_error();

  // The arrays point into cmd.argv and env, so neither may change until start_child has returned.
  // execve finds their ends by the closing null.
  std::vector<char*> argv_c, envp_c;
  for (auto& a : cmd.argv) argv_c.push_back(const_cast<char*>(a.c_str()));
  argv_c.push_back(nullptr);
  for (auto& e : env) envp_c.push_back(const_cast<char*>(e.c_str()));
  envp_c.push_back(nullptr);
  const char* dir = cmd.working_dir ? cmd.working_dir->c_str() : nullptr;

  // Nothing is written when the exec works: the close-on-exec write end vanishes with it and the
  // read below returns 0. A failure before or in the exec delivers one int.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return IoError::last_os_error();

  ChildStart start{slave, master, report[1], dir, dir_required, exec_path.c_str(), argv_c.data(), envp_c.data(),
                   notice};
  const pid_t pid = start_child(start);
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return spawn_error(e);
  }

  ::close(report[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // The child has reported an error and is exiting; it is waited for here, as no Child object
  // exists yet to reap it and it would remain a zombie.
  if (got > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return spawn_error(child_errno);
  }

  auto child = std::make_unique<Child>(pid, master_fd, tty_ptsname(master));
  // The pidfd becomes readable when the process ends, so the exit can be polled beside the master
  // without a SIGCHLD handler.
  const int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (child_fd < 0) return IoError::last_os_error();  // the Child's destructor ends the process
  return std::unique_ptr<Pty>(new Pty(std::move(child), std::move(master_fd), child_fd));
}

// ---------------------------------------------------------------------------------------------
// Pty

Pty::Pty(std::unique_ptr<Child> child, std::shared_ptr<MasterFd> master, int child_fd)
    : child_(std::move(child)), master_(std::move(master)), child_fd_(child_fd) {}

// The child goes first: its destructor terminates the process while the master and the pidfd are
// still open.
Pty::~Pty() {
  child_.reset();
  if (child_fd_ >= 0) ::close(child_fd_);
}

IoStatus Pty::register_(tidewell::Poll& poll, Token master_token, Token signal_token, Ready interest,
                        RegisterOpts opts) {
  // This token is reserved for the poll's own wake-ups; an event of the pty under it could not be
  // told apart.
  if (master_token == tidewell::kWakeupToken || signal_token == tidewell::kWakeupToken) {
    return IoError::other("invalid token");
  }
  master_token_ = master_token;
  signal_token_ = signal_token;
  // read uses the pointer at end of file, so the poll must outlive the registration.
  poll_ = &poll;
  // Makes reregister add the pidfd to this poll even if an earlier registration had set the flag.
  child_registered_ = false;
  return reregister(poll, interest, opts);
}

// Applies a new interest to the master and adds the pidfd if it is not yet registered. After end
// of file the master is left out, while the exit is still watched.
IoStatus Pty::reregister(tidewell::Poll& poll, Ready interest, RegisterOpts opts) {
  if (!master_token_ || !signal_token_) return IoError::other("invalid token");
  if (!eof_) {
    log::trace("registering with poller");
    if (auto st = poll.selector().register_(master_fd(), *master_token_, interest, opts); !st) return st;
    // An empty interest counts as not registered, so read and deregister will not try to remove
    // the master.
    master_registered_ = !interest.is_empty();
  }
  if (child_registered_) return {};
  log::trace("registering with poller");
  // Level-triggered whatever opts says: the exit stays reported until someone has dealt with it.
  auto st = poll.selector().register_(child_fd_, *signal_token_, Ready::readable(), RegisterOpts::level());
  child_registered_ = st.ok();
  return st;
}

IoStatus Pty::deregister(tidewell::Poll& poll) {
  IoStatus first;
  if (master_registered_) {
    log::trace("deregistering handle with poller");
    first = poll.selector().deregister(master_fd());
    master_registered_ = false;
  }
  log::trace("deregistering handle with poller");
  // Tried even when removing the master failed, so that one error does not leave the other
  // descriptor registered; the first error is the one returned.
  auto second = poll.selector().deregister(child_fd_);
  child_registered_ = false;
  return first.ok() ? second : first;
}

// A result of 0 means end of file, now and on later calls. Having no data yet comes back as an
// error, since the master is non-blocking. The buffer must not be empty: a read of 0 bytes would
// be taken for end of file.
IoResult<std::size_t> Pty::read(std::span<std::uint8_t> buffer) {
  if (eof_) return std::size_t{0};
  ssize_t n = ::read(master_fd(), buffer.data(), buffer.size());
  if (n > 0) return static_cast<std::size_t>(n);
  // Linux gives EIO on a master when no slave is open any more, so it counts as end of file and
  // not as an error.
  if (n < 0 && errno != EIO) return IoError::last_os_error();
  // End of file. A master whose slave is gone stays ready for ever: stop watching it.
  eof_ = true;
  if (master_registered_ && poll_ != nullptr) {
    (void)poll_->selector().deregister(master_fd());
    master_registered_ = false;
  }
  return std::size_t{0};
}

// Gives 0 after end of file and when the query fails, so 0 does not prove that nothing will come.
std::size_t Pty::ready_bytes() const {
  int n = 0;
  if (eof_ || ::ioctl(master_fd(), FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

// May accept fewer bytes than given; the caller must keep the rest and try again. A full queue
// comes back as an error because the master does not block.
IoResult<std::size_t> Pty::write(std::span<const std::uint8_t> bytes) {
  ssize_t n = ::write(master_fd(), bytes.data(), bytes.size());
  if (n < 0) return IoError::last_os_error();
  return static_cast<std::size_t>(n);
}

// Asks with a zero timeout, so it returns at once. Nothing is consumed and the child is not
// reaped: after the exit it keeps giving true, and the status has to be collected through the
// Child.
bool Pty::take_child_signal() {
  pollfd p{child_fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP));
}

}  // namespace kel::ptyforge
