// The handles behind bl.h and the readers of the records that cross it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capi/bl.h"
#include "capi/surface_frame.hpp"

struct bl_renderer {
  kel::renderer::Bl bl;
};

struct bl_grid {
  std::unique_ptr<kel::renderer::GridRenderer> grid;
};

namespace kel::renderer {

// A text of a font record: null, empty or ill-formed UTF-8 is absent.
std::optional<std::string> read_font_text(const char* text);
// Comma-separated settings, each trimmed of white space, empty ones dropped; absent stays absent.
std::optional<std::vector<std::string>> split_features(const std::optional<std::string>& text);
// The default font set with the record's families and features and the given size.
BrightloomFonts fonts_from_config(const bl_font_config_t* config, float size);

}  // namespace kel::renderer
