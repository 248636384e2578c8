// The OSC command table: parameter 0 picks the payload parser and the terminal operation; what is
// not understood is logged as unhandled. Replies to queries end the way the request ended.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/log.hpp"
#include "vt/performer/osc_payloads.hpp"
#include "vt/performer/performer.hpp"

namespace kel {
namespace {

using osc::OscParams;

// A byte taken as the code point of the same value, written as a quoted character literal with
// quote, backslash, control and invisible characters escaped.
void append_char_literal(std::string& out, uint8_t byte) {
  out.push_back('\'');
  switch (byte) {
    case '\0': out += "\\0"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (byte < 0x20 || (byte >= 0x7F && byte <= 0xA0) || byte == 0xAD) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", byte);
      } else if (byte < 0x80) {
        out.push_back(char(byte));
      } else {  // U+00A1..U+00FF in UTF-8
        out.push_back(char(0xC0 | byte >> 6));
        out.push_back(char(0x80 | (byte & 0x3F)));
      }
  }
  out.push_back('\'');
}

// The parameters as lists of quoted characters, the first log::kExcerptBytes bytes of them.
std::string quoted_params(OscParams params) {
  std::string text;
  size_t total = 0;
  size_t budget = log::kExcerptBytes;
  for (const std::string_view param : params) {
    total += param.size();
    if (budget == 0) continue;
    const std::string_view shown = param.substr(0, budget);
    budget -= shown.size();
    text.push_back('[');
    for (const char c : shown) append_char_literal(text, uint8_t(c));
    text += "],";
  }
  return text + log::cut_note(total);
}

void unhandled(OscParams params) {
  static log::Throttle flood;
  flood.emit_with(log::Level::warn,
                  [&] { return fmt::format("[unhandled osc_dispatch]: [{}] at line 1109", quoted_params(params)); });
}

// The parameters as lists of byte values, [[52], [49, 59]], the first log::kExcerptBytes bytes.
std::string debug_params(OscParams params) {
  std::string out = "[";
  size_t total = 0;
  size_t budget = log::kExcerptBytes;
  for (size_t i = 0; i < params.size(); ++i) {
    total += params[i].size();
    if (i > 0) out += ", ";
    out.push_back('[');
    const size_t shown = std::min(params[i].size(), budget);
    budget -= shown;
    for (size_t k = 0; k < shown; ++k) {
      if (k > 0) out += ", ";
      fmt::format_to(std::back_inserter(out), "{}", uint8_t(params[i][k]));
    }
    out.push_back(']');
  }
  out.push_back(']');
  return out + log::cut_note(total);
}

CursorShape to_cursor_shape(osc::CursorShape shape) {
  switch (shape) {
    case osc::CursorShape::Block: return CursorShape::Block;
    case osc::CursorShape::Underline: return CursorShape::Underline;
    case osc::CursorShape::Beam: return CursorShape::Beam;
  }
  return CursorShape::Block;
}

}  // namespace

void Performer::osc_dispatch(OscParams params, bool bell_terminated) {
  if (log::threshold() <= log::Level::debug) {
    log::debug("[osc_dispatch] params={} bell_terminated={}", debug_params(params), bell_terminated);
  }
  if (params.empty() || params[0].empty()) return;
  const std::string_view terminator = bell_terminated ? "\x07" : "\x1b\\";
  const std::string_view command = params[0];

  if (command == "0" || command == "2") {
    if (auto title = osc::parse_title(params)) {
      term_.set_title(std::move(*title));
    } else {
      unhandled(params);
    }
  } else if (command == "4") {
    const auto entries = osc::parse_palette_entries(params);
    if (!entries) return unhandled(params);
    for (const auto& entry : *entries) {
      if (entry.color) {
        term_.set_color(entry.index, *entry.color);
      } else {
        term_.dynamic_color_sequence(fmt::format("4;{}", entry.index), entry.index, terminator);
      }
    }
  } else if (command == "7") {
    // Joined as sent, not UTF-8 or not: such a text names no directory, but a local one says
    // the shell has left the directory before.
    std::string text;
    for (size_t i = 1; i < params.size(); ++i) {
      if (i > 1) text.push_back(';');
      text.append(params[i]);
    }
    bool undecodable = false;
    if (auto path = osc::parse_current_directory(text, osc::system_host_name, &undecodable)) {
      term_.set_current_directory(std::move(*path));
    } else if (undecodable) {
      // The shell has moved to a directory no text can name: the one before is no longer
      // where it is, and a pane opened "here" must not go there.
      term_.forget_current_directory();
    }
  } else if (command == "8") {
    if (params.size() < 3) return unhandled(params);
    term_.set_hyperlink(osc::parse_hyperlink(params[1], params[2]));
  } else if (command == "9") {
    if (params.size() < 2) return unhandled(params);
    if (params[1] == "4") {
      if (const auto report = osc::parse_progress_report(params)) {
        term_.emit(event::Progress{report->state, report->value});
      }
    } else if (params[1] == "9") {
      if (auto path = osc::parse_conemu_working_directory(params)) term_.set_current_directory(std::move(*path));
    } else {
      term_.emit(event::Notify{std::string(), osc::text_or_empty(params[1])});
    }
  } else if (command == "10" || command == "11" || command == "12") {
    const auto entries = osc::parse_dynamic_colors(params);
    if (!entries) return unhandled(params);
    for (const auto& entry : *entries) {
      if (entry.color) {
        term_.set_color(entry.index, *entry.color);
      } else {
        term_.dynamic_color_sequence(std::to_string(entry.command), entry.index, terminator);
      }
    }
  } else if (command == "22") {
    if (params.size() != 2) return unhandled(params);
    // The pointer shape is not used; an unknown one is only worth a debug line.
    if (!osc::parse_mouse_cursor_icon(params[1])) log::debug("[osc 22] unrecognized cursor icon shape");
  } else if (command == "50") {
    if (const auto shape = osc::parse_cursor_shape(params)) {
      term_.cursor_shape = to_cursor_shape(*shape);
    } else {
      unhandled(params);
    }
  } else if (command == "52") {
    const auto request = osc::parse_clipboard_request(params);
    if (!request) return unhandled(params);
    if (request->query) {
      term_.clipboard_load(request->letter, terminator);
    } else {
      term_.clipboard_store(request->letter, request->data);
    }
  } else if (command == "104") {
    const osc::PaletteReset reset = osc::parse_palette_reset(params);
    if (reset.all) {
      for (size_t index = 0; index < 256; ++index) term_.reset_color(index);
    } else {
      for (const uint8_t index : reset.indices) term_.reset_color(index);
    }
  } else if (command == "110") {
    term_.reset_color(kForegroundIndex);
  } else if (command == "111") {
    term_.reset_color(kBackgroundIndex);
  } else if (command == "112") {
    term_.reset_color(kCursorColorIndex);
  } else if (command == "133") {
    if (const auto mark = osc::parse_semantic_prompt(params)) term_.set_semantic_prompt(*mark);
  } else if (command == "777") {
    auto notification = osc::parse_notify(params);
    if (!notification) return unhandled(params);
    term_.emit(event::Notify{std::move(notification->title), std::move(notification->body)});
  } else if (command == "1337") {
    if (auto var = osc::parse_set_user_var(params)) {
      term_.set_user_var(std::move(var->name), std::move(var->value));
    } else if (osc::is_iterm2_file(params)) {
      term_.insert_iterm2_image(params);
    }
  } else {
    unhandled(params);
  }
}

}  // namespace kel
