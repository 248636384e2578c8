/*
 * Reads one kitty graphics command from its split parameters and turns it into an outcome: an
 * image, a placement, a delete request, a reply, or the note that more chunks are due. parse fills
 * a KittyGraphicsCommand from the control keys, decodes the base64 payload and picks an upload
 * key. A chunk with more to follow is kept in state.uploads; a last or single one is joined to
 * what is stored there and goes to build, which creates the image and words the replies.
 * KittyGraphicsState carries what lasts between calls: the unfinished uploads, the key that chunks
 * without an id continue, and the counter for automatic ids. Old uploads are dropped by age, and
 * the oldest also when the number or total size grows too large.
 */
#include "vt/ansi/kitty_graphics_protocol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <new>

#include "support/base64.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/ansi/kitty_payload.hpp"

namespace kel::kitty {

// The tables of names are indexed by the enum's value, so their order has to follow the
// enumerators.
std::string_view name(Action a) {
  static constexpr std::string_view n[] = {"Transmit", "TransmitAndDisplay", "Query", "Put",
                                           "Delete",   "Frame",              "Animate", "Compose"};
  return n[size_t(a)];
}
std::string_view name(Format f) {
  static constexpr std::string_view n[] = {"Gray", "GrayAlpha", "Rgb24", "Rgba32", "Png"};
  return n[size_t(f)];
}
std::string_view name(TransmissionMedium m) {
  static constexpr std::string_view n[] = {"Direct", "File", "TempFile", "SharedMemory"};
  return n[size_t(m)];
}
std::string_view name(Compression c) { return c == Compression::Zlib ? "Zlib" : "None"; }

std::string_view message(GraphicError e) {
  switch (e) {
    case GraphicError::DimensionsTooLarge: return "EINVAL: dimensions too large";
    case GraphicError::DimensionsRequired: return "EINVAL: dimensions required";
    case GraphicError::ImageTooLarge: return "E2BIG: image too large";
    case GraphicError::UnsupportedFormat: return "EINVAL: unsupported format";
    case GraphicError::UnsupportedMedium: return "EINVAL: unsupported medium";
    case GraphicError::InvalidData: return "EINVAL: invalid data";
    case GraphicError::DecompressionFailed: return "EINVAL: decompression failed";
    case GraphicError::FileNotFound: return "ENOENT: file not found";
  }
  return "EINVAL: invalid data";
}

// Hands out ids from kFirstAutomaticId to 0xFFFFFFFF and then starts over. A counter below that
// range, such as 0, gives the first id and is set to the one after it.
uint32_t next_automatic_id(uint32_t& counter) {
  if (counter < kFirstAutomaticId) {
    counter = kFirstAutomaticId + 1;
    return kFirstAutomaticId;
  }
  const uint32_t id = counter;
  counter = counter == 0xFFFFFFFFu ? kFirstAutomaticId : counter + 1;
  return id;
}

// Summed afresh on each call, so nothing has to be kept in step when uploads grow or go.
size_t KittyGraphicsState::pending_bytes() const {
  size_t total = 0;
  for (const auto& [key, cmd] : uploads) total += cmd.payload.size();
  return total;
}

std::optional<std::string> encode_response(uint32_t image_id, uint32_t image_number, uint32_t placement_id,
                                           std::string_view message) {
  // Without an id or number the client could not tell which command is being answered, so there is
  // no reply.
  if (image_id == 0 && image_number == 0) return std::nullopt;
  std::string out = "\x1b_G";
  const auto key = [&](char k, uint32_t v) {
    if (v == 0) return;
    // The introducer is 3 characters long, so anything longer means a key was already written.
    // Image 7 with placement 2 and "OK" gives "i=7,p=2;OK" between introducer and terminator; zero
    // values are left out.
    if (out.size() > 3) out += ',';
    out += k;
    out += '=';
    out += std::to_string(v);
  };
  key('i', image_id);
  key('I', image_number);
  key('p', placement_id);
  out += ';';
  out += message;
  out += "\x1b\\";
  return out;
}

// Meant for errors: they are sent at quiet 0 and 1 and held back from 2 on. Successes go through
// encode_response, and build sends those only at quiet 0.
std::optional<std::string> encode_response_quiet(uint32_t image_id, uint32_t image_number, uint32_t placement_id,
                                                 std::string_view message, uint8_t quiet) {
  if (quiet > 1) return std::nullopt;
  return encode_response(image_id, image_number, placement_id, message);
}

namespace {

// Optional '+', then digits; anything else, or a value past the width, gives 0.
template <class T>
T number(std::string_view v) {
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  else if (!v.empty() && v[0] == '-' && std::is_signed_v<T>) {
    // from_chars reads the sign itself for signed types.
  }
  // Also catches a lone '+', which is empty by now. A minus sign on an unsigned type gives 0.
  if (v.empty() || (v[0] == '-' && !std::is_signed_v<T>)) return 0;
  T out{};
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The whole text has to be used up: "12x" gives 0, and so does 300 for a uint8_t.
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return out;
}

uint32_t u32(std::string_view v) { return number<uint32_t>(v); }
int32_t i32(std::string_view v) { return number<int32_t>(v); }
uint8_t u8(std::string_view v) { return number<uint8_t>(v); }

Action action_of(std::string_view v) {
  // An action longer than one character, or an unknown one, counts as a plain transmit.
  if (v.size() != 1) return Action::Transmit;
  switch (v[0]) {
    case 'T': return Action::TransmitAndDisplay;
    case 'q': return Action::Query;
    case 'p': return Action::Put;
    case 'd': return Action::Delete;
    case 'f': return Action::Frame;
    case 'a': return Action::Animate;
    case 'c': return Action::Compose;
    default: return Action::Transmit;
  }
}

Format format_of(std::string_view v) {
  if (v == "8") return Format::Gray;
  if (v == "16") return Format::GrayAlpha;
  if (v == "24") return Format::Rgb24;
  if (v == "100") return Format::Png;
  // Covers "32" as well as anything unknown.
  return Format::Rgba32;
}

TransmissionMedium medium_of(std::string_view v) {
  if (v.size() != 1) return TransmissionMedium::Direct;
  switch (v[0]) {
    case 'f': return TransmissionMedium::File;
    case 't': return TransmissionMedium::TempFile;
    case 's': return TransmissionMedium::SharedMemory;
    default: return TransmissionMedium::Direct;
  }
}

template <class F>
void for_each_key(std::string_view control, F&& f) {
  size_t start = 0;
  // The <= lets a start equal to the size through, which find and substr accept. After the last
  // piece the start is size + 1 and the loop ends.
  while (start <= control.size()) {
    size_t comma = control.find(',', start);
    if (comma == std::string_view::npos) comma = control.size();
    const std::string_view piece = control.substr(start, comma - start);
    const size_t eq = piece.find('=');
    // Only one-letter keys count: "a=T,ii=5,s=10" calls f for a and s. With '=' at index 1 the
    // piece has at least 2 characters, so substr(2) is valid, if perhaps empty.
    if (eq == 1) f(piece[0], piece.substr(2));
    start = comma + 1;
  }
}

// Several letters mean different things by action, so c.action must be final before the first
// call. When a key is repeated, its last value stays.
void apply_key(KittyGraphicsCommand& c, char key, std::string_view v) {
  const Action a = c.action;
  const bool frame = a == Action::Frame, animate = a == Action::Animate, compose = a == Action::Compose;
  switch (key) {
    case 'a': break;  // the first pass decided
    case 's':
      // Read as 8 bits for animations, so a value above 255 becomes 0.
      if (animate) c.anim_s = u8(v);
      else c.width = u32(v);
      break;
    case 'v':
      if (animate) c.anim_v = u32(v);
      else c.height = u32(v);
      break;
    case 'S': c.data_size = u32(v); break;
    case 'O': c.data_offset = u32(v); break;
    case 'i': c.image_id = u32(v); break;
    case 'I': c.image_number = u32(v); break;
    case 'p': c.placement_id = u32(v); break;
    case 'x': c.source_x = u32(v); break;
    case 'y': c.source_y = u32(v); break;
    case 'w': c.source_width = u32(v); break;
    case 'h': c.source_height = u32(v); break;
    case 'X':
      if (frame || compose) c.frame_x = u8(v);
      else c.cell_x_offset = u32(v);
      break;
    case 'Y':
      if (frame) c.frame_y = u32(v);
      else c.cell_y_offset = u32(v);
      break;
    case 'c':
      if (frame || compose) c.frame_c = u32(v);
      else if (animate) c.anim_c = u32(v);
      else c.columns = u32(v);
      break;
    case 'r':
      if (frame || animate || compose) c.anim_r = u32(v);
      else c.rows = u32(v);
      break;
    case 'z':
      if (frame || animate) c.anim_z = i32(v);
      else c.z_index = i32(v);
      break;
    case 'P': c.parent_image_id = u32(v); break;
    case 'Q': c.parent_placement_id = u32(v); break;
    case 'H': c.horizontal_offset = i32(v); break;
    case 'V': c.vertical_offset = i32(v); break;
    case 'u': c.u = u32(v); break;
    case 'o': c.compression = v == "z" ? Compression::Zlib : Compression::None; break;
    case 'm': c.more_chunks = v == "1"; break;
    case 'U': c.unicode_placeholder = v == "1"; break;
    case 't': c.medium = medium_of(v); break;
    case 'f': c.format = format_of(v); break;
    case 'q': c.quiet = u8(v); break;
    case 'C': c.cursor_movement = u8(v); break;
    // Upper and lower case are kept as sent; build tells them apart.
    case 'd': c.delete_specifier = v.empty() ? uint8_t('a') : uint8_t(v[0]); break;
    default: break;
  }
}

std::string preview(std::string_view p) {
  const std::string_view head = p.substr(0, 50);
  if (!utf8::validate(head).valid) return "(invalid utf8)";
  // The {:?} form quotes the text and escapes control characters, so a payload cannot write them
  // into the log.
  return fmt::format("{:?}", head);
}

void evict_stale_chunks(KittyGraphicsState& state) {
  const Instant now = state.clock();
  size_t removed = 0;
  for (auto it = state.uploads.begin(); it != state.uploads.end();) {
    const Instant t = it->second.received_at;
    // Whole seconds gone by, with one borrowed if the nanoseconds have not come round: from 10.9
    // to 12.1 is 12 - 10 - 1 = 1. Testing t < now first keeps a time that is not in the past from
    // counting as stale.
    const bool stale = t < now && (now.secs - t.secs - (now.nanos < t.nanos ? 1 : 0)) >= kStaleUploadSeconds;
    if (stale) {
      // erase returns the next element, so the iterator is stepped only in the other branch.
      it = state.uploads.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed == 0) return;
  log::debug("Evicted {} stale chunked uploads (>{}s idle)", removed, kStaleUploadSeconds);
  // Otherwise a chunk without an id would try to continue an upload that is gone.
  if (!state.uploads.contains(state.upload_in_progress)) state.upload_in_progress = 0;
}

// Makes room among the unfinished uploads for `extra` more bytes under `key` (and for a new
// upload when `key` holds none), dropping the oldest others first.
void make_room(KittyGraphicsState& state, uint32_t key, size_t extra) {
  const auto over = [&] {
    // The count limit matters only for a new upload; appending to one already held adds no entry.
    const bool is_new = !state.uploads.contains(key);
    return (is_new && state.uploads.size() >= state.max_pending_uploads) ||
           state.pending_bytes() + extra > state.max_pending_bytes;
  };
  // Each turn drops one upload, so the loop ends once both limits hold or no other upload is left.
  while (over()) {
    auto oldest = state.uploads.end();
    for (auto it = state.uploads.begin(); it != state.uploads.end(); ++it) {
      // `key` itself is never dropped: parse holds a reference to that entry and appends to it
      // afterwards.
      if (it->first != key && (oldest == state.uploads.end() || it->second.received_at < oldest->second.received_at)) {
        oldest = it;
      }
    }
    // Nothing but `key` is left to drop, so this returns even if the total is still too large.
    if (oldest == state.uploads.end()) return;
    log::warn("Dropping chunked upload {}: too many unfinished uploads", oldest->first);
    if (state.upload_in_progress == oldest->first) state.upload_in_progress = 0;
    state.uploads.erase(oldest);
  }
}

// Sticks at SIZE_MAX, so that a sum too large to represent fails the comparison with max_size and
// does not wrap to a small one.
size_t saturating_add(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
  if (to.empty()) {
    to = from;
    return;
  }
  to.insert(to.end(), from.begin(), from.end());
}

// Carries out a complete command. It does not change the state: images, placements and deletions
// are only described in the outcome for the caller to apply. `release` is used around fetch alone.
KittyGraphicsOutcome build(KittyGraphicsCommand& cmd, const KittyGraphicsState& state, LockRelease* release) {
  KittyGraphicsOutcome out;
  // An id that parse gave to a numbered image is left out of replies, which then name only the
  // number; the placement still uses it.
  const uint32_t i = cmd.id_from_number ? 0 : cmd.image_id;
  const uint32_t I = cmd.image_number;
  const uint32_t p = cmd.placement_id;
  const uint8_t q = cmd.quiet;
  const auto placement = [&] {
    KittyPlacementRequest r;
    r.image_id = cmd.image_id;
    r.placement_id = p;
    r.source_x = cmd.source_x;
    r.source_y = cmd.source_y;
    r.source_width = cmd.source_width;
    r.source_height = cmd.source_height;
    r.columns = cmd.columns;
    r.rows = cmd.rows;
    r.z_index = cmd.z_index;
    r.u = cmd.u;
    r.cell_x_offset = cmd.cell_x_offset;
    r.cell_y_offset = cmd.cell_y_offset;
    r.cursor_movement = cmd.cursor_movement;
    r.unicode_placeholder = cmd.unicode_placeholder;
    r.image_number = I;
    return r;
  };
  // Copied out of the state here, so the callback in fetch reads only the command and these
  // values.
  const PayloadLimits limits{state.max_size, state.max_image_bytes};
  // Reading a file (a hung mount) and decoding need nothing of the terminal.
  const auto fetch = [&] {
    GraphicResult r;
    LockRelease::run(release, [&] { r = create_graphic_data(cmd, limits); });
    return r;
  };
  switch (cmd.action) {
    case Action::Transmit:
    case Action::TransmitAndDisplay: {
      log::debug("Creating graphic data: format={}, medium={}, compression={}, width={}, height={}, payload_len={}",
                 name(cmd.format), name(cmd.medium), name(cmd.compression), cmd.width, cmd.height,
                 cmd.payload.size());
      GraphicResult r = fetch();
      if (r.image) {
        log::debug("Graphic data created successfully: {}x{}", r.image->width, r.image->height);
        // No reply goes out for an automatic id, since the client never named the image.
        if (!cmd.automatic_id && q == 0) out.reply = encode_response(i, I, p, "OK");
        if (cmd.action == Action::TransmitAndDisplay) out.placement = placement();
        out.image = std::move(r.image);
        out.image_number = I;
      } else if (!cmd.automatic_id) {
        out.reply = encode_response_quiet(i, I, p, message(r.error), q);
      }
      break;
    }
    case Action::Query: {
      // The payload is decoded in full to learn whether it would work, and the image is then
      // dropped; only the reply is kept.
      GraphicResult r = fetch();
      if (r.image) {
        if (q == 0) out.reply = encode_response(i, I, p, "OK");
      } else {
        out.reply = encode_response_quiet(i, I, p, message(r.error), q);
      }
      break;
    }
    case Action::Put:
      out.placement = placement();
      if (!cmd.automatic_id && q == 0) out.reply = encode_response(i, I, p, "OK");
      // Whether the image exists is not looked up here, so the outcome holds both the success
      // reply and this one for a missing image.
      out.fallback_reply = encode_response_quiet(i, I, p, "ENOENT: image not found", q);
      break;
    case Action::Delete: {
      KittyDeleteRequest d;
      d.image_id = cmd.image_id;
      d.image_number = I;
      d.placement_id = p;
      // For deletion the x and y keys, stored as the source position, are passed on as the place
      // to delete at.
      d.x = cmd.source_x;
      d.y = cmd.source_y;
      d.z_index = cmd.z_index;
      const uint8_t s = cmd.delete_specifier;
      // An upper-case letter asks for the data to be freed too: 'I' becomes specifier 'i' with
      // free_data set.
      d.free_data = s >= 'A' && s <= 'Z';
      d.specifier = d.free_data ? uint8_t(s - 'A' + 'a') : s;
      out.delete_request = d;
      break;
    }
    case Action::Frame:
    case Action::Animate:
    case Action::Compose:
      if (cmd.automatic_id) break;
      out.reply = encode_response_quiet(i, I, p, "EINVAL:unsupported action", q);
      // encode_response_quiet also gives nothing when the command has neither id nor number; the
      // error is then sent without keys.
      if (!out.reply && q != 2) out.reply = "\x1b_G;EINVAL:unsupported action\x1b\\";
      break;
  }
  return out;
}

}  // namespace

// nullopt means that there is nothing to do or say: malformed input, a payload that does not
// decode, or an upload dropped for size or memory. Conflicting ids still give an outcome, which
// holds only the error reply.
std::optional<KittyGraphicsOutcome> parse(std::span<const std::string_view> params, KittyGraphicsState& state,
                                          LockRelease* release) {
  if (params.empty() || params[0] != "G") {
    log::debug("Kitty graphics parse failed: first param is not 'G'");
    return std::nullopt;
  }
  // Skips building the previews when debug messages are not logged.
  if (log::threshold() <= log::Level::debug) {
    log::debug("Kitty graphics parse: starting with {} params", params.size());
    for (size_t k = 0; k < params.size(); ++k) {
      log::debug("  param[{}] length={}, preview={}", k, params[k].size(), preview(params[k]));
    }
  }
  KittyGraphicsCommand cmd;
  cmd.received_at = state.clock();
  if (params.size() > 1 && !params[1].empty()) {
    const std::string_view control = params[1];
    if (!utf8::validate(control).valid) return std::nullopt;
    bool have_action = false;
    // A first pass just for the action, as it may stand behind keys that depend on it: in
    // "s=3,a=a" the s belongs to the animation and is not a width. The first `a` wins.
    for_each_key(control, [&](char k, std::string_view v) {
      if (k == 'a' && !have_action) {
        cmd.action = action_of(v);
        have_action = true;
      }
    });
    for_each_key(control, [&](char k, std::string_view v) { apply_key(cmd, k, v); });
  }
  if (params.size() > 2 && !params[2].empty()) {
    const std::string_view text = params[2];
    try {
      // Sized for the longest possible result, decoded in place, then cut to the bytes really
      // written.
      cmd.payload.resize(base64::maximal_decoded_length(text));
      const base64::Result r = base64::decode_into(text, cmd.payload.data());
      if (!r.ok()) {
        log::debug("Base64 payload decode failed");
        return std::nullopt;
      }
      cmd.payload.resize(r.count);
    } catch (const std::bad_alloc&) {
      log::warn("Kitty graphics: no memory for a payload of {} bytes", text.size());
      return std::nullopt;
    }
  }

  const uint8_t q = cmd.quiet;
  // Refused before the key is chosen, so a contradictory command leaves the stored uploads as they
  // are.
  if (cmd.image_id != 0 && cmd.image_number != 0) {
    KittyGraphicsOutcome out;
    if (q < 2) {
      out.reply = encode_response(cmd.image_id, cmd.image_number, cmd.placement_id,
                                  "EINVAL: image ID and number are mutually exclusive");
    }
    return out;
  }
  if (cmd.image_id == 0 && cmd.action == Action::Query) {
    KittyGraphicsOutcome out;
    if (q < 2) out.reply = encode_response(0, cmd.image_number, cmd.placement_id, "EINVAL: image ID required");
    return out;
  }

  uint32_t key = 0;
  if (cmd.image_id != 0) {
    key = cmd.image_id;
  } else if (cmd.image_number != 0) {
    key = cmd.image_number;
  } else if (state.upload_in_progress != 0) {
    // Follow-up chunks may come without id or number; they continue the upload that last received
    // a chunk.
    key = state.upload_in_progress;
  } else {
    // The command named nothing at all, so it gets an id of its own, and the automatic_id mark
    // keeps build from answering it.
    key = next_automatic_id(state.next_automatic_id);
    cmd.image_id = key;
    cmd.automatic_id = true;
  }

  if (!state.uploads.empty()) evict_stale_chunks(state);

  if (cmd.more_chunks) {
    state.upload_in_progress = key;
    auto it = state.uploads.find(key);
    try {
      if (it == state.uploads.end()) {
        // Makes room before the insert, while the key still counts as new for the limit on the
        // number of uploads.
        make_room(state, key, cmd.payload.size());
        const size_t len = cmd.payload.size();
        if (cmd.data_size != 0 && cmd.data_size > cmd.payload.capacity()) {
          // The declared size is only a hint to save reallocations. The smallest of the three
          // bounds is reserved, so a large claim in a small chunk does not claim that much memory.
          cmd.payload.reserve(std::min<size_t>({size_t(cmd.data_size), state.max_size, kMaxUploadReservation}));
          log::debug("First chunk for image key {}: {} bytes, reserved {} bytes total", key, len, cmd.data_size);
        } else {
          log::debug("First chunk for image key {}: {} bytes", key, len);
        }
        cmd.received_at = state.clock();
        // The whole command is stored: its action, format, ids and quiet setting apply when the
        // last chunk arrives.
        state.uploads.insert_or_assign(key, std::move(cmd));
      } else {
        // From later chunks only the payload is taken; their other keys have no effect on the
        // stored command.
        KittyGraphicsCommand& stored = it->second;
        if (saturating_add(stored.payload.size(), cmd.payload.size()) > state.max_size) {
          log::debug("Dropping chunked upload {}: would exceed MAX_SIZE ({})", key, kMaxSize);
          // An upload that grows too large is dropped whole, without a reply.
          state.uploads.erase(it);
          state.upload_in_progress = 0;
          return std::nullopt;
        }
        make_room(state, key, cmd.payload.size());
        append(stored.payload, cmd.payload);
        // Age counts from the latest chunk, so a slow upload that keeps arriving does not go
        // stale.
        stored.received_at = state.clock();
        log::debug("Appended chunk for image key {}: {} bytes accumulated", key, stored.payload.size());
      }
    } catch (const std::bad_alloc&) {
      log::warn("Dropping chunked upload {}: out of memory", key);
      // Erased by key, as the failure may have come before the entry was inserted; erasing an
      // absent key does nothing.
      state.uploads.erase(key);
      state.upload_in_progress = 0;
      return std::nullopt;
    }
    KittyGraphicsOutcome out;
    out.pending = true;
    return out;
  }

  // Takes the upload out of the map, so each early return below also frees it. A command that was
  // never split finds no entry and goes on with its own payload.
  if (auto node = state.uploads.extract(key)) {
    KittyGraphicsCommand& stored = node.mapped();
    if (saturating_add(stored.payload.size(), cmd.payload.size()) > state.max_size) {
      log::debug("Dropping final chunk {}: would exceed MAX_SIZE ({})", key, kMaxSize);
      state.upload_in_progress = 0;
      return std::nullopt;
    }
    try {
      append(stored.payload, cmd.payload);
    } catch (const std::bad_alloc&) {
      log::warn("Dropping final chunk {}: out of memory", key);
      state.upload_in_progress = 0;
      return std::nullopt;
    }
    // The last chunk's bytes are already in `stored`, so replacing `cmd` loses only that chunk's
    // other keys; those of the first chunk are the ones that count.
    cmd = std::move(stored);
    log::debug("Retrieved accumulated image key {}: total {} bytes", key, cmd.payload.size());
    state.upload_in_progress = 0;
  }

  // An image named by its number alone gets an id of its own, so that numbered images neither
  // overwrite each other under id 0 nor stay unreachable for put and delete.
  if (cmd.image_id == 0 && cmd.image_number != 0 &&
      (cmd.action == Action::Transmit || cmd.action == Action::TransmitAndDisplay)) {
    // Done after joining, so a split upload takes one id in total and not one per chunk. Put and
    // delete keep image id 0 and pass the number on.
    cmd.image_id = next_automatic_id(state.next_automatic_id);
    cmd.id_from_number = true;
  }

  log::debug("Kitty graphics action: {}, format={}, width={}, height={}, image_id={}, payload_len={}",
             name(cmd.action), name(cmd.format), cmd.width, cmd.height, cmd.image_id, cmd.payload.size());
  return build(cmd, state, release);
}

}  // namespace kel::kitty
