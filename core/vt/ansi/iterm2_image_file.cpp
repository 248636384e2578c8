/*
 * Turns the bytes of an image file into 8-bit RGBA pixels, or into a text that says why it could
 * not. decode_image_file picks a decoder by the file's signature and hands it a Target, which
 * carries the image id and the caller's size filter. The decoders read the header first, put its
 * sides through the limits and the filter, and only then make a pixel buffer. JPEG, GIF, WebP and
 * TIFF go through their libraries, PNG goes to the kitty decoder, and BMP, ICO and PNM are parsed
 * here; an ICO entry ends in the PNG decoder or in the bitmap reader it shares with BMP. Image and
 * error text come back in the same Decoded variant, and no state outlives a call.
 */
#include "vt/ansi/iterm2_image_file.hpp"

#include <bit>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "vt/ansi/kitty_payload.hpp"

namespace kel::iterm2 {
namespace {

using Bytes = std::span<const uint8_t>;
using Decoded = std::variant<GraphicData, std::string>;

// No bounds check here or in le32: the caller makes sure the bytes exist. The bytes 34 12 (hex)
// give 0x1234.
uint16_t le16(Bytes d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
// Each byte is widened before its shift, so a top byte of 0x80 or more does not land in the sign
// bit of an int.
uint32_t le32(Bytes d, size_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24; }

// The header's sides, checked before anything the size of the image is allocated.
std::optional<std::string> check_sides(uint64_t width, uint64_t height) {
  // Later code relies on this: the row strides computed from the width are then above zero, and
  // the BMP, ICO and PNM readers divide by them.
  if (width == 0 || height == 0) return fmt::format("image has no pixels ({}x{})", width, height);
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return fmt::format("image dimensions {}x{} exceed the limit of {} pixels per side", width, height, kMaxImageSide);
  }
  // The side limits come first, so the product cannot overflow 64 bits. At 10000 by 10000 it is
  // 400,000,000 bytes, below the 536,870,912 allowed, so this test only starts to bite when one of
  // the two constants is changed.
  if (width * height * 4 > kMaxDecoderAlloc) return fmt::format("image of {}x{} needs too much memory", width, height);
  return std::nullopt;
}

// The id to give the image and the caller's say on its sides.
struct Target {
  GraphicId id;
  // A reference: the filter must outlive the Target, which decode_image_file keeps only for the
  // length of its call.
  const SizeFilter& shown;

  // The limits, then the caller: both before any pixel buffer is made.
  std::optional<std::string> check(uint64_t width, uint64_t height) const {
    if (auto e = check_sides(width, height)) return e;
    // An empty filter, the default argument of decode_image_file, accepts every size that passed
    // the limits.
    if (shown && !shown(width, height)) return std::string(kNotShown);
    return std::nullopt;
  }
};

Decoded rgba_image(GraphicId id, size_t w, size_t h, std::vector<uint8_t> rgba) {
  return GraphicData::from_rgba(id, w, h, std::move(rgba));
}

// ---- PNG: the kitty decoder, which checks the header the same way ----
Decoded decode_png(Bytes d, const Target& t) {
  const GraphicId id = t.id;
  // The sides from IHDR, which a valid file has first; the decoder checks them again.
  if (d.size() >= 24 && std::memcmp(d.data() + 12, "IHDR", 4) == 0) {
    const auto be32 = [&](size_t at) { return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3]; };
    // The signature takes 8 bytes and the chunk length 4, so the type is at 12, the width at 16
    // and the height at 20. They end at byte 24, hence the size test above.
    const uint32_t w = be32(16), h = be32(20);
    // Only the caller's refusal is answered here. Sides beyond the limits fall through to the
    // decoder, which reports them as its own error, and the filter is not asked about them.
    if (!check_sides(w, h) && t.shown && !t.shown(w, h)) return std::string(kNotShown);
  }
  kitty::PayloadLimits limits;
  limits.max_image_bytes = kMaxDecoderAlloc;
  auto r = kitty::decode_png(d, id, limits);
  if (r.image) {
    // The header promises is_opaque false for every format, so whatever the PNG decoder set is
    // overwritten.
    r.image->is_opaque = false;
    return std::move(*r.image);
  }
  if (r.error == kitty::GraphicError::DimensionsTooLarge || r.error == kitty::GraphicError::ImageTooLarge) {
    return std::string("PNG dimensions exceed the limit of 10000 pixels per side");
  }
  return std::string("invalid PNG data");
}

// ---- JPEG ----
struct JpegContext {
  // Must stay the first member: the callbacks get only cinfo->err and cast that pointer back to
  // the whole context.
  jpeg_error_mgr err;
  jpeg_progress_mgr progress{};
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  std::vector<uint8_t> out;
  // Filled when our own checks turn the image down, while `message` holds libjpeg's text.
  // decode_jpeg reports this one if it is not empty.
  std::string refusal;
  JDIMENSION width = 0, height = 0;
  const Target* target = nullptr;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The text is
// formatted first, then the jump lands in jpeg_run, which returns false.
void jpeg_fail(j_common_ptr cinfo) {
  auto* ctx = reinterpret_cast<JpegContext*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, ctx->message);
  std::longjmp(ctx->jump, 1);
}
// Drops warnings and traces, which libjpeg would print to stderr. Decoding goes on after a
// warning.
void jpeg_quiet(j_common_ptr, int) {}

// Each scan of a progressive file is a pass over the whole image, and a scan can take a few
// bytes: a file of thousands held the terminal for minutes. Encoders write about ten.
void jpeg_count_scans(j_common_ptr cinfo) {
  auto* ctx = reinterpret_cast<JpegContext*>(cinfo->err);
  // The scan being read, so the limit also stops a file whose scans are still arriving: 100
  // passes, 101 is refused.
  const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
  if (scan > kMaxJpegScans) {
    ctx->refusal = fmt::format("JPEG data has more than {} scans", kMaxJpegScans);
    std::longjmp(ctx->jump, 1);
  }
}

// Kept apart so that no object with a destructor lives in the frame that longjmp leaves.
bool jpeg_run(jpeg_decompress_struct* cinfo, JpegContext* ctx, Bytes d) {
  // Gives 0 when called directly and 1 when a callback jumps back. Results are kept in *ctx and
  // not in locals, because locals changed after setjmp have no dependable value after the jump.
  if (setjmp(ctx->jump)) return false;
  jpeg_create_decompress(cinfo);
  // Only possible after creation, which makes the memory manager that `mem` points to.
  cinfo->mem->max_memory_to_use = long(kMaxDecoderAlloc);
  // Set after creation, which clears it.
  ctx->progress.progress_monitor = &jpeg_count_scans;
  cinfo->progress = &ctx->progress;
  // libjpeg keeps the pointer and does not copy the data, so `d` has to stay valid until decoding
  // ends.
  jpeg_mem_src(cinfo, d.data(), static_cast<unsigned long>(d.size()));
  jpeg_read_header(cinfo, TRUE);
  // Between header and start on purpose: jpeg_start_decompress is where the large working buffers
  // are made and where a progressive file is read through.
  if (auto e = ctx->target->check(cinfo->image_width, cinfo->image_height)) {
    ctx->refusal = std::move(*e);
    return false;
  }
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  // libjpeg does not convert CMYK or YCCK to RGB, so those are taken as CMYK and converted below.
  // The others come out as RGBA with alpha 255.
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  ctx->width = cinfo->output_width;
  ctx->height = cinfo->output_height;
  ctx->out.resize(size_t(ctx->width) * ctx->height * 4);
  while (cinfo->output_scanline < cinfo->output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row address is computed anew on each
    // turn and the loop ends by itself.
    JSAMPROW row = ctx->out.data() + size_t(cinfo->output_scanline) * ctx->width * 4;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  if (cmyk) {
    // Adobe writes CMYK JPEGs inverted: each channel already holds 255 - ink.
    for (size_t i = 0; i < ctx->out.size(); i += 4) {
      const unsigned k = ctx->out[i + 3];
      // Channel times k over 255: 200 with k 128 gives (25600 + 127) / 255 = 100. k is read
      // beforehand because its byte becomes the alpha.
      for (int c = 0; c < 3; ++c) ctx->out[i + c] = uint8_t((ctx->out[i + c] * k + 127) / 255);
      ctx->out[i + 3] = 255;
    }
  }
  return true;
}

Decoded decode_jpeg(Bytes d, const Target& t) {
  const GraphicId id = t.id;
  jpeg_decompress_struct cinfo{};
  JpegContext ctx;
  ctx.target = &t;
  // The order matters: jpeg_std_error fills in the default handlers, so ours are set after it, and
  // all of them before jpeg_run, since even creation can fail.
  cinfo.err = jpeg_std_error(&ctx.err);
  ctx.err.error_exit = &jpeg_fail;
  ctx.err.emit_message = &jpeg_quiet;
  const bool ok = jpeg_run(&cinfo, &ctx, d);
  // Runs after success, refusal and error alike. `cinfo` starts zeroed, so destroying it is
  // harmless even if creation failed before it had a memory manager.
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return ctx.refusal.empty() ? std::string(ctx.message) : ctx.refusal;
  return rgba_image(id, ctx.width, ctx.height, std::move(ctx.out));
}

// ---- GIF: the first frame on its logical screen ----
struct GifInput {
  Bytes d;
  // Never exceeds d.size(), because gif_read advances it only by what it copied; the subtraction
  // there cannot wrap.
  size_t at = 0;
};

// At the end of the data it returns fewer bytes than asked, down to 0, which giflib treats as a
// read error.
int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  const size_t take = std::min(size_t(n), in->d.size() - in->at);
  std::memcpy(out, in->d.data() + in->at, take);
  in->at += take;
  return int(take);
}

std::string gif_error(int code) {
  const char* s = GifErrorString(code);
  // GifErrorString returns null for codes it does not know.
  return s ? s : "invalid GIF data";
}

// Walks the records up to the first image, draws that on the screen and returns, so later frames
// are not read. Extensions on the way are consumed, and a graphics control block among them
// supplies the transparent index.
Decoded decode_gif(Bytes d, const Target& t) {
  const GraphicId id = t.id;
  GifInput input{d, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&input, &gif_read, &err);
  if (!gif) return gif_error(err);
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e;
      DGifCloseFile(g, &e);
    }
  } closer{gif};
  // -1 equals no colour index, so without a control block no pixel is treated as transparent.
  int transparent = -1;
  while (true) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gif_error(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return std::string("GIF has no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return gif_error(gif->Error);
      // ext[0] is the block's length and its data starts at ext + 1; a graphics control block has
      // 4 bytes of data.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read until giflib gives null, or the next record type
      // would be read from the middle of the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return gif_error(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error(gif->Error);
    const GifImageDesc& f = gif->Image;
    // A logical screen side of 0 falls back to the frame's side.
    const size_t screen_w = gif->SWidth ? size_t(gif->SWidth) : size_t(f.Width);
    const size_t screen_h = gif->SHeight ? size_t(gif->SHeight) : size_t(f.Height);
    // The caller is asked about the screen, since that is the size of the resulting image. The
    // frame only has to keep the limits, because its lines are buffered too.
    if (auto e = t.check(screen_w, screen_h)) return *e;
    if (auto e = check_sides(f.Width, f.Height)) return *e;
    // The frame's own palette goes before the global one. With neither, `map` is null and the
    // image stays fully transparent.
    const ColorMapObject* map = f.ColorMap ? f.ColorMap : gif->SColorMap;
    // The frame's lines first, in the order the file holds them, and the screen only once they
    // all came: a file that declares a large screen and breaks off costs no screen.
    const size_t frame_w = size_t(f.Width);
    std::vector<uint8_t> lines;
    for (int y = 0; y < f.Height; ++y) {
      // Grows by one row per line, so memory follows the data that really arrived and not the
      // declared height.
      lines.resize(lines.size() + frame_w);
      if (DGifGetLine(gif, lines.data() + lines.size() - frame_w, f.Width) == GIF_ERROR) return gif_error(gif->Error);
    }
    // All zero is transparent black, which is what remains wherever the frame does not draw.
    std::vector<uint8_t> rgba(screen_w * screen_h * 4, 0);
    // Interlaced rows are stored in four passes. For height 10 they are 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    const int passes = f.Interlace ? 4 : 1;
    const uint8_t* line = lines.data();
    for (int pass = 0; pass < passes; ++pass) {
      const int start = f.Interlace ? kStart[pass] : 0, step = f.Interlace ? kStep[pass] : 1;
      for (int y = start; y < f.Height; y += step, line += frame_w) {
        const size_t sy = size_t(f.Top) + size_t(y);
        // A row below the screen is skipped, but the loop header still moves `line` on, so the
        // stored lines stay matched to their rows.
        if (sy >= screen_h) continue;
        for (size_t x = 0; x < frame_w; ++x) {
          const size_t sx = size_t(f.Left) + x;
          const int idx = line[x];
          // Parts right of the screen are clipped; the transparent index and indexes beyond the
          // palette leave the pixel as it was.
          if (sx >= screen_w || idx == transparent || !map || idx >= map->ColorCount) continue;
          uint8_t* p = rgba.data() + (sy * screen_w + sx) * 4;
          const GifColorType c = map->Colors[idx];
          p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
        }
      }
    }
    return rgba_image(id, screen_w, screen_h, std::move(rgba));
  }
}

// ---- WebP ----
Decoded decode_webp(Bytes d, const Target& t) {
  const GraphicId id = t.id;
  int w = 0, h = 0;
  // Reads only the header, so the sides are known and checked before the output buffer is made.
  if (!WebPGetInfo(d.data(), d.size(), &w, &h)) return std::string("invalid WebP data");
  if (auto e = t.check(uint64_t(w), uint64_t(h))) return *e;
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  // The last argument is the row stride in bytes. With the width at most 10000 it fits an int.
  if (!WebPDecodeRGBAInto(d.data(), d.size(), rgba.data(), rgba.size(), w * 4)) {
    return std::string("WebP data could not be decoded");
  }
  return rgba_image(id, size_t(w), size_t(h), std::move(rgba));
}

// ---- TIFF ----
struct TiffInput {
  Bytes d;
  toff_t at = 0;
  std::string error;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* in = static_cast<TiffInput*>(h);
  // tiff_seek accepts positions past the end, so the position is tested before the subtraction.
  // Reading there gives 0 bytes.
  if (n < 0 || in->at > in->d.size()) return 0;
  const size_t take = std::min(size_t(n), size_t(in->d.size() - in->at));
  std::memcpy(buf, in->d.data() + in->at, take);
  in->at += take;
  return tmsize_t(take);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* in = static_cast<TiffInput*>(h);
  const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? in->at : in->d.size();
  // toff_t is unsigned: a negative offset arrives as a huge value and the sum wraps to the right
  // place, so 100 plus -10 is 90.
  in->at = base + off;
  return in->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffInput*>(h)->d.size(); }
// Reports that no mapping is available, so libtiff reads through tiff_read.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}
int tiff_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* in = static_cast<TiffInput*>(user);
  // The first error is kept, as later ones tend to follow from it. Returning 1 tells libtiff not
  // to call its global handler as well.
  if (in->error.empty()) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    in->error = buf;
  }
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Decoded decode_tiff(Bytes d, const Target& t) {
  const GraphicId id = t.id;
  // libtiff holds a pointer to this as its client data and error target. It is declared before
  // `closer` so that it still exists when TIFFClose runs.
  TiffInput input{d, 0, {}};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  // A limit for each single allocation, not for their sum.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kMaxDecoderAlloc));
  TIFFOpenOptionsSetErrorHandlerExtR(opts, &tiff_error, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, &tiff_warning, &input);
  TIFF* tif = TIFFClientOpenExt("image", "rm", &input, &tiff_read, &tiff_write, &tiff_seek, &tiff_close, &tiff_size,
                                &tiff_map, &tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  const auto fail = [&](std::string fallback) { return input.error.empty() ? fallback : input.error; };
  if (!tif) return fail("invalid TIFF data");
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  // Zero is kept when a tag is missing, and the check below then refuses the image as having no
  // pixels.
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  if (auto e = t.check(w, h)) return *e;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  // The raster's words hold R, G, B, A from the low byte up: in memory, RGBA on this machine.
  static_assert(std::endian::native == std::endian::little);
  // libtiff's raster starts at the bottom left by default; top-left matches the row order used
  // here. The final 0 asks it not to stop at the first read error.
  if (!TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t*>(rgba.data()), ORIENTATION_TOPLEFT, 0)) {
    return fail("TIFF data could not be decoded");
  }
  return rgba_image(id, w, h, std::move(rgba));
}

// ---- BMP, and the device-independent bitmaps inside ICO files ----
struct Dib {
  int32_t width = 0, height = 0;
  uint16_t bpp = 0;
  uint32_t compression = 0;
  uint32_t masks[4] = {};
  // palette_entries of 0 means as many colours as the depth can index. The stride is 3 bytes per
  // colour after a 12-byte header, 4 otherwise.
  size_t palette_at = 0, palette_entries = 0, palette_stride = 4;
};

int mask_shift(uint32_t m) { return m ? __builtin_ctz(m) : 0; }
// Scales a bit field to 0..255. With mask 0x07E0 the shift is 5 and the maximum 63, so a field of
// 32 gives 32 * 255 / 63 = 129. An absent mask gives 255.
uint8_t masked(uint32_t v, uint32_t m) {
  if (!m) return 255;
  const uint32_t max = m >> mask_shift(m);
  return uint8_t(((v & m) >> mask_shift(m)) * 255 / max);
}

// Reads the info header at `at`; the palette follows it.
std::variant<Dib, std::string> read_dib_header(Bytes d, size_t at) {
  if (d.size() < at + 12) return std::string("truncated bitmap header");
  const uint32_t size = le32(d, at);
  Dib dib;
  if (size == 12) {
    dib.width = le16(d, at + 4);
    dib.height = int16_t(le16(d, at + 6));
    dib.bpp = le16(d, at + 10);
    dib.palette_stride = 3;
  } else if (size >= 40 && d.size() >= at + size) {
    dib.width = int32_t(le32(d, at + 4));
    // Kept signed: a negative height marks rows stored from the top down.
    dib.height = int32_t(le32(d, at + 8));
    dib.bpp = le16(d, at + 14);
    dib.compression = le32(d, at + 16);
    dib.palette_entries = le32(d, at + 32);
    if (dib.compression == 3 || dib.compression == 6) {
      // Compression 3 has masks for red, green and blue; 6 adds one for alpha.
      const size_t masks = dib.compression == 6 ? 4 : 3;
      // Right after a 40-byte header, or inside a larger one at the same place.
      const size_t mask_at = at + 40;
      if (d.size() < mask_at + 4 * masks) return std::string("truncated bitmap masks");
      for (size_t i = 0; i < masks; ++i) dib.masks[i] = le32(d, mask_at + 4 * i);
    }
    // Headers of 56 bytes or more have room for an alpha mask right after the three others, at 40
    // + 12 = 52.
    if (size >= 56 && dib.compression == 3) dib.masks[3] = le32(d, at + 52);
  } else {
    return std::string("unsupported bitmap header");
  }
  // Masks that follow a 40-byte header lie before the palette and are skipped; in larger headers
  // they are part of `size`. A BMP with its header at 14, size 40 and compression 3 gives 14 + 40
  // + 12 = 66.
  dib.palette_at = at + size + (size == 40 && dib.compression == 3 ? 12 : 0) + (size == 40 && dib.compression == 6 ? 16 : 0);
  return dib;
}

// The pixels at `pixels_at`, `rows` rows of the DIB (an ICO's DIB is followed by its mask).
std::variant<std::vector<uint8_t>, std::string> read_dib_pixels(Bytes d, const Dib& dib, size_t pixels_at, uint32_t w,
                                                                uint32_t h, bool bottom_up) {
  if (dib.compression != 0 && dib.compression != 3 && dib.compression != 6) {
    return std::string("compressed bitmaps are not supported");
  }
  const uint16_t bpp = dib.bpp;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return fmt::format("unsupported bitmap depth {}", bpp);
  }
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16
  // bytes.
  const size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
  // Counts the whole rows that are there by dividing, which avoids an overflowing product and
  // covers each row read below.
  if (pixels_at > d.size() || (d.size() - pixels_at) / stride < h) return std::string("truncated bitmap data");
  size_t colors = 0;
  if (bpp <= 8) {
    colors = dib.palette_entries ? dib.palette_entries : size_t(1) << bpp;
    colors = std::min<size_t>(colors, 256);
    if (dib.palette_at + colors * dib.palette_stride > d.size()) return std::string("truncated bitmap palette");
  }
  uint32_t masks[4] = {dib.masks[0], dib.masks[1], dib.masks[2], dib.masks[3]};
  const bool bitfields = dib.compression == 3 || dib.compression == 6;
  // Without masks of its own a 16-bit pixel is 5-5-5 with the top bit unused, hence opaque.
  if (!bitfields && bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    // Output row 0 is the top one, which a bottom-up bitmap stores last.
    const uint8_t* row = d.data() + pixels_at + stride * (bottom_up ? h - 1 - y : y);
    uint8_t* o = out.data() + size_t(y) * w * 4;
    for (uint32_t x = 0; x < w; ++x, o += 4) {
      if (bpp <= 8) {
        const size_t bit = size_t(x) * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12: byte 1,
        // shift 8 - 4 - 4 = 0, the low half.
        const unsigned idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index past the palette stays black, as `out` starts zeroed, and becomes opaque below.
        if (idx < colors) {
          const uint8_t* c = d.data() + dib.palette_at + idx * dib.palette_stride;
          o[0] = c[2], o[1] = c[1], o[2] = c[0];
        }
        o[3] = 255;
      } else if (bpp == 24 || (bpp == 32 && !bitfields)) {
        const uint8_t* p = row + size_t(x) * (bpp / 8);
        o[0] = p[2], o[1] = p[1], o[2] = p[0];
        // The fourth byte is taken as alpha for now; the pass after the loop decides whether it
        // meant anything.
        o[3] = bpp == 32 ? p[3] : 255;
      } else {
        const uint32_t v = bpp == 16 ? le16({row, stride}, size_t(x) * 2) : le32({row, stride}, size_t(x) * 4);
        o[0] = masked(v, masks[0]), o[1] = masked(v, masks[1]), o[2] = masked(v, masks[2]);
        o[3] = masks[3] ? masked(v, masks[3]) : 255;
      }
    }
  }
  // A 32-bit BI_RGB bitmap whose fourth bytes are all zero carries no alpha.
  if (bpp == 32 && !bitfields) {
    bool any = false;
    for (size_t i = 3; i < out.size() && !any; i += 4) any = out[i] != 0;
    if (!any) {
      for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    }
  }
  return out;
}

Decoded decode_bmp(Bytes d, const Target& t) {
  const GraphicId id = t.id;
  if (d.size() < 14) return std::string("truncated BMP file header");
  auto h = read_dib_header(d, 14);
  if (auto* e = std::get_if<std::string>(&h)) return *e;
  const Dib& dib = std::get<Dib>(h);
  // Widened before abs, since the lowest int32_t has no positive counterpart in 32 bits. It
  // becomes 2147483648, which the check refuses.
  const uint64_t w = uint64_t(std::abs(int64_t(dib.width))), ht = uint64_t(std::abs(int64_t(dib.height)));
  if (dib.width < 0) return std::string("negative bitmap width");
  if (auto e = t.check(w, ht)) return *e;
  // Byte 10 of the file header gives the offset of the pixels, counted from the start of the file.
  auto px = read_dib_pixels(d, dib, le32(d, 10), uint32_t(w), uint32_t(ht), dib.height > 0);
  if (auto* e = std::get_if<std::string>(&px)) return *e;
  return rgba_image(id, w, ht, std::move(std::get<std::vector<uint8_t>>(px)));
}

Decoded decode_ico(Bytes d, const Target& t) {
  const GraphicId id = t.id;
  if (d.size() < 6) return std::string("truncated ICO header");
  const size_t count = le16(d, 4);
  if (count == 0 || d.size() < 6 + 16 * count) return std::string("truncated ICO directory");
  // The largest image, as viewers show it.
  size_t best = 0;
  uint64_t best_area = 0;
  uint16_t best_bpp = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * i;
    // One byte cannot hold 256, so the directory writes it as 0.
    const uint64_t w = d[e] ? d[e] : 256, h = d[e + 1] ? d[e + 1] : 256;
    const uint16_t bpp = le16(d, e + 6);
    // Area decides, then depth: of two 32x32 entries with 8 and 32 bits the second wins. Full ties
    // keep the earlier entry.
    if (w * h > best_area || (w * h == best_area && bpp > best_bpp)) best = i, best_area = w * h, best_bpp = bpp;
  }
  const size_t e = 6 + 16 * best;
  const size_t size = le32(d, e + 8), offset = le32(d, e + 12);
  if (offset > d.size() || d.size() - offset < size) return std::string("truncated ICO image");
  // From here on offsets count from the start of this entry, not of the file.
  const Bytes img = d.subspan(offset, size);
  if (detect_format(img) == ImageFormat::Png) return decode_png(img, t);
  auto h = read_dib_header(img, 0);
  if (auto* err = std::get_if<std::string>(&h)) return *err;
  const Dib& dib = std::get<Dib>(h);
  // The DIB's height counts the colour rows and the mask rows.
  const uint64_t w = uint64_t(std::max(dib.width, 0)), ht = uint64_t(std::abs(int64_t(dib.height))) / 2;
  // The directory's sides only chose the entry; the sides in the bitmap itself are checked and
  // used.
  if (auto err = t.check(w, ht)) return *err;
  const size_t colors = dib.bpp <= 8 ? (dib.palette_entries ? dib.palette_entries : size_t(1) << dib.bpp) : 0;
  // An ICO entry has no pixel offset, so the pixels are taken to follow the palette. The colour
  // count has to be worked out as in read_dib_pixels, or pixels and palette would disagree.
  const size_t pixels_at = dib.palette_at + std::min<size_t>(colors, 256) * dib.palette_stride;
  auto px = read_dib_pixels(img, dib, pixels_at, uint32_t(w), uint32_t(ht), true);
  if (auto* err = std::get_if<std::string>(&px)) return *err;
  auto rgba = std::move(std::get<std::vector<uint8_t>>(px));
  // 32-bit entries carry alpha of their own, so their mask is not applied.
  if (dib.bpp < 32) {
    // The AND mask: a set bit makes the pixel transparent.
    const size_t stride = (size_t(w) * dib.bpp + 31) / 32 * 4;
    // The mask follows the colour rows with one bit per pixel and its own padding: a width of 48
    // takes 8 bytes per row.
    const size_t mask_at = pixels_at + stride * ht, mask_stride = (size_t(w) + 31) / 32 * 4;
    // A mask that is missing or cut short is ignored and the image stays as decoded.
    if (mask_at <= img.size() && (img.size() - mask_at) / mask_stride >= ht) {
      for (size_t y = 0; y < ht; ++y) {
        const uint8_t* row = img.data() + mask_at + mask_stride * (ht - 1 - y);
        for (size_t x = 0; x < w; ++x) {
          if (row[x / 8] >> (7 - x % 8) & 1) rgba[(y * w + x) * 4 + 3] = 0;
        }
      }
    }
  }
  return rgba_image(id, w, ht, std::move(rgba));
}

// ---- PNM: P1-P6 ----
struct PnmReader {
  Bytes d;
  // Starts behind the 'P' and the digit.
  size_t at = 2;
  void skip_space() {
    while (at < d.size()) {
      if (d[at] == '#') {
        while (at < d.size() && d[at] != '\n' && d[at] != '\r') ++at;
      } else if (d[at] == ' ' || d[at] == '\t' || d[at] == '\n' || d[at] == '\r' || d[at] == '\v' || d[at] == '\f') {
        ++at;
      } else {
        break;
      }
    }
  }
  std::optional<uint64_t> number() {
    skip_space();
    if (at >= d.size() || d[at] < '0' || d[at] > '9') return std::nullopt;
    uint64_t v = 0;
    while (at < d.size() && d[at] >= '0' && d[at] <= '9') {
      v = v * 10 + uint64_t(d[at++] - '0');
      // Tested after each digit, so the 64-bit value cannot overflow however long the number is.
      if (v > 0xFFFFFFFF) return std::nullopt;
    }
    return v;
  }
  // P1's samples are single digits, with or without space between them.
  std::optional<uint64_t> bit() {
    skip_space();
    if (at >= d.size() || (d[at] != '0' && d[at] != '1')) return std::nullopt;
    return uint64_t(d[at++] - '0');
  }
};

Decoded decode_pnm(Bytes d, const Target& t) {
  const GraphicId id = t.id;
  // detect_format has made sure that at least 3 bytes are there.
  const char kind = char(d[1]);
  PnmReader r{d};
  const auto w = r.number(), h = r.number();
  if (!w || !h) return std::string("invalid PNM header");
  const bool bitmap = kind == '1' || kind == '4';
  uint64_t maxval = 1;
  if (!bitmap) {
    const auto m = r.number();
    if (!m || *m == 0 || *m > 65535) return std::string("invalid PNM maximum value");
    maxval = *m;
  }
  if (auto e = t.check(*w, *h)) return *e;
  const bool binary = kind >= '4';
  const size_t channels = (kind == '3' || kind == '6') ? 3 : 1;
  if (binary) ++r.at;  // the single white-space byte before the samples
  const size_t n = size_t(*w) * size_t(*h);
  // Every sample takes at least one byte (a bit of P4, a digit of the plain forms): a file too
  // short for its header's size is refused before the image is allocated.
  const size_t least = kind == '4' ? (size_t(*w) + 7) / 8 * size_t(*h) : kind == '1' ? n : n * channels;
  if (r.at > d.size() || d.size() - r.at < least) return std::string("truncated PNM data");
  std::vector<uint8_t> rgba(n * 4);
  // Rounds to nearest and caps at maxval: with maxval 100 a sample of 1 gives (510 + 100) / 200 =
  // 3, for an exact 2.55.
  const auto scale = [&](uint64_t v) { return uint8_t((std::min(v, maxval) * 510 + maxval) / (2 * maxval)); };
  if (kind == '4') {
    const size_t stride = (size_t(*w) + 7) / 8;
    if (r.at > d.size() || (d.size() - r.at) / stride < *h) return std::string("truncated PNM data");
    for (size_t y = 0; y < *h; ++y) {
      for (size_t x = 0; x < *w; ++x) {
        // In bitmaps a set bit is black.
        const uint8_t v = (d[r.at + y * stride + x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
        uint8_t* o = rgba.data() + (y * *w + x) * 4;
        o[0] = o[1] = o[2] = v, o[3] = 255;
      }
    }
    return rgba_image(id, *w, *h, std::move(rgba));
  }
  const size_t sample_bytes = maxval > 255 ? 2 : 1;
  // The earlier test counted one byte per sample; this one counts two when maxval is above 255.
  if (binary && (r.at > d.size() || (d.size() - r.at) / (channels * sample_bytes) < n)) {
    return std::string("truncated PNM data");
  }
  for (size_t i = 0; i < n; ++i) {
    uint8_t* o = rgba.data() + i * 4;
    for (size_t c = 0; c < channels; ++c) {
      uint64_t v;
      if (binary) {
        v = sample_bytes == 2 ? uint64_t(d[r.at] << 8 | d[r.at + 1]) : d[r.at];
        r.at += sample_bytes;
      } else {
        const auto s = kind == '1' ? r.bit() : r.number();
        // Still possible after the length test, which does not count the space between plain
        // samples.
        if (!s) return std::string("truncated PNM data");
        v = *s;
      }
      o[c] = kind == '1' ? (v ? 0 : 255) : scale(v);
    }
    if (channels == 1) o[1] = o[2] = o[0];
    o[3] = 255;
  }
  return rgba_image(id, *w, *h, std::move(rgba));
}

}  // namespace

ImageFormat detect_format(std::span<const uint8_t> d) {
  const auto starts = [&](std::string_view sig) {
    return d.size() >= sig.size() && std::memcmp(d.data(), sig.data(), sig.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts("\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::Gif;
  if (d.size() >= 12 && starts("RIFF") && std::memcmp(d.data() + 8, "WEBP", 4) == 0) return ImageFormat::WebP;
  // The length is passed because these signatures contain zero bytes, where a plain string literal
  // would be cut.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ImageFormat::Tiff;
  if (starts("BM")) return ImageFormat::Bmp;
  if (starts(std::string_view("\0\0\1\0", 4))) return ImageFormat::Ico;
  if (d.size() >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6') return ImageFormat::Pnm;
  return ImageFormat::Unknown;
}

std::variant<GraphicData, std::string> decode_image_file(std::span<const uint8_t> bytes, GraphicId id,
                                                        const SizeFilter& shown) {
  const Target t{id, shown};
  // The pixel vectors throw when memory runs out; that becomes an error text like the others.
  try {
    switch (detect_format(bytes)) {
      case ImageFormat::Png: return decode_png(bytes, t);
      case ImageFormat::Jpeg: return decode_jpeg(bytes, t);
      case ImageFormat::Gif: return decode_gif(bytes, t);
      case ImageFormat::WebP: return decode_webp(bytes, t);
      case ImageFormat::Tiff: return decode_tiff(bytes, t);
      case ImageFormat::Bmp: return decode_bmp(bytes, t);
      case ImageFormat::Ico: return decode_ico(bytes, t);
      case ImageFormat::Pnm: return decode_pnm(bytes, t);
      case ImageFormat::Unknown: break;
    }
  } catch (const std::bad_alloc&) {
    return std::string("out of memory while decoding the image");
  }
  return std::string("The image format could not be determined");
}

}  // namespace kel::iterm2
