/*
 * Turns the parameters of an iTerm2 File= sequence into a decoded image with its resize request
 * and cursor behaviour. Arguments are collected first, then the payload is decoded from base64,
 * and finally the image file is decoded under a size filter. Cheap checks come before costly ones,
 * and a refusal at any stage returns nothing.
 */
#include "vt/ansi/iterm2_image.hpp"

#include <map>
#include <string>

#include "support/base64.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/ansi/iterm2_image_file.hpp"
#include "vt/ansi/sixel.hpp"

namespace kel {

namespace resize_param {

// "80px" gives 80 pixels, "50%" gives 50 percent and a bare "12" gives 12 cells; a missing text or
// "auto" gives the default. A unit without digits, such as "px", is invalid.
std::optional<ResizeParameter> parse(std::optional<std::string_view> text) {
  using Tag = ResizeParameter::Tag;
  if (!text || *text == "auto") return ResizeParameter{};
  std::string_view s = *text;
  Tag tag = Tag::Cells;
  if (s.ends_with("px")) {
    tag = Tag::Pixels;
    s.remove_suffix(2);
  } else if (s.ends_with("%")) {
    tag = Tag::Percent;
    s.remove_suffix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
    // Checked after each digit, so n stays small enough that the next multiplication cannot
    // overflow 64 bits.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return ResizeParameter{tag, uint32_t(n)};
}

}  // namespace resize_param

namespace iterm2_image_protocol {

std::optional<Result> parse(std::span<const std::string_view> params, const std::optional<Area>& area) {
  if (params.size() < 2 || !params[1].starts_with("File=")) return std::nullopt;
  std::map<std::string_view, std::string_view> args;
  std::optional<std::string_view> payload;
  for (size_t i = 1; i < params.size(); ++i) {
    std::string_view p = i == 1 ? params[1].substr(5) : params[i];
    // Splits at the first equals sign, so base64 padding at the end of the payload stays intact.
    const size_t eq = p.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = p.substr(0, eq);
    std::string_view value = p.substr(eq + 1);
    // The payload follows the first colon of the last parameter: "width=10:AAAA" yields width 10
    // and payload AAAA.
    if (i + 1 == params.size() && !value.empty()) {
      if (const size_t colon = value.find(':'); colon != std::string_view::npos) {
        payload = value.substr(colon + 1);
        value = value.substr(0, colon);
      }
    }
    if (!utf8::validate(key).valid || !utf8::validate(value).valid) continue;
    // A repeated key takes its last value.
    args[key] = value;
  }
  if (!payload) return std::nullopt;
  const auto arg = [&](std::string_view key) -> std::optional<std::string_view> {
    const auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    return it->second;
  };
  // A missing argument compares unequal to any text: without inline the image is refused, while
  // without preserveAspectRatio the ratio is kept.
  if (arg("inline") != "1") return std::nullopt;
  std::optional<ResizeCommand> resize;
  // One invalid dimension discards the whole resize request, but the image itself is still
  // decoded.
  if (const auto width = resize_param::parse(arg("width"))) {
    if (const auto height = resize_param::parse(arg("height"))) {
      resize = ResizeCommand{*width, *height, arg("preserveAspectRatio") != "0"};
    }
  }
  auto bytes = base64::decode(*payload);
  if (!bytes) {
    static log::Throttle flood;
    flood.warn("Can't decode iTerm2 base64 image payload");
    return std::nullopt;
  }
  if (area && (area->cell_width == 0 || area->cell_height == 0)) return std::nullopt;
  // A few bytes can declare a screen of 10000 x 10000: what would be refused at placing is
  // refused here, before hundreds of megabytes are decoded for nothing.
  iterm2::SizeFilter shown;
  if (area) {
    // The probe carries no pixels, just the size and resize request needed to compute the
    // displayed size. The lambda captures locals by reference, so it must not outlive this call.
    shown = [&](uint64_t width, uint64_t height) {
      GraphicData probe;
      probe.width = size_t(width);
      probe.height = size_t(height);
      probe.resize = resize;
      const auto [dw, dh] = probe.compute_display_dimensions(area->cell_width, area->cell_height, area->width, area->height);
      if (dw > sixel::kMaxSide || dh > sixel::kMaxSide) {
        log::debug("insert_graphic: display dimensions too large {}x{}, max is {}", dw, dh, sixel::kMaxSide);
        return false;
      }
      if (dw == 0 || dh == 0) {
        log::debug("insert_graphic: zero width or height, aborting");
        return false;
      }
      return true;
    };
  }
  auto decoded = iterm2::decode_image_file(*bytes, 1, shown);
  bytes.reset();
  if (auto* error = std::get_if<std::string>(&decoded)) {
    // The filter has already logged its reason for a refusal, so only real decoding errors earn a
    // warning.
    if (*error != iterm2::kNotShown) {
      static log::Throttle flood;
      flood.warn("Can't load image: {}", *error);
    }
    return std::nullopt;
  }
  Result r{std::move(std::get<GraphicData>(decoded)), uint8_t(arg("doNotMoveCursor") == "1" ? 1 : 2)};
  // The same request the filter measured with, so that placing computes from the same input.
  r.image.resize = resize;
  return r;
}

}  // namespace iterm2_image_protocol
}  // namespace kel
