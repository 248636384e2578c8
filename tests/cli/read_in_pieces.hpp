// Reads a whole input through a LineReader that gets it in pieces of chosen sizes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line_reader.hpp"

namespace orvanel::cli {

using LineItem = std::pair<LineReader::Status, std::string>;

// `pieceSize(n)` is the most the n-th read hands out (at least 1).
inline std::vector<LineItem> readInPieces(std::string_view input, std::size_t cap,
                                          const std::function<std::size_t(unsigned)>& pieceSize,
                                          LineReader::Overflow overflow = {}) {
  std::size_t offset = 0;
  unsigned turn = 0;
  LineReader reader(
      [&](char* data, std::size_t size) -> ssize_t {
        const std::size_t n = std::min({size, pieceSize(turn++), input.size() - offset});
        std::copy_n(input.data() + offset, n, data);
        offset += n;
        return static_cast<ssize_t>(n);
      },
      cap, std::move(overflow));
  std::vector<LineItem> items;
  for (;;) {
    const auto r = reader.next();
    items.emplace_back(r.status, std::string(r.line));
    if (r.status == LineReader::Status::End) return items;
  }
}

}  // namespace orvanel::cli
