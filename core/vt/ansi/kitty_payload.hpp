// Decoding one complete kitty transmission into an RGBA image: the bytes fetched from the medium
// the command names (the payload, a file, a temporary file, a shared-memory object), inflated
// when zlib-compressed, widened to RGBA or decoded as PNG, within the size limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "graphics/graphic_data.hpp"
#include "vt/ansi/kitty_graphics_protocol.hpp"

namespace kel::kitty {

// The largest width and height of an image, for every format.
inline constexpr uint32_t kMaxImageSide = 10000;
// The PNG decoder refuses images whose decoded form would need more than this.
inline constexpr size_t kMaxPngAlloc = 0x20000000;
// The file-name marker a temporary file must carry before it may be read and removed.
inline constexpr std::string_view kTempFileMarker = "tty-graphics-protocol";

struct GraphicResult {
  std::optional<GraphicData> image;
  GraphicError error = GraphicError::InvalidData;  // read only when there is no image
};

struct PayloadLimits {
  size_t max_size = kMaxSize;
  // The largest decoded image in RGBA bytes; a larger one fails with ImageTooLarge before any
  // pixel buffer is made.
  size_t max_image_bytes = SIZE_MAX;
  // How long a file or temporary file is waited for before the transmission fails.
  std::chrono::milliseconds file_wait{10000};
};

// File reads that ran out of time and have not returned yet; past this many, file transmissions
// fail at once instead of leaving another thread stuck.
inline constexpr int kMaxStuckFileReads = 8;

// The command's payload is consumed (released as soon as it is no longer needed); the other
// fields are only read. Nothing is kept and nothing is left open on failure.
GraphicResult create_graphic_data(KittyGraphicsCommand& command, const PayloadLimits& limits = {});

// The raw decoders, also used by the benchmarks: PNG bytes to 8-bit RGBA. Width and height are
// written on success; the error on failure.
GraphicResult decode_png(std::span<const uint8_t> png, GraphicId id, const PayloadLimits& limits = {});
// Inflates one zlib stream, at most `max_out` bytes (more fails with ImageTooLarge). `size_hint`
// is the expected output size, reserved up front when it is within `max_out`.
std::optional<std::vector<uint8_t>> inflate_zlib(std::span<const uint8_t> in, size_t max_out, size_t size_hint,
                                                 GraphicError& error);

// Runs `work` on a thread of its own and waits at most `limit` for it: true when it finished in
// time. Work still running then goes on unseen (`awaited` tells it so) and counts as stuck until
// it returns; with kMaxStuckFileReads stuck, nothing is started and the answer is false at once.
bool run_with_time_limit(std::chrono::milliseconds limit, std::function<void(const std::function<bool()>& awaited)> work);
// Work started by run_with_time_limit that has not returned yet.
int time_limited_running();

}  // namespace kel::kitty
