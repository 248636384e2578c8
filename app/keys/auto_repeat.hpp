// The X server sends a held key's repeats as release and press pairs unless the client asks for
// presses only, and the platform tells such a pair from a real release only when the press has
// already been read: on a busy machine a program that asked for key releases saw a held key go
// up and down. With presses only, a press of a key that is still down is its repeat.
#pragma once

namespace orvanel {

// Asks the X server to repeat held keys as presses only; false off X11 or when it refuses.
bool useDetectableAutoRepeat();

}  // namespace orvanel
