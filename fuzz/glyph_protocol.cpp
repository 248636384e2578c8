// Custom-glyph requests through the terminal, and the outline decoder and walk on every glyf
// payload. Replies must be one of the protocol's forms; the registry stays within its capacity.
//
// Input: lines, each the payload of one APC string (a missing "25a1;" prefix is added; bytes that
// end a string are removed).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "graphics/glyf_outline.hpp"
#include "graphics/glyph_registry.hpp"
#include "fuzz_support.hpp"
#include "vt/ansi/glyph_protocol.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kel::fuzz::quiet_logs();
  kel::RecordingListener recorder;
  kel::Crosswords term(6, 20, 200, 120, 10, 1, recorder.listener());
  kel::Processor processor;
  kel::fuzz::each_line({reinterpret_cast<const char*>(data), size}, [&](std::string_view text) {
    std::string line(text);
    // Bytes that would end the string early, so that every reply is this request's.
    std::erase_if(line, [](char c) { return c == '\x1b' || c == '\x18' || c == '\x1a'; });
    if (!line.starts_with("25a1")) line = "25a1;" + line;
    processor.advance(term, "\x1b_" + line + "\x1b\\");
    const std::string& reply = recorder.writeback;
    if (!reply.empty() && (!reply.starts_with("\x1b_25a1;") || !reply.ends_with("\x1b\\"))) std::abort();
    recorder.clear();
    if (term.glyph_registry && term.glyph_registry->size() > kel::GlyphRegistry::kCapacity) std::abort();
    // The payload as a glyf record, straight into the decoder and the walk.
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    const auto r = kel::glyf_decode::decode(bytes, kel::glyf_decode::Instructions::Skip);
    if (const auto* o = std::get_if<kel::Outline>(&r)) {
      size_t points = 0;
      for (const auto& c : o->contours) points += c.size();
      if (points > kel::glyf_decode::kMaxPoints) std::abort();
      const auto path = o->walk(1000, 32.0f);
      if (path.size() > 2 * points + 2 * o->contours.size()) std::abort();
    }
  });
  return 0;
}
