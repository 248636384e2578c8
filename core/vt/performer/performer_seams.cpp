// Sequence families whose dispatch arrives with later work; each logs and does nothing until then.
#include "support/log.hpp"
#include "vt/performer/performer.hpp"

namespace kel {

void Performer::csi_dispatch(const Params& params, std::string_view intermediates, bool ignoring, char action) {
  log::warn("[unhandled csi_dispatch] params={}, intermediates={:?}, ignore={}, action={:?}", params.to_string(),
            intermediates, ignoring, action);
}

void Performer::esc_dispatch(std::string_view intermediates, char byte) {
  log::warn("[unhandled esc_dispatch] intermediates={:?}, byte={:?}", intermediates, byte);
}

void Performer::osc_dispatch(std::span<const std::string_view> params, bool bell_terminated) {
  log::warn("[unhandled osc_dispatch]: {} params", params.size());
}

}  // namespace kel
