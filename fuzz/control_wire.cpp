// The control socket's decoders: the MessagePack codec and a connection's request reader, fed
// in pieces whose sizes the input picks. What decodes must encode back to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/message_pack.hpp"
#include "control/wire_format.hpp"

using orvanel::MessagePackValue;
using orvanel::RequestReader;
using orvanel::WireFormat;
namespace MessagePack = orvanel::MessagePack;
namespace Wire = orvanel::Wire;

namespace {

void roundTrip(const MessagePackValue& value) {
  std::string encoded;
  MessagePack::append(value, encoded);
  size_t position = 0;
  auto again = MessagePack::tryDecode(encoded, position);
  if (!again || !(*again == value) || position != encoded.size()) std::abort();
  (void)Wire::encodeReply(value, WireFormat::json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  size_t position = 0;
  if (auto value = MessagePack::tryDecode(input, position)) {
    if (position > size) std::abort();
    roundTrip(*value);
  }

  // The first byte picks the piece size, the rest is the connection's stream.
  if (size < 1) return 0;
  const size_t piece = 1 + static_cast<uint8_t>(input[0]) % 64;
  RequestReader reader;
  const auto sink = [](std::optional<MessagePackValue> request) {
    if (request) {
      if (request->kind() != MessagePackValue::Kind::map) std::abort();
      roundTrip(*request);
    }
  };
  for (size_t at = 1; at < size; at += piece) {
    reader.feed(input.substr(at, piece), sink);
    if (reader.buffered() > size) std::abort();
  }
  // The client stops sending: what is left is answered and nothing stays held.
  reader.finishInput(sink);
  if (reader.buffered() != 0) std::abort();
  return 0;
}
