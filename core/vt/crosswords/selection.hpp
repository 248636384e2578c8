// The user's selection of the terminal.
#pragma once

namespace kel {

struct Selection {};

}  // namespace kel
