// Shared by the renderer tests: frames kept by a presenter, small scenes, PNG comparisons.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/font_test_support.hpp"
#include "renderer/brightloom.hpp"
#include "renderer/frame_png.hpp"

namespace kel::testing {

// Keeps every presented frame's pixels (the last one in full).
class KeepingPresenter : public renderer::FramePresenter {
 public:
  std::vector<uint32_t> present(std::vector<uint32_t> frame, uint32_t width, uint32_t height) override {
    ++presented;
    std::swap(last, frame);
    this->width = width;
    this->height = height;
    return frame;
  }
  uint32_t at(uint32_t x, uint32_t y) const { return last.at(size_t(y) * width + x); }

  int presented = 0;
  std::vector<uint32_t> last;
  uint32_t width = 0, height = 0;
};

// A CPU-context core drawing into `presenter`.
inline std::unique_ptr<renderer::Brightloom> cpu_core(
    KeepingPresenter& presenter, uint32_t width, uint32_t height,
    renderer::FontLibrary library = renderer::FontLibrary::with_data({})) {
  renderer::WindowDesc window{&presenter, float(width), float(height), 1};
  renderer::BrightloomRenderer options;
  options.context_kind = 1;
  return renderer::Brightloom::create(window, options, std::move(library), {1, 14, 1});
}

// ImageMagick's count of differing pixels between two images ("-1" when it could not compare).
inline long differing_pixels(const std::string& a, const std::string& b) {
  const std::string out = run("compare -metric AE '" + a + "' '" + b + "' null: 2>&1");
  try {
    return std::stol(out);
  } catch (...) {
    ADD_FAILURE() << "compare said: " << out;
    return -1;
  }
}

// A file in a scratch directory.
inline std::string file_in(const ScratchDir& dir, const std::string& name) { return (dir.path() / name).string(); }

}  // namespace kel::testing
