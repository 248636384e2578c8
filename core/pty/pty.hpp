// The pseudo-terminal of one pane and the child started on its slave side: the user's login
// shell or a named program, with the terminal settings, window size and environment of the
// core. The reader thread owns the Pty and registers it with its Poll; the surface keeps a
// ChildTerminator.
#pragma once

#include "poll/poll.hpp"
#include "pty/child.hpp"

#include <termios.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kel::ptyforge {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The settings of a new pseudo-terminal (UTF-8 input when `utf8`), speed 230400.
termios create_termp(bool utf8);

// The slave device's path name; empty when unavailable.
std::string tty_ptsname(int master_fd);

// ----- terminfo

// The variables the search reads, captured once (tests pass their own).
struct TerminfoEnv {
  std::optional<std::string> terminfo;       // TERMINFO
  std::optional<std::string> terminfo_dirs;  // TERMINFO_DIRS
  std::optional<std::string> prefix;         // PREFIX
  std::optional<std::string> home;           // HOME
  static TerminfoEnv from_process();
};

// Every path tested for `name`, in search order.
std::vector<std::string> terminfo_candidates(std::string_view name, const TerminfoEnv& env);
bool terminfo_exists(std::string_view name, const TerminfoEnv& env);
bool terminfo_exists(std::string_view name);

// TERM for a new child: "xterm-kel" when compiled, else "kel", else "xterm-256color".
std::string choose_term(const TerminfoEnv& env);
// The child's terminal pairs, in order: TERM, then COLORTERM=truecolor.
EnvPairs terminal_env_pairs(const TerminfoEnv& env);

// ----- the foreground process

// Executable name of the terminal's foreground process (the child when there is no foreground
// group); empty when unknown or not UTF-8.
std::string foreground_process_name(int master_fd, pid_t child);
// Every name the foreground process goes by: its executable's name, the base name of argv[0] and,
// for a script run by an interpreter (`node codex.js`), the script's base name without its
// extension; each once, in that order. Programs written in script languages show up as their
// interpreter otherwise.
std::vector<std::string> foreground_program_names(int master_fd, pid_t child);
// The part of that taken from a command line (argv entries in order).
std::vector<std::string> program_names_from_argv(const std::vector<std::string>& argv);

struct ForegroundPathError {
  enum class Kind { io, into_string, invalid_size } kind;
  int os_code = 0;
  std::string to_string() const;
};
// The foreground process's current directory.
std::variant<std::string, ForegroundPathError> foreground_process_path(int master_fd, pid_t child);

// How the terminal takes input now. Linux reads the slave's settings through the master.
struct InputModes {
  bool canonical = true;  // ICANON: the terminal gathers lines itself
  bool echo = true;       // ECHO: and echoes what is typed
  // The foreground process waits in read() on the terminal; none when /proc does not say
  // (another user's process, or no such file on this kernel).
  std::optional<bool> reading;
  // Bytes written to the terminal that its program has not read; while the terminal gathers
  // lines, those of whole lines only.
  size_t unread = 0;
};
// None when the master's settings cannot be read.
std::optional<InputModes> input_modes(int master_fd, pid_t child);

// ----- the command line and environment (plain logic, testable apart from spawning)

struct PasswdEntry {
  std::string name, home, shell;
};
// getpwuid_r, growing the buffer on ERANGE. Errors: "getpwuid_r failed", "pw not found".
IoResult<PasswdEntry> password_entry(uid_t uid, std::size_t initial_buffer = 1024);

struct UserRecord {
  std::string user, home, shell;
};
using Getenv = std::function<std::optional<std::string>(const char*)>;
// USER, HOME and SHELL from the environment when set and valid UTF-8, else from the entry.
UserRecord user_record(const Getenv& getenv, const IoResult<PasswdEntry>& entry);

struct Command {
  std::string path;               // what is exec'd
  std::vector<std::string> argv;  // argv[0] first
  std::optional<std::string> working_dir;
};
// No program: the user's shell as a login shell ("-" + its name) in the home directory unless a
// directory is given. Otherwise the program with its arguments.
Command build_command(const std::optional<std::string>& program, const std::vector<std::string>& args,
                      const std::optional<std::string>& working_dir, const UserRecord& user);

// The parent's environment without LINES and COLUMNS (the app's size, not the pane's) and the
// app's private variables, USER and HOME, then each extra pair (a later pair wins), as
// "NAME=value" entries.
std::vector<std::string> build_environment(char* const* parent_env, const UserRecord& user, const EnvPairs& extra);

// Sets a variable for the app's own libraries that the children never see; one the user set
// stays as it is, and is passed on. Only before other threads run: the environment has no lock
// that getenv takes.
void set_private_env(const char* name, const std::string& value);

// Lets the process open as many descriptors as its hard limit allows: each pane holds several,
// and the usual soft limit of 1024 ran out at about two hundred panes. Children start with the
// soft limit the process had. Only before other threads run.
void raise_open_file_limit();

// ----- the pseudo-terminal

class Pty {
 public:
  Pty(const Pty&) = delete;
  ~Pty();

  Child& child() { return *child_; }
  int master_fd() const { return master_->fd(); }
  std::shared_ptr<MasterFd> master() const { return master_; }

  // Master under `master_token` with the caller's interest and options; the child-exit source
  // under `signal_token`, readable, level.
  IoStatus register_(tidewell::Poll& poll, tidewell::Token master_token, tidewell::Token signal_token,
                     tidewell::Ready interest, tidewell::RegisterOpts opts);
  IoStatus reregister(tidewell::Poll& poll, tidewell::Ready interest, tidewell::RegisterOpts opts);
  IoStatus deregister(tidewell::Poll& poll);

  // One read of the master. 0 means end of file: every slave descriptor is closed (Linux reports
  // that as EIO). From then on the master is no longer watched, so a level registration cannot
  // spin on it; the child's exit still arrives through the signal token.
  IoResult<std::size_t> read(std::span<std::uint8_t> buffer);
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes);
  bool at_eof() const { return eof_; }
  // Bytes a read would get at once. Unlike a read, which on an empty queue first waits for
  // output the kernel is still passing on, this never waits. 0 at end of file.
  std::size_t ready_bytes() const;

  // On an event of the signal token: true when the child may have changed state (call
  // Child::poll_exit then).
  bool take_child_signal();
  bool exit_seen() const { return exit_seen_; }
  void set_exit_seen() { exit_seen_ = true; }

  // Child::terminate.
  IoStatus shutdown() { return child_->terminate(); }

 private:
  friend IoResult<std::unique_ptr<Pty>> create_pty_with_spawn(const std::optional<std::string>&,
                                                              const std::vector<std::string>&,
                                                              const std::optional<std::string>&, const EnvPairs&,
                                                              std::uint16_t, std::uint16_t, std::uint16_t,
                                                              std::uint16_t);
  Pty(std::unique_ptr<Child> child, std::shared_ptr<MasterFd> master, int child_fd);

  std::unique_ptr<Child> child_;
  std::shared_ptr<MasterFd> master_;
  int child_fd_;  // pidfd: readable once the child has exited
  std::optional<tidewell::Token> master_token_, signal_token_;
  tidewell::Poll* poll_ = nullptr;  // where the master is registered
  bool master_registered_ = false;
  bool child_registered_ = false;  // its interest never changes: registered once
  bool eof_ = false;
  bool exit_seen_ = false;
};

// Opens a pseudo-terminal of the given size and starts the child on it. `extra_env` reaches
// only the child (the pane id, TERM, COLORTERM): the parent's environment is never changed.
IoResult<std::unique_ptr<Pty>> create_pty_with_spawn(const std::optional<std::string>& program,
                                                    const std::vector<std::string>& args,
                                                    const std::optional<std::string>& working_dir,
                                                    const EnvPairs& extra_env, std::uint16_t columns,
                                                    std::uint16_t rows, std::uint16_t width_px,
                                                    std::uint16_t height_px);

}  // namespace kel::ptyforge
