// What OSC commands do to the terminal: colour overrides, colour and clipboard queries,
// clipboard writes, hyperlinks, the working directory, prompt marks and user variables.
#include <algorithm>
#include <cassert>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/crosswords/osc_values.hpp"

namespace kel {
namespace {

// Bits 27-29 of a cell word: reserved, cleared in the template whenever the link changes.
constexpr uint64_t kTemplateReservedBits = uint64_t(7) << 27;

ColorArray to_rgba(ColorRgb rgb) {
  return {float(rgb.r / 255.0), float(rgb.g / 255.0), float(rgb.b / 255.0), 1.0f};
}

// The components of a path as a path comparison sees them: empty components (repeated or
// trailing separators) and "." after the first component do not count.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  size_t pos = 0;
  while (pos <= path.size()) {
    const size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && (part != "." || (out.empty() && pos == 0))) out.push_back(part);
    pos = slash + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  return a == b || path_components(a) == path_components(b);
}

}  // namespace

void Crosswords::set_color(size_t index, ColorRgb rgb) {
  assert(index < kColorCount);
  if (index >= kColorCount) return;
  const ColorArray value = to_rgba(rgb);
  // The cursor is drawn from its own colour every frame; only the text colours need a redraw.
  if (index != kCursorColorIndex && colors[index] != value) damage_full();
  colors[index] = value;
  emit(event::ColorChanged{index, rgb});
}

void Crosswords::reset_color(size_t index) {
  assert(index < kColorCount);
  if (index >= kColorCount) return;
  if (index != kCursorColorIndex && colors[index]) damage_full();
  colors[index].reset();
  emit(event::ColorChanged{index, std::nullopt});
}

void Crosswords::dynamic_color_sequence(std::string prefix, size_t index, std::string_view terminator) {
  log::debug("Requested write of escape sequence for color code {}: color[{}]", prefix, index);
  auto format = std::make_shared<std::function<std::string(ColorRgb)>>(
      [prefix = std::move(prefix), terminator = std::string(terminator)](ColorRgb color) {
        return osc::format_color_reply(prefix, color, terminator);
      });
  emit(event::ColorQuery{index, std::move(format)});
}

void Crosswords::clipboard_store(uint8_t letter, std::string_view data) {
  const auto kind = osc::clipboard_kind(letter);
  if (!kind) return;
  if (!osc::clipboard_data_fits(data)) {
    static log::Throttle flood;
    flood.warn("clipboard write of {} base64 bytes dropped: it decodes to more than {} bytes", data.size(),
               osc::kMaxClipboardBytes);
    return;
  }
  auto text = osc::decode_clipboard_data(data);
  if (!text) return;
  emit(event::ClipboardStore{uint8_t(*kind), std::move(*text)});
}

void Crosswords::clipboard_load(uint8_t letter, std::string_view terminator) {
  const auto kind = osc::clipboard_kind(letter);
  if (!kind) return;
  auto format = std::make_shared<std::function<std::string(std::string_view)>>(
      [letter, terminator = std::string(terminator)](std::string_view text) {
        return osc::format_clipboard_reply(letter, text, terminator);
      });
  emit(event::ClipboardLoad{uint8_t(*kind), std::move(format)});
}

void Crosswords::set_hyperlink(Hyperlink link) {
  Square& tmpl = grid.cursor.template_cell;
  const uint16_t extras_id = link ? grid.alloc_extras(Extras{{}, std::move(link)}) : 0;
  // A full table gives id 0: the link is dropped rather than leaving cells marked as links
  // whose extras hold none.
  tmpl = Square(tmpl.bits & ~kTemplateReservedBits)
             .with_hyperlink_mark(extras_id != 0)
             .with_extras_id(extras_id);
}

void Crosswords::set_current_directory(std::string path) {
  if (path.size() > osc::kMaxDirectoryBytes) {
    static log::Throttle flood;
    flood.warn("working directory of {} bytes ignored: longer than any path can be", path.size());
    return;
  }
  log::trace("Setting working directory {:?}", path);
  if (current_directory && same_path(*current_directory, path)) return;
  current_directory = path;
  emit(event::WorkingDirectory{std::move(path)});
}

void Crosswords::set_semantic_prompt(uint8_t mark) { grid[grid.cursor.point.line].prompt_mark = mark; }

void Crosswords::set_user_var(std::string name, std::string value) {
  if (const auto it = user_vars.find(name); it != user_vars.end()) {
    it->second = std::move(value);
    return;
  }
  if (user_vars.size() >= osc::kMaxUserVars) {
    static log::Throttle flood;
    flood.warn("ignoring user variable {:?}{}: the terminal already holds {}", log::excerpt(name),
               log::cut_note(name.size()), osc::kMaxUserVars);
    return;
  }
  user_vars.emplace(std::move(name), std::move(value));
}

}  // namespace kel
