// Image files carried by iTerm2 inline images, recognised by their signature bytes: PNG, JPEG,
// GIF (first frame), WebP, TIFF (libraries from Debian), BMP, ICO and PNM (our own small readers).
// Every format's header is read first and its sides checked before any pixel buffer is made, and
// each library runs under an allocation limit: a small file declaring a huge image is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "graphics/graphic_data.hpp"

namespace kel::iterm2 {

// As for kitty images: the largest side, and the most a decoder may allocate for one image.
inline constexpr uint32_t kMaxImageSide = 10000;
inline constexpr size_t kMaxDecoderAlloc = 0x20000000;
// Scans a progressive JPEG may hold.
inline constexpr int kMaxJpegScans = 100;

enum class ImageFormat : uint8_t { Unknown, Png, Jpeg, Gif, WebP, Tiff, Bmp, Ico, Pnm };
ImageFormat detect_format(std::span<const uint8_t> bytes);

// Asked with the image's sides once its header is read, before any pixel is decoded: false
// refuses the image (its caller would not show it), with kNotShown as the error.
using SizeFilter = std::function<bool(uint64_t width, uint64_t height)>;
inline constexpr std::string_view kNotShown = "image would not be shown";

// An 8-bit RGBA image with the given id (is_opaque false), or the decoder's error text.
std::variant<GraphicData, std::string> decode_image_file(std::span<const uint8_t> bytes, GraphicId id = 1,
                                                        const SizeFilter& shown = {});

}  // namespace kel::iterm2
