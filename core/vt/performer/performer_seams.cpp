// Sequence families whose dispatch arrives with later work; each logs and does nothing until then.
#include "support/log.hpp"
#include "vt/performer/performer.hpp"

namespace kel {

void Performer::osc_dispatch(std::span<const std::string_view> params, bool bell_terminated) {
  log::warn("[unhandled osc_dispatch]: {} params", params.size());
}

}  // namespace kel
