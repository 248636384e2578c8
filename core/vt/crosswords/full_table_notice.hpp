// The warning of a full style or extras table, which a program can trigger once per character.
#pragma once

#include <cstdint>
#include <utility>

#include "support/log.hpp"

namespace kel {

// Logs the first occurrence of a full table and then only counts. Stands where the general
// rate-limited warning of the support library goes once that is at hand.
struct FullTableNotice {
  uint64_t count = 0;
  template <class... A>
  void warn(fmt::format_string<A...> f, A&&... a) {
    if (count++ == 0) log::warn(f, std::forward<A>(a)...);
  }
};

}  // namespace kel
