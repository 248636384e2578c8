/*
 * Writes one warning per bad group, printing the whole parameter list rather than the group that
 * failed.
 */
#include "vt/performer/sgr_params.hpp"

#include <string_view>

#include "support/log.hpp"

namespace kel::sgr_detail {

void log_bad_group(const Params& params) {
  log::warn("[csi_dispatch] params={}, intermediates={:?}, should_ignore={}, action={:?}", params.to_string(),
            std::string_view(), false, 'm');
}

}  // namespace kel::sgr_detail
