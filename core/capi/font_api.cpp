// The fonts handed to the app: the embedded symbols font, the colour font of the GPU
// renderer's emoji for the software renderer to draw them from, and the built-in sprites.
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "capi/kel.h"
#include "renderer/font_embedded.hpp"
#include "renderer/font_library.hpp"
#include "renderer/sprite.hpp"
#include "unicode/emoji.hpp"

extern "C" const uint8_t* kel_symbols_nerd_font(size_t* size) {
  auto font = kel::renderer::embedded_symbols_font();
  if (size) *size = font.size();
  return font.data();
}

extern "C" size_t kel_color_emoji_font(const char* family, char* path, size_t capacity, uint32_t* face_index) {
  using namespace kel::renderer;
  // Making a library reads every font of the cascade: once per family for the process.
  static std::mutex mutex;
  static std::map<std::string, std::optional<kel::text::FontLocation>> found;
  const std::string name = family ? family : "";
  std::optional<kel::text::FontLocation> location;
  {
    std::lock_guard lock(mutex);
    auto it = found.find(name);
    if (it == found.end()) {
      BrightloomFonts fonts;
      if (!name.empty()) {
        for (BrightloomFont* face : {&fonts.regular, &fonts.bold, &fonts.italic, &fonts.bold_italic}) {
          face->family = name;
        }
      }
      const FontLibrary library = FontLibrary::create(fonts).first;
      it = found.emplace(name, library.read([](const FontLibraryData& d) { return d.color_font_location(); })).first;
    }
    location = it->second;
  }
  if (!location || location->path.empty()) return 0;
  if (path && capacity > 0) {
    const size_t n = std::min(capacity - 1, location->path.size());
    std::memcpy(path, location->path.data(), n);
    path[n] = '\0';
  }
  if (face_index) *face_index = location->index;
  return location->path.size();
}

extern "C" bool kel_shows_as_emoji(uint32_t code_point) { return kel::unicode::emoji::shows_as_emoji(code_point); }

extern "C" bool kel_sprite_mask(uint32_t code_point, uint32_t width, uint32_t height, uint8_t* out, size_t capacity) {
  if (out == nullptr || size_t(width) * height > capacity) return false;
  const std::optional<kel::sprite::SpriteMask> mask = kel::sprite::rasterize(code_point, width, height);
  if (!mask || mask->pixels.size() != size_t(width) * height) return false;
  std::memcpy(out, mask->pixels.data(), mask->pixels.size());
  return true;
}
