// The control socket's two wire formats: JSON lines and length-prefixed MessagePack frames.
// A connection's first byte picks its format; requests are cut from the front of its buffer.
// Plain C++ with no state shared between connections: the server's reader thread and the fuzz
// target use it alike.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "control/message_pack.hpp"

namespace orvanel {

enum class WireFormat { json, messagePack };

namespace Wire {

// A frame body above this is refused; 8 MiB - 1 is what the length prefix was meant to carry.
constexpr size_t kMaxFrameBody = 0x7FFFFF;
// A JSON line gets the same bound, so that neither format lets a client grow a buffer without end.
constexpr size_t kMaxJsonLine = kMaxFrameBody;

// The format a connection's first byte selects: "{" for JSON lines, anything else MessagePack.
WireFormat formatFor(char firstByte);

// A JSON text whose top level must be an object, as a map; none when it is not valid JSON or not
// an object. White space around the object is allowed. Numbers with an exact integer value become
// integers; null members are dropped, as MessagePack maps drop nil values.
std::optional<MessagePackValue> parseJsonObject(std::string_view text);

// Compact JSON of a value; none when it has no JSON form (byte data, a non-finite number).
std::optional<std::string> toJson(const MessagePackValue& value);

// A reply's bytes in a format: a length-prefixed frame, or one JSON line (the fixed
// "unencodable" error when the reply has no JSON form).
std::string encodeReply(const MessagePackValue& reply, WireFormat format);

}  // namespace Wire

// One connection's request cutter: bytes go in, requests (or bad requests) come out in order.
class RequestReader {
 public:
  // `request` is none for a bad request.
  using Sink = std::function<void(std::optional<MessagePackValue> request)>;

  void feed(std::string_view bytes, const Sink& sink);
  // Refuses the incomplete request held so far as too long: one bad request, and for JSON the
  // rest of its line is skipped.
  void refuseBuffered(const Sink& sink);
  // The client has sent all it will. Its last JSON line lacks only the newline that would end it,
  // so it is read as a request; a frame cut short is a bad request. Either way its client, still
  // reading, gets an answer. Nothing stays held.
  void finishInput(const Sink& sink);
  std::optional<WireFormat> format() const { return format_; }
  // Bytes kept while a request is incomplete.
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  // One request from the front of the buffer, or false when more bytes are needed.
  bool nextRequest(const Sink& sink);
  bool nextJson(const Sink& sink);
  bool nextFrame(const Sink& sink);
  void consume(size_t count);
  void dropAll();

  std::optional<WireFormat> format_;
  std::string buffer_;
  size_t start_ = 0;    // consumed bytes at the front, dropped in bulk
  size_t scanned_ = 0;  // bytes after start_ already known to hold no newline
  // After an over-long JSON line: the rest of it up to its newline is skipped.
  bool skippingLine_ = false;
};

}  // namespace orvanel
