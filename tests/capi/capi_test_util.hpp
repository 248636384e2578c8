// A recording engine over the C interface and helpers for tests that run real children.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capi/kel.h"
#include "capi/kel_render_state.h"
#include "capi/surface.hpp"
#include "pty/reader.hpp"
#include "support/utf8.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace kel::test {

// Every callback, in arrival order.
struct Recorder {
  struct Action {
    uint64_t id;
    uint32_t kind;
    std::string text1;
    bool text2_null;
    uint32_t value1, value2;
  };
  struct Clip {
    uint64_t id;
    uint8_t clipboard;
    std::string text;
  };

  std::mutex mutex;
  std::vector<uint64_t> wakeups;
  std::vector<Action> actions;
  std::vector<Clip> clips;
  std::vector<uint64_t> closes;
  std::atomic<int> wakeup_count{0};
  std::atomic<int> close_count{0};

  kel_engine_callbacks_s callbacks() {
    kel_engine_callbacks_s cb{};
    cb.user_data = this;
    cb.wakeup = [](void* u, uint64_t id) {
      auto* r = static_cast<Recorder*>(u);
      std::lock_guard l(r->mutex);
      r->wakeups.push_back(id);
      r->wakeup_count++;
    };
    cb.action = [](void* u, uint64_t id, const kel_action_s* a) {
      auto* r = static_cast<Recorder*>(u);
      std::lock_guard l(r->mutex);
      r->actions.push_back({id, a->kind, a->text1 ? a->text1 : "(null)", a->text2 == nullptr, a->value1, a->value2});
    };
    cb.clipboard_write = [](void* u, uint64_t id, uint8_t c, const char* text) {
      auto* r = static_cast<Recorder*>(u);
      std::lock_guard l(r->mutex);
      r->clips.push_back({id, c, text});
    };
    cb.close_surface = [](void* u, uint64_t id) {
      auto* r = static_cast<Recorder*>(u);
      std::lock_guard l(r->mutex);
      r->closes.push_back(id);
      r->close_count++;
    };
    return cb;
  }
};

inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Waits for every reader thread to end, so no test leaves one running into the next.
inline void wait_for_readers() { ASSERT_TRUE(wait_until([] { return reader_threads_alive() == 0; })); }

struct SurfacePtr {
  kel_surface_t* s = nullptr;
  ~SurfacePtr() { kel_surface_free(s); }
  kel_surface_t* get() const { return s; }
};

// A surface running `sh -c script`, with `env` ("NAME=value") added to its environment alone and
// `initial_output` in the terminal before the child starts.
inline kel_surface_t* start_sh(kel_engine_t* engine, const std::string& script, uint16_t columns = 80,
                               uint16_t rows = 24, std::span<const char* const> env = {},
                               std::string_view initial_output = {}) {
  const char* args[] = {"-c", script.c_str()};
  kel_surface_config_s config{};
  config.program = "/bin/sh";
  config.columns = columns;
  config.rows = rows;
  config.width_px = uint16_t(columns * 8);
  config.height_px = uint16_t(rows * 16);
  config.scrollback_lines = 1000;
  config.args = args;
  config.args_count = 2;
  config.initial_output = reinterpret_cast<const uint8_t*>(initial_output.data());
  config.initial_output_len = initial_output.size();
  return kel_surface_new_with_env(engine, &config, env.data(), env.size());
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh path in the temporary directory.
inline std::string temp_path(const std::string& stem) {
  static std::atomic<int> n{0};
  return "/tmp/orvanel-capi-" + std::to_string(::getpid()) + "-" + stem + "-" + std::to_string(n++);
}

// "1b 5b 41" for the bytes ESC [ A, as od -An -tx1 prints them (spaces, no line breaks).
inline std::string hex_bytes(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

inline std::string normalise_od(const std::string& od) {
  std::string out;
  std::istringstream in(od);
  std::string word;
  while (in >> word) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

inline void inject(kel_surface_t* s, std::string_view bytes) {
  kel_surface_inject_output(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The text an interface function returned, freed; "(null)" for none.
inline std::string take(char* text) {
  std::string out = text ? text : "(null)";
  kel_text_free(text);
  return out;
}

inline std::string dump(kel_surface_t* s) {
  char* text = kel_surface_dump(s);
  std::string out = text ? text : "";
  kel_text_free(text);
  return out;
}

// Plays the render state's part: takes the snapshot's lock and clears the wakeup mark.
inline void take_frame(kel_surface_t* s) {
  auto term = surface_terminal(s);
  auto lock = term->mutex.lock();
  term->term.wakeup_pending = false;
  term->term.damage.reset();
  term->term.damage.last_cursor = term->term.grid.cursor.point;
}

struct RenderStatePtr {
  kel_render_state_t* p = nullptr;
  ~RenderStatePtr() { kel_render_state_free(p); }
  kel_render_state_t* get() const { return p; }
};

// A snapshot row as text, read only through the interface: clusters whole, the second half of a
// wide character left out, empty cells and tabs as spaces, trailing spaces removed.
inline std::string snapshot_row(kel_render_state_t* rs, uint32_t row) {
  std::string out;
  const uint32_t columns = kel_render_state_columns(rs);
  for (uint32_t col = 0; col < columns; ++col) {
    const kel_cell_s cell = kel_render_state_cell(rs, row, col);
    uint32_t cluster[16];
    size_t n = kel_render_state_cell_cluster(rs, row, col, cluster, 16);
    if (n == 0) {
      cluster[0] = cell.codepoint;
      n = 1;
    }
    for (size_t i = 0; i < std::min<size_t>(n, 16); ++i) {
      const uint32_t cp = cluster[i];
      utf8::append(out, i == 0 && (cp == 0 || cp == U'\t') ? U' ' : char32_t(cp));
    }
    uint8_t width = 1;
    kel_cluster_width(cluster, 1, &width);
    if (width == 2) ++col;
  }
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// The snapshot's rows joined with '\n', trailing empty rows removed: the normal form of
// tmux_screen (common/tmux_screen.hpp).
inline std::string snapshot_screen(kel_render_state_t* rs) {
  std::string out;
  for (uint32_t row = 0; row < kel_render_state_lines(rs); ++row) out += snapshot_row(rs, row) + '\n';
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out == "\n" ? std::string() : out;
}

}  // namespace kel::test
