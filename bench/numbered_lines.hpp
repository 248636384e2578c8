// Text whose every line differs, for the benchmarks of a full history saved or copied. No
// dependency beyond the standard library, so that the app's benchmarks can take it too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace bench_inputs {

// Lines of numbered eight-character words filling `columns`, each word in one of eight colours
// when `coloured`: every line differs, as in the history of a pane worth saving.
inline std::string numbered_word_lines(size_t columns, bool coloured, size_t from, size_t count) {
  std::string out;
  for (size_t line = from; line < from + count; ++line) {
    for (size_t word = 0; word < columns / 8; ++word) {
      char text[16];
      if (coloured) out += "\x1b[3" + std::to_string((line + word) % 8) + "m";
      std::snprintf(text, sizeof text, "w%05zu%02zu", line % 100000, word % 100);
      out += text;
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

}  // namespace bench_inputs
