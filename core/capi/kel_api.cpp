// The C entry points: argument checks and conversions around the engine and surface objects.
// Nothing may unwind into the app, so each entry point that can allocate catches.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "capi/render_state.hpp"
#include "capi/surface.hpp"
#include "pty/pty.hpp"
#include "renderer/gl_device.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "unicode/grapheme.hpp"

namespace {

// Null and empty stay apart: a null pointer gives nullopt, which leaves a setting such as the
// program at its default, while "" gives a present, empty string. Callers that dereference the
// result at once must have ruled out null first, as the env and args loops do.
std::optional<std::string> opt_text(const char* s) {
  if (s == nullptr) return std::nullopt;
  return kel::utf8::to_lossy(std::string_view(s));
}

// A NUL-terminated copy for the app; a text holding a NUL would arrive cut, so it arrives empty.
char* to_c(const std::string& text) {
  const bool has_nul = text.find('\0') != std::string::npos;
  const size_t n = has_nul ? 0 : text.size();
  // malloc, because kel_text_free releases the text with free; memory from new would not match it.
  // "abc" takes 4 bytes, and a text holding a NUL takes 1, for the terminator alone. Null when
  // memory runs out, so callers can see null even where there was text.
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return out;
}

// Runs f once and returns its result, or logs and returns the fallback when f throws a
// std::exception. R is deduced from the fallback, so calls that fall back to nullptr name the
// pointer type themselves. Calls with nothing to return use a dummy 0, since a void R could not
// have a fallback parameter.
template <class R, class F>
R guarded(R fallback, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    kel::log::error("core interface call failed: {}", e.what());
    return fallback;
  }
}

}  // namespace

extern "C" {

void kel_prepare_process(void) {
  guarded<int>(0, [] {
    using kel::renderer::gl::kSoftwareRasterThreads;
    // hardware_concurrency returns 0 when the count is unknown; the comparison then fails and the
    // variable is left alone, as it is on machines with no more threads than the limit.
    if (std::thread::hardware_concurrency() > kSoftwareRasterThreads) {
      kel::ptyforge::set_private_env("LP_NUM_THREADS", std::to_string(kSoftwareRasterThreads));
    }
    kel::ptyforge::raise_open_file_limit();
    return 0;
  });
}

// The callbacks are copied into a delegate under shared ownership, so it can outlive the engine.
// Surfaces keep calling back after kel_engine_free, so user_data has to stay valid for as long as
// they do.
kel_engine_t* kel_engine_new(const kel_engine_callbacks_s* callbacks) {
  if (callbacks == nullptr) return nullptr;
  return guarded<kel_engine_t*>(nullptr, [&] { return new kel_engine(std::make_shared<kel::CDelegate>(*callbacks)); });
}

void kel_engine_free(kel_engine_t* engine) { delete engine; }

kel_surface_t* kel_surface_new(kel_engine_t* engine, const kel_surface_config_s* config) {
  return kel_surface_new_with_env(engine, config, nullptr, 0);
}

kel_surface_t* kel_surface_new_with_env(kel_engine_t* engine, const kel_surface_config_s* config,
                                        const char* const* env, size_t env_count) {
  if (engine == nullptr || config == nullptr) return nullptr;
  // The return type is spelled out because the body returns both nullptr and a pointer, from which
  // a lambda cannot deduce one type.
  return guarded<kel_surface_t*>(nullptr, [&]() -> kel_surface_t* {
    kel::SurfaceDesc desc;
    // A null env ends the loop before its first pass, whatever env_count says.
    for (size_t i = 0; env != nullptr && i < env_count; ++i) {
      if (env[i] == nullptr) continue;
      const std::string entry = *opt_text(env[i]);
      // Split at the first "=", so "A=b=c" gives the name A and the value "b=c", and "A=" gives an
      // empty value. "=x" has its "=" at 0, hence no name, and is skipped like an entry without
      // "=".
      const size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      desc.env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    if (config->args != nullptr) {
      for (size_t i = 0; i < config->args_count; ++i) {
        if (config->args[i] != nullptr) desc.args.push_back(*opt_text(config->args[i]));
      }
    }
    desc.program = opt_text(config->program);
    desc.working_directory = opt_text(config->working_directory);
    desc.scrollback_lines = kel::clamp_scrollback(config->scrollback_lines);
    desc.columns = kel::clamp_columns(config->columns);
    desc.rows = kel::clamp_rows(config->rows);
    desc.width_px = config->width_px;
    desc.height_px = config->height_px;
    // A view of the caller's bytes, not a copy: they must stay valid until create_surface returns.
    if (config->initial_output != nullptr) desc.initial_output = std::span(config->initial_output, config->initial_output_len);
    auto surface = engine->create_surface(desc);
    // Creation can fail in two ways: an error value, logged here, or an exception, logged by
    // guarded. The app gets null for both.
    if (!surface) {
      kel::log::error("kel_surface_new failed: {}", surface.error().to_string());
      return nullptr;
    }
    // Ownership passes to the caller here; the delete in kel_surface_free ends it.
    return surface.value().release();
  });
}

void kel_surface_free(kel_surface_t* surface) { delete surface; }

uint64_t kel_surface_id(const kel_surface_t* surface) { return surface ? surface->id : 0; }

int32_t kel_surface_child_pid(const kel_surface_t* surface) { return surface ? surface->child_pid : 0; }

// False covers a null surface, one without a terminator, a hangup that failed and one that
// reported false; the caller cannot tell them apart.
bool kel_surface_hangup_child(kel_surface_t* surface) {
  if (surface == nullptr || !surface->terminator) return false;
  auto r = surface->terminator->hangup();
  return r.ok() && r.value();
}

bool kel_finish_children(uint32_t timeout_ms) {
  return guarded(false, [&] { return kel::ptyforge::finish_all_children(std::chrono::milliseconds(timeout_ms)); });
}

bool kel_surface_text(kel_surface_t* surface, const uint8_t* bytes, size_t len) {
  if (surface == nullptr || bytes == nullptr) return false;
  // The bytes are copied into a string by length, so NULs inside survive and the caller may reuse
  // its buffer once the call returns.
  return guarded(false, [&] { return surface->write(std::string(reinterpret_cast<const char*>(bytes), len)); });
}

bool kel_surface_paste(kel_surface_t* surface, const char* text, size_t len) {
  if (surface == nullptr || text == nullptr) return false;
  return guarded(false, [&] { return surface->paste(std::string_view(text, len)); });
}

bool kel_surface_report_focus(kel_surface_t* surface, bool focused) {
  if (surface == nullptr) return false;
  return guarded(false, [&] { return surface->report_focus(focused); });
}

void kel_surface_inject_output(kel_surface_t* surface, const uint8_t* bytes, size_t len) {
  if (surface == nullptr || bytes == nullptr || len == 0) return;
  guarded(0, [&] {
    surface->inject_output(std::span(bytes, len));
    return 0;
  });
}

void kel_surface_scroll(kel_surface_t* surface, int32_t delta) {
  if (surface != nullptr) surface->scroll(delta);
}

void kel_surface_resize(kel_surface_t* surface, uint16_t columns, uint16_t rows, uint16_t width_px,
                        uint16_t height_px) {
  if (surface == nullptr) return;
  guarded(0, [&] {
    surface->resize(columns, rows, width_px, height_px);
    return 0;
  });
}

void kel_surface_selection_begin(kel_surface_t* surface, int32_t row, uint32_t column, uint32_t kind, bool side) {
  if (surface != nullptr) surface->selection_begin(row, column, kind, side);
}

void kel_surface_selection_update(kel_surface_t* surface, int32_t row, uint32_t column, bool side) {
  if (surface != nullptr) surface->selection_update(row, column, side);
}

void kel_surface_selection_clear(kel_surface_t* surface) {
  if (surface != nullptr) surface->selection_clear();
}

char* kel_surface_selection_text(kel_surface_t* surface) {
  if (surface == nullptr) return nullptr;
  return guarded<char*>(nullptr, [&]() -> char* {
    auto text = surface->selection_text();
    // No selection gives null, but a present, empty text gives "", which the caller must still
    // free.
    return text ? to_c(*text) : nullptr;
  });
}

void kel_surface_set_grapheme_clustering(kel_surface_t* surface, bool on) {
  if (surface != nullptr) surface->set_grapheme_clustering(on);
}

uint32_t kel_surface_mode_bits(kel_surface_t* surface) { return surface ? surface->mode_bits() : 0; }

char* kel_surface_dump(kel_surface_t* surface) {
  if (surface == nullptr) return nullptr;
  return guarded<char*>(nullptr, [&] { return to_c(surface->dump()); });
}

char* kel_surface_working_dir(kel_surface_t* surface) {
  if (surface == nullptr) return nullptr;
  return guarded<char*>(nullptr, [&]() -> char* {
    auto dir = surface->working_dir();
    return dir ? to_c(*dir) : nullptr;
  });
}

char* kel_surface_foreground_process_name(kel_surface_t* surface) {
  if (surface == nullptr) return nullptr;
  return guarded<char*>(nullptr, [&]() -> char* {
    const std::string name = surface->foreground_process_name();
    // Checked before to_c, which would turn such a name into an empty string; here it counts as
    // unknown and gives null.
    if (name.find('\0') != std::string::npos) return nullptr;
    return to_c(name);
  });
}

int32_t orvanel_surface_foreground_group(kel_surface_t* surface) {
  if (surface == nullptr || !surface->master) return 0;
  const pid_t group = ::tcgetpgrp(surface->master->fd());
  // tcgetpgrp returns -1 on failure, which becomes the 0 that stands for unknown.
  return group > 0 ? group : 0;
}

int32_t orvanel_surface_input_state(kel_surface_t* surface) {
  if (surface == nullptr || !surface->master) return -1;
  return guarded<int32_t>(-1, [&]() -> int32_t {
    const auto modes = kel::ptyforge::input_modes(surface->master->fd(), surface->child_pid);
    if (!modes) return -1;
    int32_t state = (modes->canonical ? ORVANEL_INPUT_CANONICAL : 0) | (modes->echo ? ORVANEL_INPUT_ECHO : 0);
    // Input can be waiting in two places: in the sender's queue inside this process, and past it,
    // as counted by modes->unread. Either one sets the unread bit. With canonical mode, echo and
    // queued text the state is 1 + 2 + 16 = 19.
    const bool queued = surface->sender && surface->sender->budget()->queued.load(std::memory_order_acquire) > 0;
    if (queued || modes->unread > 0) state |= ORVANEL_INPUT_UNREAD;
    // reading has three states: no value sets the unknown bit, true sets the reading bit and false
    // sets neither, so the two bits never appear together. A state of 19 becomes 27, 23 or stays
    // 19.
    if (!modes->reading) return state | ORVANEL_INPUT_READING_UNKNOWN;
    return *modes->reading ? state | ORVANEL_INPUT_READING : state;
  });
}

char* orvanel_surface_foreground_program_names(kel_surface_t* surface) {
  if (surface == nullptr) return nullptr;
  return guarded<char*>(nullptr, [&]() -> char* {
    std::string joined;
    for (const std::string& name : surface->foreground_program_names()) {
      // The length 2 is needed: built from the literal alone, the view would end at the leading
      // NUL and match nothing. A name with a line break would read as two in the one-a-line
      // result, so it is left out.
      if (name.find_first_of(std::string_view("\0\n", 2)) != std::string::npos) continue;
      if (!joined.empty()) joined += '\n';
      joined += name;
    }
    return joined.empty() ? nullptr : to_c(joined);
  });
}

size_t orvanel_surface_history_size(kel_surface_t* surface) { return surface ? surface->history_size() : 0; }

ssize_t orvanel_surface_search(kel_surface_t* surface, const char* pattern, orvanel_search_match_s* out,
                               size_t max) {
  return orvanel_surface_search_fixed(surface, pattern, out, max, nullptr);
}

ssize_t orvanel_surface_search_fixed(kel_surface_t* surface, const char* pattern, orvanel_search_match_s* out,
                                     size_t max, uint64_t* dropped_lines) {
  if (surface == nullptr || pattern == nullptr) return -1;
  return guarded<ssize_t>(-1, [&]() -> ssize_t {
    // With max 0 the search still runs, with a limit of 1, so a bad pattern returns -1 rather than
    // 0, and dropped_lines is still passed on.
    auto found = surface->search(pattern, std::max<size_t>(max, 1), dropped_lines);
    if (!found) return -1;
    if (out == nullptr || max == 0) return 0;
    // The result is the number copied: 3 matches with max 10 return 3. A result equal to max does
    // not tell whether there were more.
    const size_t n = std::min(max, found->size());
    std::copy_n(found->begin(), n, out);
    return ssize_t(n);
  });
}

char* orvanel_surface_serialize(kel_surface_t* surface) {
  if (surface == nullptr) return nullptr;
  return guarded<char*>(nullptr, [&] { return to_c(surface->serialize()); });
}

void kel_text_free(char* text) { std::free(text); }

size_t kel_cluster_width(const uint32_t* codepoints, size_t count, uint8_t* out_width) {
  // Empty input still writes the width, so *out_width is set on every path.
  if (codepoints == nullptr || count == 0) {
    if (out_width != nullptr) *out_width = 0;
    return 0;
  }
  const auto cw = kel::unicode::grapheme_lut::cluster_width(std::span(codepoints, count));
  if (out_width != nullptr) *out_width = uint8_t(cw.width);
  return cw.consumed;
}

bool kel_surface_key(kel_surface_t* surface, const kel_key_event_s* event, bool* out_refused) {
  // Cleared before the argument checks, so a false return for a null surface or event is not taken
  // for refused input because of an old value.
  if (out_refused != nullptr) *out_refused = false;
  if (surface == nullptr || event == nullptr) return false;
  return guarded(false, [&] { return surface->key(*event, out_refused); });
}

void kel_surface_set_alt_is_meta(kel_surface_t* surface, bool on) {
  if (surface != nullptr) surface->alt_is_meta.store(on);
}

bool kel_surface_mouse_button(kel_surface_t* surface, uint16_t column, uint16_t line, uint8_t button, bool pressed,
                              uint8_t mods) {
  if (surface == nullptr) return false;
  return guarded(false, [&] { return surface->mouse_button(column, line, button, pressed, mods); });
}

bool kel_surface_mouse_motion(kel_surface_t* surface, uint16_t column, uint16_t line, uint8_t button, uint8_t mods) {
  if (surface == nullptr) return false;
  return guarded(false, [&] { return surface->mouse_motion(column, line, button, mods); });
}

bool kel_surface_scroll_wheel(kel_surface_t* surface, int32_t delta, uint16_t column, uint16_t line, uint8_t mods) {
  if (surface == nullptr) return false;
  return guarded(false, [&] { return surface->scroll_wheel(delta, column, line, mods); });
}

kel_render_state_t* kel_render_state_new(kel_surface_t* surface) {
  if (surface == nullptr) return nullptr;
  // Takes the surface's terminal, not the surface, so the snapshot does not depend on the surface
  // staying alive.
  return guarded<kel_render_state_t*>(nullptr, [&] { return kel::render_state_new(surface->terminal); });
}

}  // extern "C"
