// A small file can declare a large image, and decoding it takes seconds on bytes already read:
// with the terminal's lock held the whole time the window could not draw. The thread that parses
// output under the lock offers one of these, so that such work runs with the lock let go. The
// work must touch nothing of the terminal; the terminal may have changed when it returns.
#pragma once

#include <type_traits>
#include <utility>

namespace kel {

class LockRelease {
 public:
  // Runs `work` with the lock let go, or in place when there is no release.
  template <class F>
  static void run(LockRelease* release, F&& work) {
    if (release == nullptr) {
      work();
      return;
    }
    using Work = std::remove_reference_t<F>;
    release->run_unlocked([](void* w) { (*static_cast<Work*>(w))(); }, const_cast<void*>(static_cast<const void*>(&work)));
  }

 protected:
  ~LockRelease() = default;
  virtual void run_unlocked(void (*work)(void*), void* arg) = 0;
};

}  // namespace kel
