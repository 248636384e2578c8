// session.json as read at launch: any bytes either fail to read or give records that are written
// back readable and read again as the same file (a focus position written half is dropped then).
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "model/session_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto items = orvanel::decodeSession(bytes);
  if (!items) return 0;
  const QByteArray written = orvanel::encodeSession(*items);
  const auto again = orvanel::decodeSession(written);
  if (!again || orvanel::encodeSession(*again) != written) __builtin_trap();
  return 0;
}
