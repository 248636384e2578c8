// The embedded symbols font, the icon fit table and the core's sprites, handed to the software
// renderer once.
#pragma once

namespace orvanel {

void preparePaneSymbols();

}  // namespace orvanel
