// The sixel decoder: the data of one DCS q string into an RGBA image. While the image is drawn it
// holds one colour-register index per pixel of the bands painted, so the image can grow either way
// and registers can be redefined at any point; colours are looked up once, at the end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "graphics/graphic_data.hpp"

namespace kel::sixel {

// The largest image side; XTSMGRAPHICS reports the same.
inline constexpr size_t kMaxSide = 4096;
// Registers that can be defined (0-1023); XTSMGRAPHICS reports the same.
inline constexpr size_t kMaxColorRegisters = 1024;
// The index of a pixel nothing painted when the background is transparent.
inline constexpr uint16_t kTransparent = 65535;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
using Registers = std::vector<Rgb>;

const Registers& default_registers();

struct Error {
  enum class Kind : uint8_t { DimensionsTooBig, InvalidColorComponent, InvalidColorCoordinateSystem, NoParser };
  Kind kind = Kind::NoParser;
  size_t width = 0, height = 0;      // DimensionsTooBig
  uint16_t reg = 0, value = 0;       // component value, or the coordinate system
  std::string message() const;
  bool operator==(const Error&) const = default;
};

struct Image {
  GraphicData graphic;
  Registers registers;
};

class Parser {
 public:
  // `params`: the DCS parameters; `registers`: those kept from the previous image, if any.
  explicit Parser(std::span<const uint16_t> params, std::optional<Registers> registers = std::nullopt);

  std::optional<Error> put(uint8_t byte);
  // Many bytes at once; stops at the first error.
  std::optional<Error> put(std::span<const uint8_t> bytes);
  std::variant<Image, Error> finish() &&;

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  const Registers& registers() const { return registers_; }
  // The register index at a pixel, for tests.
  uint16_t index_at(size_t x, size_t y) const;
  // Register indices held while drawing, for tests.
  size_t canvas_entries() const;

 private:
  enum class Command : uint8_t { None, Repeat, Raster, Color, CarriageReturn, NextLine };
  // One band of six rows, made when something is painted in it and only as wide as that needs:
  // the raster size alone costs nothing, so a few bytes declaring a large image cannot make the
  // terminal fill its canvas. Pixels outside every band hold the fill.
  struct Band {
    std::vector<uint16_t> pixels;  // six rows of `stride` entries
    size_t stride = 0;
  };
  std::optional<Error> finish_command();
  std::optional<Error> ensure_size(size_t width, size_t height);
  std::optional<Error> draw(uint8_t bits);
  Band& band_for_columns(size_t band, size_t columns);
  void set_color_register(uint16_t reg, Rgb rgb);

  std::vector<Band> bands_;
  size_t width_ = 0, height_ = 0;
  size_t x_ = 0, y_ = 0;
  size_t repeat_ = 0;
  Registers registers_;
  uint16_t color_ = 0;
  uint16_t fill_ = 0;
  Command command_ = Command::None;
  uint8_t param_index_ = 0;
  std::array<uint16_t, 5> params_{};
};

// Hue in degrees (0 blue, 120 red, 240 green), lightness and saturation in percent.
Rgb hls_to_rgb(uint16_t hue, uint16_t lightness, uint16_t saturation);

}  // namespace kel::sixel
