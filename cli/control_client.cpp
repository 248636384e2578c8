/*
 * Sends a request to the app over a Unix stream socket as one line of JSON and parses the first
 * line that comes back. Each request opens its own connection and closes it on return, so nothing
 * carries over between calls. Connection, encoding and reply failures all give the same empty
 * result, so a caller cannot tell them apart.
 */
#include "control_client.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "line_reader.hpp"

namespace orvanel::cli {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// HOME, or the account's home when HOME is unset or empty: the app makes the same choice.
std::string homeDirectory() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    // The entry's strings live in the local buffer, so the path is copied out before it goes.
    home = found->pw_dir;
  }
  return home;
}

// Sole owner of a descriptor; a copy would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string socketPath() {
  std::string path = environment("ORVANEL_SOCKET");
  if (!path.empty()) return path;
  std::string base = environment("XDG_DATA_HOME");
  if (base.empty() || base.front() != '/') base = homeDirectory() + "/.local/share";
  return base + "/orvanel/control.sock";
}

std::optional<nlohmann::json> controlRequest(const nlohmann::json& request, const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, which leaves room for the terminating zero already in the
  // cleared address.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());

  std::string line;
  try {
    // dump throws when a string holds invalid UTF-8.
    line = request.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  line.push_back('\n');

  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::nullopt;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
    return std::nullopt;
  }
  // A failed write shows up as a missing reply below.
  sendAll(socket.get(), line);

  LineReader reader(LineReader::fromFd(socket.get()), kMaxReplyBytes);
  const LineReader::Result reply = reader.next();
  if (reply.status != LineReader::Status::Line) return std::nullopt;
  // With exceptions off, malformed JSON yields a discarded value, which the object check below
  // also rejects.
  nlohmann::json parsed = nlohmann::json::parse(reply.line, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace orvanel::cli
