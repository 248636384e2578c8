// Shared by the GPU back end's tests: cores drawing offscreen on a surfaceless EGL display
// (Mesa's llvmpipe here), and their frames read back as 0xAARRGGBB words.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "renderer/brightloom.hpp"
#include "renderer/gl_renderer.hpp"

namespace kel::testing {

inline std::unique_ptr<renderer::Brightloom> gpu_core(uint32_t width, uint32_t height,
                                                      renderer::FontLibrary library = renderer::FontLibrary::with_data({})) {
  renderer::WindowDesc window{nullptr, float(width), float(height), 1};
  renderer::BrightloomRenderer options;
  options.context_kind = 0;
  return renderer::Brightloom::create(window, options, std::move(library), {1, 14, 1});
}

inline std::vector<uint32_t> gpu_pixels(renderer::Brightloom& core) {
  return core.context().gpu()->device().read_pixels();
}

// Channel bytes of a pixel word: a, r, g, b.
inline std::array<int, 4> channels(uint32_t p) {
  return {int(p >> 24), int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
}

}  // namespace kel::testing
