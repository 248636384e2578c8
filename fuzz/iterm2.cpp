// iTerm2 inline images: arbitrary bytes as the image file (every format's decoder), with
// arbitrary arguments, through the OSC and the terminal. The decoded image must have the size
// its pixels say, and the image account must balance. The terminal refuses some images from
// their headers: exactly those it would not place once decoded.
//
// Input: the argument text up to the first NUL byte, then the file's bytes (base64-encoded here,
// so the decoders see them raw).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/base64.hpp"
#include "fuzz_support.hpp"
#include "vt/ansi/iterm2_image.hpp"
#include "vt/ansi/iterm2_image_file.hpp"
#include "vt/ansi/sixel.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kel::fuzz::quiet_logs();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view args = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
  const std::string_view file = nul == std::string_view::npos ? input : input.substr(nul + 1);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());

  const auto decoded = kel::iterm2::decode_image_file(bytes);
  if (const auto* g = std::get_if<kel::GraphicData>(&decoded)) {
    if (g->byte_count() != g->width * g->height * 4 || g->width > kel::iterm2::kMaxImageSide ||
        g->height > kel::iterm2::kMaxImageSide) {
      std::abort();
    }
  }

  kel::RecordingListener recorder;
  kel::Crosswords term(12, 40, 400, 240, 50, 1, recorder.listener());
  term.graphics.set_memory_limit(64u << 20);
  kel::Processor processor;
  std::string osc = "\x1b]1337;File=inline=1";
  if (!args.empty()) osc += ";" + std::string(args);
  osc += ":" + kel::base64::encode(std::vector<uint8_t>(bytes.begin(), bytes.end())) + "\x07";
  processor.advance(term, osc);
  size_t tracked = 0;
  for (const auto& [id, n] : term.graphics.sizes) tracked += n;
  if (tracked != term.graphics.total_bytes) std::abort();

  // Arguments the OSC parser splits as below: printable, and few enough for its parameters.
  const bool plain = std::all_of(args.begin(), args.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  if (plain && std::count(args.begin(), args.end(), ';') < 12) {
    const std::string body = osc.substr(2, osc.size() - 3);
    std::vector<std::string_view> params;
    for (std::string_view rest = body;;) {
      const size_t semi = rest.find(';');
      params.push_back(rest.substr(0, semi));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    bool shown = false;
    if (const auto whole = kel::iterm2_image_protocol::parse(params)) {
      const auto [w, h] = whole->image.compute_display_dimensions(10, 20, 400, 240);
      shown = w > 0 && h > 0 && w <= kel::sixel::kMaxSide && h <= kel::sixel::kMaxSide;
    }
    if (shown != (term.graphics.next_graphic_id > 0)) std::abort();
  }
  return 0;
}
