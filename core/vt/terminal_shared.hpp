// One surface's terminal behind its lease lock, shared by the surface, its reader thread and
// render states (which may outlive the surface).
#pragma once

#include <memory>
#include <utility>

#include "support/fair_mutex.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {

struct TerminalShared {
  template <class... Args>
  explicit TerminalShared(Args&&... args) : term(std::forward<Args>(args)...) {}

  FairMutex mutex;
  Crosswords term;
};

using TerminalHandle = std::shared_ptr<TerminalShared>;

}  // namespace kel
