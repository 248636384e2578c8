/*
 * Asks the X server for detectable auto-repeat with one hand-built XKEYBOARD request on the
 * platform's own xcb connection. The call blocks until the reply or an error arrives, and counts
 * as a success only if the reply confirms the flag.
 */
#include "keys/auto_repeat.hpp"

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace orvanel {

namespace {

// XkbPerClientFlags of the XKEYBOARD extension, whose xcb binding is not in the build; the
// platform has already set the extension up on this connection.
constexpr uint8_t kPerClientFlags = 21;
constexpr uint16_t kUseCoreKeyboard = 0x100;
constexpr uint32_t kDetectableAutoRepeat = 1u << 0;

// The header's opcodes and length are filled in by xcb.
struct PerClientFlagsRequest {
  uint8_t majorOpcode;
  uint8_t minorOpcode;
  uint16_t length;
  uint16_t deviceSpec;
  uint16_t pad;
  uint32_t change;
  uint32_t value;
  uint32_t ctrlsToChange;
  uint32_t autoCtrls;
  uint32_t autoCtrlsValues;
};
// The struct is sent as raw bytes, so padding added by the compiler would shift the fields on the
// wire.
static_assert(sizeof(PerClientFlagsRequest) == 28);

struct PerClientFlagsReply {
  uint8_t response_type;
  uint8_t deviceID;
  uint16_t sequence;
  uint32_t length;
  uint32_t supported;
  uint32_t value;
  uint32_t autoCtrls;
  uint32_t autoCtrlsValues;
};

}  // namespace

bool useDetectableAutoRepeat() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  // Static because xcb keeps the extension's identity in this object and looks it up again when
  // sending.
  static xcb_extension_t xkb = {"XKEYBOARD", 0};
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xkb);
  if (!ext || !ext->present) return false;

  // The first flag word selects what to change and the second gives its new value, so other
  // per-client flags stay as they are.
  PerClientFlagsRequest body{0, 0, 0, kUseCoreKeyboard, 0, kDetectableAutoRepeat, kDetectableAutoRepeat, 0, 0, 0};
  struct iovec parts[4];
  parts[2].iov_base = &body;
  parts[2].iov_len = sizeof(body);
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  xcb_protocol_request_t request{2, &xkb, kPerClientFlags, 0};
  // xcb uses the two slots before the vector it is given, hence four parts and the offset of two.
  const unsigned int sequence = xcb_send_request(c, 0, parts + 2, &request);
  xcb_generic_error_t* error = nullptr;
  std::unique_ptr<PerClientFlagsReply, decltype(&std::free)> reply(
      static_cast<PerClientFlagsReply*>(xcb_wait_for_reply(c, sequence, &error)), &std::free);
  std::free(error);
  return reply && (reply->supported & kDetectableAutoRepeat) && (reply->value & kDetectableAutoRepeat);
}

}  // namespace orvanel
