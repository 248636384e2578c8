// Sixel strings through the whole terminal: decoding, insertion, pieces cut by text, scrolled and
// dropped. After each line the image account must balance, the key counts must match the pieces,
// no image may hold more pieces than the cap, and the cursor must stay on the screen.
//
// Input: lines; a line starting with '!' is sent as plain output, one starting with '~' resizes
// the pane from its next bytes (lines, columns, cell width, cell height), any other is the body of
// ESC P <first byte as P2> q ... ESC \.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "vt/performer/processor.hpp"

namespace {

void check(const kel::Crosswords& t) {
  const kel::Graphics& g = t.graphics;
  size_t bytes = 0;
  for (const auto& [id, n] : g.sizes) bytes += n;
  if (bytes != g.total_bytes) std::abort();
  kel::AtlasKeyCounts counts;
  for (const auto& p : g.atlas_placements) {
    ++counts[p.key];
    if (p.source_width == 0 || p.source_height == 0 || p.columns == 0 || p.rows == 0) std::abort();
  }
  if (counts != g.atlas_key_counts) std::abort();
  for (const auto& [key, n] : counts) {
    if (n > kel::Graphics::kMaxPiecesPerImage) std::abort();
  }
  kel::fuzz::check_cursor_on_screen(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kel::fuzz::quiet_logs();
  kel::RecordingListener recorder;
  kel::Crosswords term(12, 40, 400, 240, 50, 1, recorder.listener());
  term.graphics.set_memory_limit(8u << 20);
  kel::Processor processor;
  kel::fuzz::each_line({reinterpret_cast<const char*>(data), size}, [&](std::string_view line) {
    if (!line.empty() && line[0] == '!') {
      processor.advance(term, line.substr(1));
    } else if (!line.empty() && line[0] == '~') {
      kel::fuzz::resize_from(term, line.substr(1));
    } else {
      const std::string p2 = line.empty() ? "" : std::to_string(uint8_t(line[0]) % 3);
      processor.advance(term, "\x1bP0;" + p2 + "q" + std::string(line.empty() ? line : line.substr(1)) + "\x1b\\");
    }
    recorder.events.clear();
    check(term);
  });
  return 0;
}
