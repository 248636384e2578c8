// The embedded symbols font and the icon fit table, handed to the software renderer once.
#pragma once

namespace orvanel {

void preparePaneSymbols();

}  // namespace orvanel
