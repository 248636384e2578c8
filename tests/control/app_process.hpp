// The built app started as its own process with a private home, for clients that talk to it
// from outside. Plain POSIX, so that benchmarks can use it too.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "socket_client.hpp"

extern char** environ;

namespace orvanel::testing {

class AppProcess {
 public:
  // `platform` is the Qt platform the app runs on: "xcb" under an X server, or "offscreen".
  // `startup` is shell text the pane's shell runs before its first prompt.
  AppProcess(const std::string& binary, const std::string& platform, const std::string& startup = {}) {
    char pattern[] = "/tmp/orvanel-app-XXXXXX";
    home_ = ::mkdtemp(pattern);
    const std::string rc = "PS1='$ '\nunset PROMPT_COMMAND\nHISTFILE=/dev/null\n" + startup;
    std::ofstream(home_ + "/.bashrc") << rc;
    std::ofstream(home_ + "/.bash_profile") << rc;
    socket = home_ + "/data/orvanel/control.sock";
    binary_ = binary;
    env_ = {"HOME=" + home_, "XDG_DATA_HOME=" + home_ + "/data", "XDG_CONFIG_HOME=" + home_ + "/config",
            "SHELL=/bin/bash", "QT_QPA_PLATFORM=" + platform, "PATH=/usr/bin:/bin"};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
      if (const char* v = std::getenv(name)) env_.push_back(std::string(name) + "=" + v);
    }
    start();
  }
  ~AppProcess() {
    stop();
    std::filesystem::remove_all(home_);
  }

  // Ends the app as the system would at log-out (it saves its session), then starts it again in
  // the same home.
  void restart() {
    stop();
    start();
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // One JSON request on a connection of its own; the reply line, or empty.
  std::string ask(const std::string& request, int timeoutMs = 5000) const {
    SocketClient client(socket);
    if (!client.connected() || !client.write(request + "\n")) return {};
    return client.readLine(timeoutMs).value_or("");
  }

  // Waits until the app answers and its first pane runs a shell.
  bool waitReady(int timeoutMs = 30000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      const std::string list = ask(R"({"method":"list"})", 1000);
      if (list.find(R"("process":"bash")") != std::string::npos) return settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Waits out the first pane's start-up work (its renderer's first frame compiles its shaders on
  // the main thread), so that later round trips measure what a test does.
  bool settle() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int quick = 0;
    while (quick < 3 && std::chrono::steady_clock::now() < end) {
      const auto start = std::chrono::steady_clock::now();
      // A slow reply here is the start-up work itself, which on a loaded machine can take seconds.
      if (ask(R"({"method":"list"})", 20000).empty()) return false;
      quick = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20) ? quick + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Resident memory of the app in KiB.
  long residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
  }

  pid_t pid = -1;
  std::string socket;

 private:
  void start() {
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = binary_;
    char* argv[] = {arg0.data(), nullptr};
    if (::posix_spawn(&pid, binary_.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid = -1;
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
  }

  std::string home_;
  std::string binary_;
  std::vector<std::string> env_;
};

}  // namespace orvanel::testing
