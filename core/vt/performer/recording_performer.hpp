// A performer that records every parser callback as one text line, for tests and fuzzing.
// Consecutive text (print_ascii, print_codepoints) merges into one "print" line and consecutive
// DCS bytes into one "put" line, so the record does not depend on how the input was split.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vt/performer/params.hpp"

namespace kel {

class RecordingPerformer {
 public:
  // Lines, in order:
  //   print "text"                   non-ASCII shown as \u{hex}
  //   execute 0a                     the byte in hex
  //   csi [1;2] "?" m [ignoring]     params, intermediates, final
  //   esc "(" B
  //   hook [1] "+" q [ignoring]
  //   put "bytes"                    bytes outside 0x20-0x7E shown as \xhh
  //   unhook
  //   osc ["0";"title"] bel|st       bel when terminated by BEL
  //   apc_start
  //   apc_end "payload"
  std::vector<std::string> lines;

  std::string text() const {
    std::string out;
    for (const std::string& line : lines) {
      out += line;
      out += '\n';
    }
    return out;
  }
  void reset() {
    lines.clear();
    open_ = Open::none;
    apc_.clear();
  }

  // --- callbacks -------------------------------------------------------------------------
  void print_ascii(std::string_view run) {
    std::string& line = open(Open::print, "print");
    for (char c : run) append_byte(line, static_cast<std::uint8_t>(c));
    line += '"';
  }
  void print_codepoints(std::span<const char32_t> run) {
    std::string& line = open(Open::print, "print");
    for (char32_t c : run) {
      if (c >= 0x20 && c < 0x7F) {
        append_byte(line, static_cast<std::uint8_t>(c));
      } else {
        line += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      }
    }
    line += '"';
  }
  void execute(std::uint8_t byte) { add(fmt::format("execute {:02x}", byte)); }
  void hook(const Params& params, std::string_view intermediates, bool ignoring, char final) {
    add(fmt::format("hook {} \"{}\" {}{}", params.to_string(), escape(intermediates), final,
                    ignoring ? " ignoring" : ""));
  }
  void put(std::uint8_t byte) {
    std::string& line = open(Open::put, "put");
    append_byte(line, byte);
    line += '"';
  }
  void unhook() { add("unhook"); }
  void osc_dispatch(std::span<const std::string_view> params, bool bell_terminated) {
    std::string line = "osc [";
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (i != 0) line += ';';
      line += '"';
      line += escape(params[i]);
      line += '"';
    }
    line += bell_terminated ? "] bel" : "] st";
    add(std::move(line));
  }
  void csi_dispatch(const Params& params, std::string_view intermediates, bool ignoring, char final) {
    add(fmt::format("csi {} \"{}\" {}{}", params.to_string(), escape(intermediates), final,
                    ignoring ? " ignoring" : ""));
  }
  void esc_dispatch(std::string_view intermediates, char final) {
    add(fmt::format("esc \"{}\" {}", escape(intermediates), final));
  }
  void apc_start() {
    apc_.clear();
    add("apc_start");
  }
  void apc_end() {
    add("apc_end \"" +
        escape(std::string_view(reinterpret_cast<const char*>(apc_.data()), apc_.size())) + "\"");
  }
  std::vector<std::uint8_t>& apc_buffer() { return apc_; }

  static std::string escape(std::string_view bytes) {
    std::string out;
    for (char c : bytes) append_byte(out, static_cast<std::uint8_t>(c));
    return out;
  }

 private:
  enum class Open { none, print, put };

  static void append_byte(std::string& out, std::uint8_t b) {
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      out += fmt::format("\\x{:02x}", b);
    }
  }
  // The open line of a merged kind, with its closing quote removed for appending.
  std::string& open(Open kind, std::string_view name) {
    if (open_ != kind || lines.empty()) {
      open_ = kind;
      lines.push_back(std::string(name) + " \"\"");
    }
    std::string& line = lines.back();
    line.pop_back();
    return line;
  }
  void add(std::string line) {
    open_ = Open::none;
    lines.push_back(std::move(line));
  }

  Open open_ = Open::none;
  std::vector<std::uint8_t> apc_;
};

}  // namespace kel
