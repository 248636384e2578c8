// Whether any part of the app can be seen: some top-level window shown, exposed and not minimised.
#pragma once

namespace orvanel::AppVisibility {

// Off-screen windows (the headless platform) count as seen when shown.
bool anyWindowVisible();

}  // namespace orvanel::AppVisibility
