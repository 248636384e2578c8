// Linked into every program of the thread-sanitizer build only.
//
// Qt starts a child with clone(CLONE_VM | CLONE_VFORK): the child runs in its parent's memory until
// it execs. The sanitizer's runtime (clang 14) sets up its own state for a forked child there, in
// the parent's memory, and the parent then aborts on what it finds ("CHECK failed ... thr->slot"),
// so no program could start a child. Without CLONE_VM the child is an ordinary fork that still
// holds its parent until the exec, which is all Qt relies on: it hears of a failed exec through a
// pipe. This definition takes the place of the runtime's weak one and hands it the call so changed.
#define _GNU_SOURCE
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

int __interceptor_clone(int (*fn)(void*), void* stack, int flags, void* arg, pid_t* parent_tid, void* tls,
                        pid_t* child_tid);

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list rest;
  va_start(rest, arg);
  pid_t* parent_tid = va_arg(rest, pid_t*);
  void* tls = va_arg(rest, void*);
  pid_t* child_tid = va_arg(rest, pid_t*);
  va_end(rest);
  if ((flags & CLONE_VFORK) && (flags & CLONE_VM)) flags &= ~CLONE_VM;
  return __interceptor_clone(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
