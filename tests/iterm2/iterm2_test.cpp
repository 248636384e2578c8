// iTerm2 inline images: the OSC's arguments, the display-size requests, and headers that declare
// images too large to decode.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

#include <jpeglib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kitty/kitty_fixture.hpp"
#include "support/log.hpp"
#include "vt/ansi/iterm2_image.hpp"
#include "vt/ansi/iterm2_image_file.hpp"

namespace kel {
namespace {

using Tag = ResizeParameter::Tag;

// Makes a valid base64 payload from a flat image of three bytes per pixel. The default 4 x 2 size
// needs 24 bytes, and its width of 4 is what the argument test checks after decoding.
std::string png_b64(uint32_t w = 4, uint32_t h = 2) {
  return test::b64(test::encode_png(w, h, 3, 8, std::vector<uint8_t>(size_t(w) * h * 3, 7)));
}

// Puts the OSC number 1337 ahead of the given parameters, since the parser takes the whole split
// list. The list holds views only, so the strings passed in must outlive the call.
std::optional<iterm2_image_protocol::Result> parse(std::initializer_list<std::string_view> params) {
  std::vector<std::string_view> v{"1337"};
  v.insert(v.end(), params);
  return iterm2_image_protocol::parse(v);
}

TEST(Iterm2Resize, Parameters) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<ResizeParameter> want;
  };
  // A want of {} is an empty optional, meaning the text is refused, while ResizeParameter{} is the
  // automatic size that an absent argument also gives. 4294967295 is the largest 32-bit value, so
  // the number one above it must be refused, not wrapped to 0.
  const Case cases[] = {
      {std::nullopt, ResizeParameter{}}, {"auto", ResizeParameter{}}, {"10", ResizeParameter{Tag::Cells, 10}},
      {"0", ResizeParameter{Tag::Cells, 0}}, {"007", ResizeParameter{Tag::Cells, 7}},
      {"120px", ResizeParameter{Tag::Pixels, 120}}, {"50%", ResizeParameter{Tag::Percent, 50}},
      {"4294967295", ResizeParameter{Tag::Cells, 4294967295u}}, {"4294967296", {}}, {"", {}}, {"px", {}},
      {"%", {}}, {"-1", {}}, {"+5", {}}, {"5 px", {}}, {"5PX", {}}, {"1.5", {}}, {"10%%", {}}, {"Auto", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(resize_param::parse(c.text), c.want) << c.text.value_or("(absent)");
}

TEST(Iterm2Protocol, Arguments) {
  const std::string b = png_b64();
  const std::string file = "File=inline=1";
  struct Case {
    const char* name;
    std::vector<std::string> params;
    bool image;
    uint8_t movement;
    std::optional<ResizeCommand> resize;  // none: shown at the decoded size
  };
  const ResizeParameter autosize{};
  const ResizeCommand natural{autosize, autosize, true};
  // Parameters are listed as already split at the semicolons, and the payload follows the colon in
  // the last one. Movement is 2 unless doNotMoveCursor is exactly 1. In rows without an image, the
  // movement and resize columns are placeholders that the loop never compares.
  const Case cases[] = {
      {"plain", {file + ":" + b}, true, 2, natural},
      {"name and size ignored", {"File=name=eC5wbmc=", "size=123", "inline=1:" + b}, true, 2, natural},
      {"not inline", {"File=inline=0:" + b}, false, 2, {}},
      {"no inline key", {"File=size=10:" + b}, false, 2, {}},
      {"no payload", {file}, false, 2, {}},
      {"not File=", {"file=inline=1:" + b}, false, 2, {}},
      {"stay", {file, "doNotMoveCursor=1:" + b}, true, 1, natural},
      {"stay only for 1", {file, "doNotMoveCursor=true:" + b}, true, 2, natural},
      {"width in cells", {file, "width=10", "height=auto:" + b}, true, 2,
       ResizeCommand{{Tag::Cells, 10}, autosize, true}},
      {"half the width, no proportion", {file, "width=50%", "preserveAspectRatio=0:" + b}, true, 2,
       ResizeCommand{{Tag::Percent, 50}, autosize, false}},
      {"bad width: decoded size", {file, "width=abc:" + b}, true, 2, {}},
      {"bad height: decoded size", {file, "width=3", "height=3em:" + b}, true, 2, {}},
      {"later key wins", {"File=inline=0", "inline=1:" + b}, true, 2, natural},
      {"invalid UTF-8 ignored, others count", {file, "width=\xff\xfe", "height=2px:" + b}, true, 2,
       ResizeCommand{autosize, {Tag::Pixels, 2}, true}},
  };
  for (const Case& c : cases) {
    // The views point into the strings of the case table, which stays alive for the whole loop.
    std::vector<std::string_view> v{"1337"};
    for (const auto& p : c.params) v.push_back(p);
    const auto r = iterm2_image_protocol::parse(v);
    ASSERT_EQ(r.has_value(), c.image) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->cursor_movement, c.movement) << c.name;
    EXPECT_EQ(r->image.resize, c.resize) << c.name;
    // The width stays 4 even in rows that ask for another size: parsing records the request in
    // resize and leaves the decoded pixels unscaled.
    EXPECT_EQ(r->image.width, 4u) << c.name;
    EXPECT_EQ(r->image.id, 1u) << c.name;
    EXPECT_FALSE(r->image.is_opaque) << c.name;
  }
  // The first payload is not base64 at all, while the second decodes to bytes that match no image
  // format. Each failure has its own warning, and both give an empty result.
  log::LogCapture logs;
  EXPECT_FALSE(parse({"File=inline=1:!!!!"}));
  EXPECT_EQ(logs.count("Can't decode iTerm2 base64 image payload", log::Level::warn), 1u);
  EXPECT_FALSE(parse({"File=inline=1:aGVsbG8="}));
  EXPECT_EQ(logs.count("Can't load image: The image format could not be determined", log::Level::warn), 1u);
  EXPECT_FALSE(parse({"File=inline=1:"}));  // an empty file is no image either
}

// ---- headers that declare huge images ----

void put_be32(std::vector<uint8_t>& v, uint32_t x) {
  // Most significant byte first: 100000 is 0x000186a0 and becomes 00 01 86 a0. The shift counter
  // must be signed, because the loop ends when it falls to -8.
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}
// Least significant byte first, in a field of the given width: 100000 in 4 bytes becomes a0 86 01
// 00.
void put_le(std::vector<uint8_t>& v, uint64_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> huge_png() {
  std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R'};
  put_be32(ihdr, 100000);
  put_be32(ihdr, 100000);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  // A PNG chunk's length counts its data alone, here 13 bytes, while its checksum also covers the
  // four type letters. That is why ihdr begins with the type. The checksums are correct, so a
  // reader has no reason to reject the file before it looks at the size.
  put_be32(v, 13);
  v.insert(v.end(), ihdr.begin(), ihdr.end());
  put_be32(v, uint32_t(crc32(0, ihdr.data(), uInt(ihdr.size()))));
  // An empty IDAT ends the header chunks: the reader stops there.
  const uint8_t idat[] = {'I', 'D', 'A', 'T'};
  put_be32(v, 0);
  v.insert(v.end(), std::begin(idat), std::end(idat));
  put_be32(v, uint32_t(crc32(0, idat, 4)));
  return v;
}

std::vector<uint8_t> huge_gif() {
  std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a'};
  // 65535 is the most a 16-bit GIF field can hold. The canvas and the single frame both declare
  // it, so the frame fits the canvas exactly.
  put_le(v, 65535, 2), put_le(v, 65535, 2);
  v.insert(v.end(), {0, 0, 0, ','});
  put_le(v, 0, 4), put_le(v, 65535, 2), put_le(v, 65535, 2);
  v.insert(v.end(), {0, 2, 1, 0, 0, ';'});
  return v;
}

std::vector<uint8_t> huge_bmp() {
  std::vector<uint8_t> v = {'B', 'M'};
  put_le(v, 60, 4), put_le(v, 0, 4), put_le(v, 54, 4);
  put_le(v, 40, 4), put_le(v, 100000, 4), put_le(v, 100000, 4), put_le(v, 1, 2), put_le(v, 24, 2);
  // The pixel data starts at 54, after a 14-byte file header and a 40-byte info header. Zeros fill
  // the rest of the info header and 6 bytes of pixels, matching the declared file size of 60.
  v.resize(60, 0);
  return v;
}

std::vector<uint8_t> huge_tiff() {
  std::vector<uint8_t> v = {'I', 'I', 42, 0};
  put_le(v, 8, 4);
  const uint32_t entries[][3] = {{256, 4, 100000}, {257, 4, 100000}, {258, 3, 8},  {259, 3, 1},
                                 {262, 3, 1},      {273, 4, 8},      {277, 3, 1},  {278, 4, 100000},
                                 {279, 4, 1}};
  put_le(v, std::size(entries), 2);
  // Each entry takes 12 bytes: tag, type, a count of 1, then the value. Short values can be
  // written as four bytes because in little-endian order their two significant bytes come first.
  for (const auto& e : entries) put_le(v, e[0], 2), put_le(v, e[1], 2), put_le(v, 1, 4), put_le(v, e[2], 4);
  put_le(v, 0, 4);
  return v;
}

std::vector<uint8_t> huge_webp() {
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
  put_le(v, 4 + 8 + 16, 4);
  v.insert(v.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  put_le(v, 16, 4);
  v.push_back(0x2f);
  // Lossless WebP packs width and height, each less one, into 14 bits apiece, so 15999 declares
  // 16000 pixels. The format's own maximum is 16384, which still leaves room to exceed the limit
  // of 10000 per side.
  put_le(v, uint32_t(15999) | uint32_t(15999) << 14 | 1u << 28, 4);
  v.resize(v.size() + 11, 0);
  return v;
}

std::vector<uint8_t> huge_jpeg() {
  // Start of image, a quantisation table, a baseline frame of 60000 x 60000 with one component,
  // then the scan header: enough for a decoder to size its output.
  std::vector<uint8_t> v = {0xff, 0xd8, 0xff, 0xdb, 0, 67, 0};
  v.resize(v.size() + 64, 1);
  v.insert(v.end(), {0xff, 0xc0, 0, 11, 8});
  // One 32-bit write fills the adjacent 16-bit height and width. The cast comes before the shift
  // because 60000 << 16 does not fit a signed 32-bit int.
  put_be32(v, uint32_t(60000) << 16 | 60000);
  v.insert(v.end(), {1, 1, 0x11, 0, 0xff, 0xda, 0, 8, 1, 1, 0, 0, 63, 0, 0xff, 0xd9});
  return v;
}

std::vector<uint8_t> huge_ico() {
  std::vector<uint8_t> v = {0, 0, 1, 0, 1, 0};
  v.insert(v.end(), {0, 0, 0, 0, 1, 0, 32, 0});
  put_le(v, 48, 4), put_le(v, 22, 4);
  // The image data starts at 22, after the 6-byte header and one 16-byte directory entry. An
  // icon's bitmap height counts the colour rows and the mask rows together, so 200000 declares an
  // image 100000 high.
  put_le(v, 40, 4), put_le(v, 100000, 4), put_le(v, 200000, 4), put_le(v, 1, 2), put_le(v, 32, 2);
  v.resize(22 + 48, 0);
  return v;
}

std::vector<uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

// A progressive grey JPEG of side x side pixels, with its last scan (and the table before it)
// sent `extra` more times: each scan costs the decoder a pass over the whole image.
std::vector<uint8_t> progressive_jpeg(int side, int extra) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null buffer makes libjpeg allocate the output with malloc and grow it as needed. The caller
  // owns it, hence the free once the bytes are copied.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = c.image_height = JDIMENSION(side);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(side), 128);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> v(out, out + size);
  std::free(out);
  // The last table segment starts the last scan, which runs up to the end-of-image marker.
  size_t last_table = 0;
  // Walks the segments from just after the start-of-image marker. A segment's length includes its
  // own two bytes but not the marker, so a length of 31 moves i on by 33. For a scan it covers
  // only the header, and the inner loop has to step over the coded data.
  for (size_t i = 2; i + 3 < v.size() && v[i + 1] != 0xd9;) {
    const uint8_t marker = v[i + 1];
    if (marker == 0xc4) last_table = i;
    i += 2 + size_t(v[i + 2] << 8 | v[i + 3]);
    // A scan's coded data ends at the next marker other than a stuffed byte or a restart.
    while (marker == 0xda && !(v[i] == 0xff && v[i + 1] != 0 && (v[i + 1] < 0xd0 || v[i + 1] > 0xd7))) ++i;
  }
  // Both copies leave out the two-byte end marker, which would stop a decoder before the repeated
  // scans. It is added back once, after the last repeat.
  const std::vector<uint8_t> scan(v.begin() + long(last_table), v.end() - 2);
  std::vector<uint8_t> bomb(v.begin(), v.end() - 2);
  for (int k = 0; k < extra; ++k) bomb.insert(bomb.end(), scan.begin(), scan.end());
  bomb.insert(bomb.end(), {0xff, 0xd9});
  return bomb;
}


// A decoder that sized a buffer from these headers would ask for 40 GB; in a child whose address
// space is capped, such an attempt would end in "out of memory" instead of the refusal.
TEST(Iterm2ImageFiles, HugeHeadersAreRefusedBeforeDecoding) {
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"png", huge_png()},   {"gif", huge_gif()}, {"bmp", huge_bmp()},   {"tiff", huge_tiff()},
      {"webp", huge_webp()}, {"ico", huge_ico()}, {"jpeg", huge_jpeg()},
      {"pnm", text("P6\n100000 100000\n255\n\x01\x02")},
  };
  for (const auto& [name, bytes] : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The memory cap is set in a child so that it cannot affect the test process. The child sends
    // its result back through the pipe.
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      rlimit limit{};
      getrlimit(RLIMIT_AS, &limit);
      std::ifstream statm("/proc/self/statm");
      size_t pages = 0;
      statm >> pages;
      // The cap is the address space already in use plus 256 MiB, because existing mappings count
      // towards the limit. Only the soft limit changes.
      limit.rlim_cur = pages * size_t(sysconf(_SC_PAGESIZE)) + (size_t(256) << 20);
      setrlimit(RLIMIT_AS, &limit);
      const auto r = iterm2::decode_image_file(bytes);
      const std::string msg = std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "decoded";
      (void)!write(fds[1], msg.data(), msg.size());
      // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
      // test process.
      _exit(0);
    }
    // The parent must close its own write end, or the read loop below would never see end of file
    // and would hang.
    close(fds[1]);
    std::string msg;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // False if a signal ended the child, so a crash is told apart from a wrong message.
    EXPECT_TRUE(WIFEXITED(status)) << name;
    EXPECT_NE(msg.find("limit of 10000 pixels per side"), std::string::npos) << name << ": " << msg;
  }
  // At the limit the check passes and the decoder itself judges the (missing) data.
  EXPECT_EQ(std::get<std::string>(iterm2::decode_image_file(text("P6\n10000 10000\n255\n"))), "truncated PNM data");
}

TEST(Iterm2ImageFiles, AProgressiveJpegOfMoreScansThanEncodersWriteIsRefused) {
  struct Case {
    int extra;
    // The extra copies come on top of the scans the encoder wrote, so kMaxJpegScans of them always
    // exceed the limit, while 60 stay within it.
    bool decodes;
  } cases[] = {{0, true}, {60, true}, {iterm2::kMaxJpegScans, false}};
  for (const Case& c : cases) {
    const auto r = iterm2::decode_image_file(progressive_jpeg(64, c.extra));
    if (c.decodes) {
      // The streamed std::get runs only when the assertion fails, which is when the result holds
      // the error text.
      ASSERT_TRUE(std::holds_alternative<GraphicData>(r)) << c.extra << ": " << std::get<std::string>(r);
      EXPECT_EQ(std::get<GraphicData>(r).width, 64u);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.extra;
      EXPECT_EQ(std::get<std::string>(r), "JPEG data has more than 100 scans");
    }
  }
}

}  // namespace
}  // namespace kel
