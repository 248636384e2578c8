/*
 * Decodes a sixel stream byte by byte into an RGBA image. Bytes draw, add to the parameters of the
 * pending command, or end it; a command takes effect only when a later byte or the final call
 * completes it. Pixels are kept as colour register numbers in bands six rows high, allocated as
 * they are painted, while the image size is tracked apart from them. The final step looks up the
 * colours, so a register redefined late also recolours what was painted with it earlier.
 */
#include "vt/ansi/sixel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "support/log.hpp"

namespace kel::sixel {
namespace {

// A band's first width: enough that a picture a few hundred pixels wide grows its bands once or
// twice, small enough that touching many bands costs little.
constexpr size_t kFirstBandStride = 256;

}  // namespace

const Registers& default_registers() {
  static const Registers kDefaults = {
      {0, 0, 0},       {51, 51, 204},  {204, 33, 33},  {51, 204, 51},  {204, 51, 204}, {51, 204, 204},
      {204, 204, 51},  {135, 135, 135}, {66, 66, 66},   {84, 84, 153},  {153, 66, 66},  {84, 153, 84},
      {153, 84, 153},  {84, 153, 153}, {153, 153, 84}, {204, 204, 204},
  };
  return kDefaults;
}

std::string Error::message() const {
  switch (kind) {
    case Kind::DimensionsTooBig: return fmt::format("The image dimensions are too big ({}, {})", width, height);
    case Kind::InvalidColorComponent: return fmt::format("Invalid color component {} for register {}", value, reg);
    case Kind::InvalidColorCoordinateSystem:
      return fmt::format("Invalid color coordinate system {} for register {}", value, reg);
    case Kind::NoParser: break;
  }
  return "Parser does not exist";
}

// Hue 0 is blue here, so the hue is turned to the usual red-based wheel: 120 becomes 0, red, and 0
// becomes 240, blue. Lightness and saturation are percentages; at 50 and 100 the channels span 0
// to 100 before scaling to 255.
Rgb hls_to_rgb(uint16_t hue, uint16_t lightness, uint16_t saturation) {
  if (saturation == 0) {
    const uint8_t v = uint8_t((uint32_t(lightness) * 255 + 50) / 100);
    return {v, v, v};
  }
  const double l = lightness, s = saturation;
  const double c = (1 - std::abs(2 * l / 100 - 1)) * s / 2;
  const double high = l + c, low = l - c, range = high - low;
  const double h = hue >= 120 ? double(hue) - 120 : double(hue) + 240;
  const int k = std::clamp(int(std::floor(h / 60)), 0, 5);
  double r = 0, g = 0, b = 0;
  switch (k) {
    case 0: r = high, g = low + h / 60 * range, b = low; break;
    case 1: r = low + (120 - h) / 60 * range, g = high, b = low; break;
    case 2: r = low, g = high, b = low + (h - 120) / 60 * range; break;
    case 3: r = low, g = low + (240 - h) / 60 * range, b = high; break;
    case 4: r = low + (h - 240) / 60 * range, g = low, b = high; break;
    default: r = high, g = low, b = low + (360 - h) / 60 * range; break;
  }
  const auto channel = [](double v) { return uint8_t(std::clamp(std::round(v * 255 / 100), 0.0, 255.0)); };
  return {channel(r), channel(g), channel(b)};
}

Parser::Parser(std::span<const uint16_t> params, std::optional<Registers> registers)
    : registers_(registers ? std::move(*registers) : default_registers()) {
  log::trace("Start Sixel parser");
  // A second parameter of 1 leaves unpainted pixels transparent. This must be settled before the
  // first band is made, as bands are filled with fill_.
  if (params.size() >= 2 && params[1] == 1) fill_ = kTransparent;
}

void Parser::set_color_register(uint16_t reg, Rgb rgb) {
  if (reg >= kMaxColorRegisters) return;
  // The table grows on demand; finish paints ordinary indices still past its end opaque black.
  if (registers_.size() < size_t(reg) + 1) registers_.resize(size_t(reg) + 1);
  registers_[reg] = rgb;
}

// The size only grows: a raster command smaller than the current image changes nothing. draw calls
// this before it asks for a band, so a side over the limit fails before pixels are allocated for
// it.
std::optional<Error> Parser::ensure_size(size_t width, size_t height) {
  if (width <= width_ && height <= height_) return std::nullopt;
  if (width > kMaxSide || height > kMaxSide) return Error{Error::Kind::DimensionsTooBig, width, height};
  width_ = std::max(width, width_);
  height_ = std::max(height, height_);
  log::trace("Set Sixel image dimensions to {}x{}", width_, height_);
  return std::nullopt;
}

// The returned reference holds until the next call, which may resize bands_ or replace the pixels.
Parser::Band& Parser::band_for_columns(size_t band, size_t columns) {
  if (band >= bands_.size()) bands_.resize(band + 1);
  Band& b = bands_[band];
  if (columns <= b.stride) return b;
  // Capacity doubles (up to the largest side) so that a stream widening the image one pixel at
  // a time moves a band only a logarithmic number of times.
  const size_t stride = std::min(kMaxSide, std::max({columns, b.stride * 2, kFirstBandStride}));
  std::vector<uint16_t> grown(stride * 6, fill_);
  // Rows are copied one by one because their offsets change with the stride; the added columns
  // keep fill_.
  for (size_t row = 0; b.stride > 0 && row < 6; ++row) {
    std::memcpy(grown.data() + row * stride, b.pixels.data() + row * b.stride, b.stride * sizeof(uint16_t));
  }
  b.pixels = std::move(grown);
  b.stride = stride;
  return b;
}

size_t Parser::canvas_entries() const {
  size_t n = 0;
  for (const Band& b : bands_) n += b.pixels.size();
  return n;
}

// Positions that no band covers read as fill_, just as finish renders them.
uint16_t Parser::index_at(size_t x, size_t y) const {
  const size_t band = y / 6;
  if (band >= bands_.size() || x >= bands_[band].stride) return fill_;
  return bands_[band].pixels[(y % 6) * bands_[band].stride + x];
}

std::optional<Error> Parser::finish_command() {
  const Command cmd = command_;
  command_ = Command::None;
  const auto& p = params_;
  switch (cmd) {
    case Command::None: break;
    // The count stays pending across other commands until the next sixel is drawn.
    case Command::Repeat: repeat_ = p[0]; break;
    case Command::Raster:
      // Width and height are the third and fourth parameters, so fewer than three separators
      // declare no size.
      if (param_index_ >= 3) return ensure_size(p[2], p[3]);
      break;
    case Command::Color: {
      // Fewer than five parameters only select the register; five also define it.
      if (param_index_ < 4) {
        color_ = p[0];
        break;
      }
      const uint16_t reg = p[0];
      const auto component = [&](uint16_t v) { return Error{Error::Kind::InvalidColorComponent, 0, 0, reg, v}; };
      Rgb rgb;
      if (p[1] == 1) {
        if (p[2] > 360) return component(p[2]);
        if (p[3] > 100) return component(p[3]);
        if (p[4] > 100) return component(p[4]);
        rgb = hls_to_rgb(p[2], p[3], p[4]);
      } else if (p[1] == 2) {
        for (int i = 2; i <= 4; ++i) {
          if (p[i] > 100) return component(p[i]);
        }
        // This is v * 2.55 rounded in integers: 50 gives 2560 / 20 = 128.
        const auto pct = [](uint16_t v) { return uint8_t((uint32_t(v) * 51 + 10) / 20); };
        rgb = {pct(p[2]), pct(p[3]), pct(p[4])};
      } else {
        return Error{Error::Kind::InvalidColorCoordinateSystem, 0, 0, reg, p[1]};
      }
      set_color_register(reg, rgb);
      color_ = reg;
      break;
    }
    case Command::CarriageReturn: x_ = 0; break;
    case Command::NextLine:
      x_ = 0;
      // Only the position moves; the height grows with the next sixel, so a trailing next-line
      // adds no rows.
      y_ += 6;
      break;
  }
  return std::nullopt;
}

std::optional<Error> Parser::draw(uint8_t bits) {
  const size_t n = repeat_ > 1 ? repeat_ : 1;
  repeat_ = 0;
  // Height follows the lowest painted row: bits 000101 give 3 rows. A blank sixel gives 0 and
  // advances x without making a band.
  const size_t rows = bits ? size_t(32 - __builtin_clz(bits)) : 0;
  if (auto e = ensure_size(x_ + n, y_ + rows)) return e;
  if (bits == 0) {
    x_ += n;
    return std::nullopt;
  }
  // y is always a band's top row: only the next-line command moves it, by six.
  Band& band = band_for_columns(y_ / 6, x_ + n);
  const size_t stride = band.stride;
  uint16_t* base = band.pixels.data() + x_;
  if (n == 1) {
    // The common single sixel: a select instead of a branch per bit keeps random bit patterns
    // from stalling the pipeline.
    const uint16_t color = color_;
    // Clear bits keep what is there, so after a carriage return another colour can be laid over
    // the same band.
    for (size_t i = 0; i < 6; ++i) {
      uint16_t& p = base[i * stride];
      p = (bits >> i & 1) ? color : p;
    }
  } else {
    for (size_t i = 0; i < rows; ++i) {
      if (bits >> i & 1) std::fill_n(base + i * stride, n, color_);
    }
  }
  x_ += n;
  return std::nullopt;
}

std::optional<Error> Parser::put(uint8_t byte) {
  if (byte >= 0x3F && byte <= 0x7E) {
    if (command_ != Command::None) {
      // The pending command must finish first, as it may set the repeat count, colour or position
      // this sixel uses.
      if (auto e = finish_command()) return e;
    }
    return draw(uint8_t(byte - 0x3F));
  }
  if (byte >= '0' && byte <= '9') {
    if (command_ != Command::None && param_index_ <= 4) {
      uint16_t& v = params_[param_index_];
      // Saturates instead of wrapping: 70000 becomes 65535, not 4464.
      v = uint16_t(std::min<uint32_t>(uint32_t(v) * 10 + uint32_t(byte - '0'), 65535));
    }
    return std::nullopt;
  }
  if (byte == ';') {
    // The index stops at 5, one past the last parameter used, so digits of extra parameters are
    // dropped.
    if (command_ != Command::None && param_index_ <= 4) ++param_index_;
    return std::nullopt;
  }
  if (command_ != Command::None) {
    if (auto e = finish_command()) return e;
  }
  Command next = Command::None;
  switch (byte) {
    case '!': next = Command::Repeat; break;
    case '"': next = Command::Raster; break;
    case '#': next = Command::Color; break;
    case '$': next = Command::CarriageReturn; break;
    case '-': next = Command::NextLine; break;
    // Other bytes, such as line breaks, end a pending command and otherwise do nothing.
    default: return std::nullopt;
  }
  command_ = next;
  param_index_ = 0;
  params_ = {};
  return std::nullopt;
}

std::optional<Error> Parser::put(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    if (auto e = put(b)) return e;
  }
  return std::nullopt;
}

// Consumes the parser, whose registers move into the image. A command still pending when the data
// ends is completed first, and its error replaces the image.
std::variant<Image, Error> Parser::finish() && {
  if (auto e = finish_command()) return *e;
  log::trace("Finish Sixel parser: width={}, height={}, color_registers={}", width_, height_, registers_.size());
  std::vector<uint32_t> lut(registers_.size());
  for (size_t i = 0; i < registers_.size(); ++i) {
    const Rgb c = registers_[i];
    lut[i] = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | 0xFF000000u;
  }
  bool opaque = true;
  const auto color = [&](uint16_t idx) {
    if (idx < lut.size()) return lut[idx];
    if (idx == kTransparent) {
      opaque = false;
      return 0u;
    }
    return 0xFF000000u;
  };
  std::vector<uint8_t> rgba(width_ * height_ * 4);
  uint8_t* out = rgba.data();
  const auto put = [&out](uint32_t v) {
    std::memcpy(out, &v, 4);  // little-endian: R, G, B, A
    out += 4;
  };
  for (size_t y = 0; y < height_; ++y) {
    const size_t band = y / 6;
    const Band* b = band < bands_.size() ? &bands_[band] : nullptr;
    // A band may be wider than the image through spare capacity, or narrower when later bands
    // widened the image.
    const size_t painted = b ? std::min(width_, b->stride) : 0;
    const uint16_t* row = painted ? b->pixels.data() + (y % 6) * b->stride : nullptr;
    for (size_t x = 0; x < painted; ++x) put(color(row[x]));
    if (painted < width_) {
      // Looked up only when needed, since looking up a transparent fill marks the image as not
      // opaque.
      const uint32_t fill = color(fill_);
      for (size_t x = painted; x < width_; ++x) put(fill);
    }
  }
  Image img;
  img.graphic = GraphicData::from_rgba(1, width_, height_, std::move(rgba));
  img.graphic.is_opaque = opaque;
  img.graphic.transmit_time = Instant::now();
  img.registers = std::move(registers_);
  return img;
}

}  // namespace kel::sixel
