// The kitty graphics protocol: the syntax of one command's control data, the joining of chunked
// uploads, the choice of the reply and its wire form.
//
// A command arrives as the APC string ESC _ G <control data> ; <base64 payload> ESC \. `parse`
// turns it into a KittyGraphicsOutcome; the terminal carries the outcome out
// (crosswords_kitty.cpp). Decoding a complete upload into pixels is create_graphic_data
// (kitty_payload.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphics/graphic_data.hpp"
#include "vt/ansi/lock_release.hpp"

namespace kel::kitty {

enum class Action : uint8_t { Transmit, TransmitAndDisplay, Query, Put, Delete, Frame, Animate, Compose };
enum class Format : uint8_t { Gray, GrayAlpha, Rgb24, Rgba32, Png };
enum class TransmissionMedium : uint8_t { Direct, File, TempFile, SharedMemory };
enum class Compression : uint8_t { None, Zlib };

std::string_view name(Action a);
std::string_view name(Format f);
std::string_view name(TransmissionMedium m);
std::string_view name(Compression c);

// The largest joined payload of an upload, and the largest amount fetched from any medium,
// inflated from a zlib stream or held as raw pixels (a total of exactly this is allowed).
inline constexpr size_t kMaxSize = 0x19000000;
// An upload whose last chunk is this many seconds old is dropped by the next command.
inline constexpr uint64_t kStaleUploadSeconds = 10;
// Unfinished uploads held at once, and their bytes together: without these caps every image id
// could hold its own kMaxSize upload open.
inline constexpr size_t kMaxPendingUploads = 16;
inline constexpr size_t kMaxPendingUploadBytes = kMaxSize;
// A first chunk's announced total is reserved up to this much; past it the buffer grows as
// chunks arrive, so a client's size field alone never allocates gigabytes.
inline constexpr size_t kMaxUploadReservation = 16u << 20;
// Automatic image ids (and placement ids) cycle through the upper half of the u32 range.
inline constexpr uint32_t kFirstAutomaticId = 0x80000000u;

// The next automatic id after `counter` (advancing it): 0x80000000 to 0xFFFFFFFF, then around.
uint32_t next_automatic_id(uint32_t& counter);

struct KittyGraphicsCommand {
  Instant received_at;
  std::vector<uint8_t> payload;
  uint32_t width = 0;         // s
  uint32_t height = 0;        // v
  uint32_t data_size = 0;     // S
  uint32_t data_offset = 0;   // O
  uint32_t image_id = 0;      // i
  uint32_t image_number = 0;  // I
  uint32_t placement_id = 0;  // p
  uint32_t source_x = 0, source_y = 0, source_width = 0, source_height = 0;  // x y w h
  uint32_t cell_x_offset = 0, cell_y_offset = 0;                           // X Y
  uint32_t columns = 0, rows = 0;                                          // c r
  int32_t z_index = 0;                                                     // z
  uint32_t parent_image_id = 0, parent_placement_id = 0;                   // P Q
  int32_t horizontal_offset = 0, vertical_offset = 0;                      // H V
  // Keys of the animation actions, stored only.
  uint32_t anim_r = 0, frame_c = 0;
  int32_t anim_z = 0;
  uint32_t frame_y = 0, anim_v = 0, anim_c = 0;
  uint32_t u = 0;
  bool automatic_id = false;
  // The image id was handed out for an image number (I without i): replies still name only I.
  bool id_from_number = false;
  Compression compression = Compression::None;
  bool more_chunks = false;           // m
  bool unicode_placeholder = false;   // U
  TransmissionMedium medium = TransmissionMedium::Direct;
  Format format = Format::Rgba32;
  Action action = Action::Transmit;
  uint8_t quiet = 0;                  // q
  uint8_t cursor_movement = 0;        // C
  uint8_t frame_x = 0, anim_s = 0;
  uint8_t delete_specifier = 'a';     // d
};

struct KittyDeleteRequest {
  uint32_t image_id = 0;
  uint32_t image_number = 0;
  uint32_t placement_id = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  int32_t z_index = 0;
  uint8_t specifier = 'a';  // folded to lower case
  bool free_data = false;   // the specifier was an upper-case letter
};

struct KittyPlacementRequest {
  uint32_t image_id = 0;
  uint32_t placement_id = 0;
  uint32_t source_x = 0, source_y = 0, source_width = 0, source_height = 0;
  uint32_t columns = 0, rows = 0;
  int32_t z_index = 0;
  uint32_t u = 0;
  uint32_t cell_x_offset = 0, cell_y_offset = 0;
  uint8_t cursor_movement = 0;
  bool unicode_placeholder = false;
  // A put that names its image by number (I) alone: the terminal looks the id up.
  uint32_t image_number = 0;
};

struct KittyGraphicsOutcome {
  std::optional<GraphicData> image;
  std::optional<std::string> reply;
  std::optional<std::string> fallback_reply;
  std::optional<KittyDeleteRequest> delete_request;
  std::optional<KittyPlacementRequest> placement;
  // Set alone: a chunk of an upload that is not finished yet.
  bool pending = false;
  // An image number to record for the transmitted image.
  uint32_t image_number = 0;
};

enum class GraphicError : uint8_t {
  DimensionsTooLarge,
  DimensionsRequired,
  ImageTooLarge,
  UnsupportedFormat,
  UnsupportedMedium,
  InvalidData,
  DecompressionFailed,
  FileNotFound,
};
std::string_view message(GraphicError e);

using Clock = std::function<Instant()>;

struct KittyGraphicsState {
  std::unordered_map<uint32_t, KittyGraphicsCommand> uploads;
  uint32_t upload_in_progress = 0;
  uint32_t next_automatic_id = 0;
  // Limits and clock, replaceable by tests.
  size_t max_size = kMaxSize;
  size_t max_pending_bytes = kMaxPendingUploadBytes;
  size_t max_pending_uploads = kMaxPendingUploads;
  // The largest decoded image (RGBA bytes) worth decoding: the store's memory limit.
  size_t max_image_bytes = SIZE_MAX;
  Clock clock = &Instant::now;

  size_t pending_bytes() const;
};

// None: the command is refused outright (nothing stored, placed, deleted or replied). The medium
// is read and the image decoded through `release`.
std::optional<KittyGraphicsOutcome> parse(std::span<const std::string_view> params, KittyGraphicsState& state,
                                          LockRelease* release = nullptr);

// The reply's wire form; none when the image id and number are both 0.
std::optional<std::string> encode_response(uint32_t image_id, uint32_t image_number, uint32_t placement_id,
                                           std::string_view message);
// None unless quiet is 0 or 1.
std::optional<std::string> encode_response_quiet(uint32_t image_id, uint32_t image_number, uint32_t placement_id,
                                                 std::string_view message, uint8_t quiet);

}  // namespace kel::kitty
