#include "vt/ansi/kitty_payload.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kel::kitty {
namespace {

GraphicResult fail(GraphicError e) { return GraphicResult{std::nullopt, e}; }

// ---- media ----

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Fetched {
  std::vector<uint8_t> bytes;
  std::optional<GraphicError> error;
};

// Reads `amount` bytes at `offset` with pread, so that a file or object that shrinks meanwhile
// gives a short read instead of a fault.
bool read_exactly(int fd, uint64_t offset, size_t amount, std::vector<uint8_t>& out) {
  out.resize(amount);
  size_t done = 0;
  while (done < amount) {
    const ssize_t n = ::pread(fd, out.data() + done, amount - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Reads from the start to the end, stopping after limit + 1 bytes. False on a read error.
bool read_whole(int fd, size_t limit, std::vector<uint8_t>& out) {
  out.clear();
  uint64_t offset = 0;
  std::vector<uint8_t> chunk(1u << 16);
  for (;;) {
    const size_t want = std::min(chunk.size(), limit + 1 - out.size());
    if (want == 0) return true;
    const ssize_t n = ::pread(fd, chunk.data(), want, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), chunk.data(), chunk.data() + n);
    offset += uint64_t(n);
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<std::string> resolve(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

// Pseudo-file systems hold files that look regular but carry process state and devices;
// /dev/shm is the one place under /dev where clients put image data.
bool denied(const std::string& resolved) {
  if (resolved.starts_with("/dev/shm/")) return false;
  const std::string l = lower(resolved);
  return l.find("/proc/") != std::string::npos || l.find("/sys/") != std::string::npos ||
         l.find("/dev/") != std::string::npos;
}

bool is_temporary_directory(const std::string& dir) {
  std::vector<std::string> roots = {"/tmp", "/var/tmp", "/dev/shm"};
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') {
    if (auto r = resolve(t)) roots.push_back(*r);
  }
  return std::find(roots.begin(), roots.end(), dir) != roots.end();
}

std::atomic<int> g_time_limited{0};

// `opened` is set once the file is open, so that a read that never returns can be told from a
// look-up that never returns; `awaited` is asked before a temporary file is removed.
Fetched fetch_file(const KittyGraphicsCommand& cmd, const PayloadLimits& limits, std::atomic<bool>& opened,
                   const std::function<bool()>& awaited) {
  const bool temp = cmd.medium == TransmissionMedium::TempFile;
  log::debug("File path payload: {} bytes", cmd.payload.size());
  const std::string path(cmd.payload.begin(), cmd.payload.end());
  if (!utf8::validate(path).valid || path.find('\0') != std::string::npos) return {{}, GraphicError::InvalidData};
  log::debug("File path: {}", path);

  // Everything below acts on the resolved path, so a symbolic link cannot lead the checks
  // somewhere else than the read.
  const auto resolved = resolve(path);
  struct stat st {};
  if (!resolved || ::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {{}, GraphicError::FileNotFound};
  }
  if (denied(*resolved)) return {{}, GraphicError::InvalidData};
  if (temp) {
    // Only a file of our own kind, directly in a temporary directory and not reached through a
    // link, may be removed after reading.
    struct stat lst {};
    const size_t slash = resolved->rfind('/');
    const std::string dir = slash == 0 ? "/" : resolved->substr(0, slash);
    const std::string file = resolved->substr(slash + 1);
    if (::lstat(path.c_str(), &lst) != 0 || S_ISLNK(lst.st_mode) ||
        file.find(kTempFileMarker) == std::string::npos || !is_temporary_directory(dir)) {
      return {{}, GraphicError::InvalidData};
    }
  }
  if (cmd.data_size > limits.max_size) return {{}, GraphicError::ImageTooLarge};

  Fd fd(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat fst {};
  if (fd.get() < 0 || ::fstat(fd.get(), &fst) != 0 || !S_ISREG(fst.st_mode)) return {{}, GraphicError::FileNotFound};
  opened = true;

  Fetched out;
  if (cmd.data_size != 0) {
    // A range past the end would fail the read anyway: refuse it before its buffer is made.
    if (uint64_t(cmd.data_offset) + cmd.data_size > uint64_t(fst.st_size) ||
        !read_exactly(fd.get(), cmd.data_offset, cmd.data_size, out.bytes)) {
      return {{}, GraphicError::InvalidData};
    }
  } else {
    if (uint64_t(fst.st_size) > limits.max_size) return {{}, GraphicError::ImageTooLarge};
    if (!read_whole(fd.get(), limits.max_size, out.bytes)) return {{}, GraphicError::InvalidData};
    if (out.bytes.size() > limits.max_size) return {{}, GraphicError::ImageTooLarge};
  }
  if (temp) {
    // The name may have been pointed at another file since it was opened: remove it only while
    // it is still the file that was read.
    struct stat now {};
    // A read given up on has been answered as failed: the file stays, as after any failed read.
    if (awaited() && ::lstat(resolved->c_str(), &now) == 0 && now.st_dev == fst.st_dev && now.st_ino == fst.st_ino) {
      ::unlink(resolved->c_str());
    }
  }
  return out;
}

// A file on a mount that stopped answering blocks whatever touches it, for good, and the pane's
// reader waiting on it could not pass on even the user's Ctrl+C; so the file is read aside and
// waited for only so long.
Fetched fetch_file_in_time(const KittyGraphicsCommand& cmd, const PayloadLimits& limits) {
  struct Read {
    KittyGraphicsCommand cmd;
    PayloadLimits limits;
    std::atomic<bool> opened{false};
    Fetched out;
  };
  auto read = std::make_shared<Read>();
  read->cmd.medium = cmd.medium;
  read->cmd.payload = cmd.payload;
  read->cmd.data_size = cmd.data_size;
  read->cmd.data_offset = cmd.data_offset;
  read->limits = limits;
  const bool finished = run_with_time_limit(limits.file_wait, [read](const std::function<bool()>& awaited) {
    try {
      read->out = fetch_file(read->cmd, read->limits, read->opened, awaited);
    } catch (const std::bad_alloc&) {
      read->out = {{}, GraphicError::ImageTooLarge};
    } catch (const std::length_error&) {
      read->out = {{}, GraphicError::ImageTooLarge};
    }
  });
  if (finished) return std::move(read->out);
  static log::Throttle flood;
  flood.warn("Kitty image: the file did not answer within {} ms", limits.file_wait.count());
  return {{}, read->opened ? GraphicError::InvalidData : GraphicError::FileNotFound};
}

Fetched fetch_shared_memory(const KittyGraphicsCommand& cmd, const PayloadLimits& limits) {
  log::debug("Shared memory name payload: {} bytes", cmd.payload.size());
  const std::string name(cmd.payload.begin(), cmd.payload.end());
  if (!utf8::validate(name).valid || name.find('\0') != std::string::npos) return {{}, GraphicError::InvalidData};
  log::debug("Opening shared memory: {}, expected size: {}", name, uint64_t(cmd.width) * cmd.height * 3);
  // Any file in the objects' folder opens here, a FIFO too, which without O_NONBLOCK waits for a
  // writer for ever.
  Fd fd(::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
  if (fd.get() < 0) {
    const int err = errno;
    log::debug("Failed to open shared memory '{}': {} (errno: {})", name, std::strerror(err), err);
    return {{}, GraphicError::FileNotFound};
  }
  // The protocol hands the object over: it is removed on every path from here on, unless it is
  // no object at all.
  struct Unlink {
    const std::string& name;
    bool armed = true;
    ~Unlink() {
      if (armed) ::shm_unlink(name.c_str());
    }
  } unlink_object{name};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    log::debug("Failed to fstat shared memory");
    return {{}, GraphicError::InvalidData};
  }
  if (!S_ISREG(st.st_mode)) {
    unlink_object.armed = false;
    log::debug("Shared memory '{}' is not an object", name);
    return {{}, GraphicError::InvalidData};
  }
  const uint64_t size = uint64_t(st.st_size);
  log::debug("Shared memory size: {} bytes", size);
  const uint64_t amount = cmd.data_size != 0 ? cmd.data_size : size;
  // In 64 bits: offset + amount cannot wrap.
  if (amount > size || uint64_t(cmd.data_offset) + amount > size) {
    log::debug("Requested size {} exceeds shared memory size {}", amount, size);
    return {{}, GraphicError::InvalidData};
  }
  if (amount > limits.max_size) return {{}, GraphicError::ImageTooLarge};
  Fetched out;
  if (amount == 0 || !read_exactly(fd.get(), cmd.data_offset, size_t(amount), out.bytes)) {
    log::debug("Failed to read shared memory");
    return {{}, GraphicError::InvalidData};
  }
  log::debug("Successfully read {} bytes from shared memory", amount);
  return out;
}

// ---- pixel formats ----

size_t bytes_per_pixel(Format f) {
  switch (f) {
    case Format::Gray: return 1;
    case Format::GrayAlpha: return 2;
    case Format::Rgb24: return 3;
    case Format::Rgba32:
    case Format::Png: return 4;
  }
  return 4;
}

bool all_opaque(const std::vector<uint8_t>& rgba) {
  const uint8_t* p = rgba.data();
  const size_t n = rgba.size() / 4;
  uint8_t acc = 0xFF;
  for (size_t i = 0; i < n; ++i) acc &= p[4 * i + 3];
  return acc == 0xFF;
}

// Widens `data` (at least width x height pixels of `format`) to RGBA. Rgba32 data of exactly the
// right length is taken over without a copy.
std::vector<uint8_t> widen(std::vector<uint8_t>&& data, Format format, size_t pixels, bool& opaque) {
  if (format == Format::Rgba32) {
    data.resize(pixels * 4);
    data.shrink_to_fit();
    opaque = all_opaque(data);
    return std::move(data);
  }
  std::vector<uint8_t> out(pixels * 4);
  const uint8_t* s = data.data();
  uint8_t* d = out.data();
  opaque = true;
  switch (format) {
    case Format::Gray:
      for (size_t i = 0; i < pixels; ++i) d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = s[i], d[4 * i + 3] = 255;
      break;
    case Format::GrayAlpha: {
      uint8_t acc = 0xFF;
      for (size_t i = 0; i < pixels; ++i) {
        d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = s[2 * i];
        d[4 * i + 3] = s[2 * i + 1];
        acc &= s[2 * i + 1];
      }
      opaque = acc == 0xFF;
      break;
    }
    case Format::Rgb24:
      for (size_t i = 0; i < pixels; ++i) {
        d[4 * i] = s[3 * i];
        d[4 * i + 1] = s[3 * i + 1];
        d[4 * i + 2] = s[3 * i + 2];
        d[4 * i + 3] = 255;
      }
      break;
    default: break;
  }
  return out;
}

// ---- PNG ----

struct PngReader {
  std::span<const uint8_t> in;
  size_t at = 0;
  std::string error;
  std::vector<uint8_t> out;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  size_t max_bytes = 0;
  bool too_large = false;
};

void png_read_mem(png_structp png, png_bytep dst, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (r->in.size() - r->at < n) png_error(png, "unexpected end of data");
  std::memcpy(dst, r->in.data() + r->at, n);
  r->at += n;
}

void png_fail(png_structp png, png_const_charp msg) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  r->error = msg != nullptr ? msg : "error";
  png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// Kept apart from decode_png so that no object with a destructor lives in the frame that
// setjmp returns into; a C++ exception (allocation) passes through it to the caller's guard.
bool png_run(png_structp png, png_infop info, PngReader* r) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, r, &png_read_mem);
  png_set_chunk_malloc_max(png, kMaxPngAlloc);
  png_read_info(png, info);
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(png, info, &r->width, &r->height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  // Checked from the header, before any pixel buffer exists.
  if (r->width > kMaxImageSide || r->height > kMaxImageSide) return false;
  const uint64_t need = uint64_t(r->width) * r->height * 4;
  if (need > r->max_bytes || need > kMaxPngAlloc) {
    r->too_large = true;
    return false;
  }
  // Every colour type and depth ends as 8-bit RGBA; 16-bit samples keep their high byte.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(r->width) * 4) png_error(png, "unexpected row layout");
  r->out.resize(size_t(need));
  r->rows.resize(r->height);
  for (png_uint_32 y = 0; y < r->height; ++y) r->rows[y] = r->out.data() + size_t(y) * r->width * 4;
  png_read_image(png, r->rows.data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

GraphicResult decode_png(std::span<const uint8_t> bytes, GraphicId id, const PayloadLimits& limits) {
  log::debug("Decoding PNG, pixel_data length: {}", bytes.size());
  PngReader reader;
  reader.in = bytes;
  reader.max_bytes = limits.max_image_bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, &png_fail, &png_quiet);
  if (png == nullptr) return fail(GraphicError::InvalidData);
  png_infop info = png_create_info_struct(png);
  struct Guard {
    png_structp& png;
    png_infop& info;
    ~Guard() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
  } guard{png, info};
  if (info == nullptr) return fail(GraphicError::InvalidData);
  if (!png_run(png, info, &reader)) {
    if (reader.too_large) {
      log::debug("PNG of {}x{} is larger than the image limit", reader.width, reader.height);
      return fail(GraphicError::ImageTooLarge);
    }
    if (reader.width > kMaxImageSide || reader.height > kMaxImageSide) {
      log::debug("PNG decoded successfully: {}x{}", reader.width, reader.height);
      return fail(GraphicError::DimensionsTooLarge);
    }
    log::debug("PNG decode failed: {:?}", reader.error);
    return fail(GraphicError::InvalidData);
  }
  log::debug("PNG decoded successfully: {}x{}", reader.width, reader.height);
  const bool opaque = all_opaque(reader.out);
  GraphicData g = GraphicData::from_rgba(id, reader.width, reader.height, std::move(reader.out));
  g.is_opaque = opaque;
  return GraphicResult{std::move(g), {}};
}

std::optional<std::vector<uint8_t>> inflate_zlib(std::span<const uint8_t> in, size_t max_out, size_t size_hint,
                                                 GraphicError& error) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    error = GraphicError::DecompressionFailed;
    return std::nullopt;
  }
  struct End {
    z_stream& zs;
    ~End() { inflateEnd(&zs); }
  } end{zs};
  std::vector<uint8_t> out;
  // One byte past the hint, so that an exact-size stream ends without another growth step. The
  // hint comes from the command, not the stream: deflate expands its input at most 1032 times,
  // so a few bytes announcing a huge image reserve no more than they could fill.
  const size_t most = in.size() > max_out / 1032 ? max_out : in.size() * 1032 + 64;
  const size_t first = size_hint != 0 ? std::min(size_hint, most) : std::max<size_t>(in.size() * 4, 4096);
  out.resize(std::min(max_out, first) + 1);
  zs.next_in = const_cast<Bytef*>(in.data());
  size_t in_left = in.size();
  size_t produced = 0;
  for (;;) {
    const uInt in_chunk = uInt(std::min<size_t>(in_left, 1u << 30));
    zs.avail_in = in_chunk;
    const size_t room = std::min<size_t>(out.size() - produced, 1u << 30);
    zs.next_out = out.data() + produced;
    zs.avail_out = uInt(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    in_left -= in_chunk - zs.avail_in;
    if (produced > max_out) {
      error = GraphicError::ImageTooLarge;
      return std::nullopt;
    }
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error = GraphicError::DecompressionFailed;
      return std::nullopt;
    }
    if (zs.avail_out == 0) {
      if (out.size() > max_out) {
        error = GraphicError::ImageTooLarge;
        return std::nullopt;
      }
      out.resize(std::min(max_out + 1, out.size() * 2));
    } else if (in_left == 0 && zs.avail_in == 0) {
      // Truncated: no input left and the stream has not ended.
      error = GraphicError::DecompressionFailed;
      return std::nullopt;
    }
  }
  out.resize(produced);
  return out;
}

GraphicResult create_graphic_data(KittyGraphicsCommand& cmd, const PayloadLimits& limits) {
  const bool png = cmd.format == Format::Png;
  if (!png && (cmd.width > kMaxImageSide || cmd.height > kMaxImageSide)) {
    log::debug("Rejecting kitty image: {}x{} exceeds {} cap", cmd.width, cmd.height, kMaxImageSide);
    return fail(GraphicError::DimensionsTooLarge);
  }
  try {
    std::vector<uint8_t> data;
    switch (cmd.medium) {
      case TransmissionMedium::Direct:
        if (cmd.payload.size() > limits.max_size) return fail(GraphicError::ImageTooLarge);
        log::debug("Using decoded Direct payload: {} bytes", cmd.payload.size());
        data = std::move(cmd.payload);
        break;
      case TransmissionMedium::File:
      case TransmissionMedium::TempFile: {
        Fetched f = fetch_file_in_time(cmd, limits);
        if (f.error) return fail(*f.error);
        data = std::move(f.bytes);
        break;
      }
      case TransmissionMedium::SharedMemory: {
        Fetched f = fetch_shared_memory(cmd, limits);
        if (f.error) return fail(*f.error);
        data = std::move(f.bytes);
        break;
      }
    }
    cmd.payload = {};

    const size_t bpp = bytes_per_pixel(cmd.format);
    const uint64_t needed = uint64_t(cmd.width) * cmd.height * bpp;
    if (cmd.compression == Compression::Zlib) {
      GraphicError err{};
      auto inflated = inflate_zlib(data, limits.max_size, png || needed > limits.max_size ? 0 : size_t(needed), err);
      if (!inflated) return fail(err);
      data = std::move(*inflated);
    }

    GraphicResult result;
    if (png) {
      result = decode_png(data, cmd.image_id, limits);
      if (!result.image) return result;
    } else {
      if (cmd.width == 0 || cmd.height == 0) return fail(GraphicError::DimensionsRequired);
      if (needed > limits.max_size) return fail(GraphicError::ImageTooLarge);
      const uint64_t rgba = uint64_t(cmd.width) * cmd.height * 4;
      if (rgba > limits.max_image_bytes) return fail(GraphicError::ImageTooLarge);
      if (data.size() < needed) {
        log::debug("Pixel data size insufficient: got {} bytes, expected at least {}", data.size(), needed);
        return fail(GraphicError::InvalidData);
      }
      const size_t pixels = size_t(cmd.width) * cmd.height;
      bool opaque = false;
      std::vector<uint8_t> out = widen(std::move(data), cmd.format, pixels, opaque);
      GraphicData g = GraphicData::from_rgba(cmd.image_id, cmd.width, cmd.height, std::move(out));
      g.is_opaque = opaque;
      result.image = std::move(g);
    }
    GraphicData& g = *result.image;
    if (cmd.columns != 0 || cmd.rows != 0) {
      using Tag = ResizeParameter::Tag;
      ResizeCommand r;
      r.width = cmd.columns != 0 ? ResizeParameter{Tag::Cells, cmd.columns} : ResizeParameter{};
      r.height = cmd.rows != 0 ? ResizeParameter{Tag::Cells, cmd.rows} : ResizeParameter{};
      r.preserve_aspect_ratio = cmd.columns == 0 || cmd.rows == 0;
      g.resize = r;
    }
    return result;
  } catch (const std::bad_alloc&) {
    log::warn("Kitty image: out of memory while decoding");
    return fail(cmd.compression == Compression::Zlib ? GraphicError::DecompressionFailed : GraphicError::ImageTooLarge);
  } catch (const std::length_error&) {
    return fail(GraphicError::ImageTooLarge);
  }
}

bool run_with_time_limit(std::chrono::milliseconds limit, std::function<void(const std::function<bool()>& awaited)> work) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  // Taken in one step: panes reaching the cap together would each see room and pass it.
  int running = g_time_limited.load();
  do {
    if (running >= kMaxStuckFileReads) return false;
  } while (!g_time_limited.compare_exchange_weak(running, running + 1));
  try {
    std::thread([shared, work = std::move(work)] {
      const std::function<bool()> awaited = [&shared] {
        std::lock_guard lock(shared->m);
        return !shared->abandoned;
      };
      work(awaited);
      {
        std::lock_guard lock(shared->m);
        shared->done = true;
      }
      shared->cv.notify_all();
      --g_time_limited;
    }).detach();
  } catch (const std::system_error&) {
    --g_time_limited;
    return false;
  }
  std::unique_lock lock(shared->m);
  if (shared->cv.wait_for(lock, limit, [&] { return shared->done; })) return true;
  shared->abandoned = true;
  return false;
}

int time_limited_running() { return g_time_limited.load(); }

}  // namespace kel::kitty
