// The session bus, asked once at start whether it answers at all.
#pragma once

#include <QByteArray>

namespace orvanel {

// A bus daemon answers the handshake's first line at once; a loaded machine may take a while.
inline constexpr int kSessionBusAnswerMs = 5000;

// True when the first unix address of `address` takes a connection but gives no reply to the
// opening of the handshake within `timeoutMs`: a wedged bus daemon, or a stale address another
// program now listens on. An address that refuses at once, or another transport, is not such a
// bus: D-Bus itself then fails (or succeeds) without waiting.
bool sessionBusHangs(const QByteArray& address, int timeoutMs);

// D-Bus waits without any limit for that handshake, and the first use of the session bus (the
// notifications, the tray) would hold the app before its window ever shows. A bus that hangs is
// left off for this run, with a warning; the shells still inherit DBUS_SESSION_BUS_ADDRESS as it
// was. Call once, after the application object exists and before anything uses the bus.
void leaveHangingSessionBusOff(int timeoutMs = kSessionBusAnswerMs);

}  // namespace orvanel
