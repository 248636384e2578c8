// For the benchmarks that drive the real app: its process and its main window on an X server.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace orvanel::bench {

// A program in a process group of its own with the extra environment, its output to /dev/null;
// `out_fd` becomes its descriptor 3 (Xvfb's -displayfd).
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  for (const std::string& e : env) putenv(strdup(e.c_str()));
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (out_fd >= 0) dup2(out_fd, 3);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// Its whole group: asked to end, then killed after two seconds.
inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Its first viewable top-level of some size, found by its class (its title changes with the pane's,
// and holds a dash the plain window name cannot carry).
inline Window find_main(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    XClassHint hint{};
    XWindowAttributes a{};
    if (!XGetClassHint(d, children[i], &hint)) continue;
    const bool ours = hint.res_name && std::strcmp(hint.res_name, "orvanel") == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (ours && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width > 300) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

}  // namespace orvanel::bench
