// Arbitrary bytes in arbitrary chunkings. The first four bytes seed the chunk lengths; the rest
// is the stream. Fed whole and fed in chunks, the parser must make the same callbacks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/log.hpp"
#include "vt/performer/parser.hpp"
#include "vt/performer/recording_performer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    kel::log::set_threshold(kel::log::Level::off);
    return true;
  }();
  (void)quiet;
  if (size < 4) return 0;
  std::uint32_t seed;
  std::memcpy(&seed, data, 4);
  const std::span<const std::uint8_t> stream(data + 4, size - 4);

  // Small caps so that the drop path is reached by short inputs too.
  const kel::ParserLimits limits{.max_osc_bytes = 512, .max_apc_bytes = 512};
  kel::Parser whole_parser(limits);
  kel::RecordingPerformer whole;
  whole_parser.advance(whole, stream);

  kel::Parser split_parser(limits);
  kel::RecordingPerformer split;
  std::size_t at = 0;
  while (at < stream.size()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + (seed >> 16) % 17);
    split_parser.advance(split, stream.subspan(at, n));
    at += n;
  }

  if (whole.lines != split.lines) {
    std::fprintf(stderr, "chunked parse differs from whole parse\n--- whole\n%s--- split\n%s", whole.text().c_str(),
                 split.text().c_str());
    std::abort();
  }
  return 0;
}
