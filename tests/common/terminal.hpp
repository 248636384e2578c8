// A terminal fed through the real parser, with every event recorded: the fixture of core tests.
#pragma once

#include <string>
#include <string_view>

#include "support/utf8.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace kel::test {

struct TestTerminal {
  explicit TestTerminal(size_t lines = 24, size_t columns = 80, size_t scrollback = 10000,
                        SyncClock clock = {})
      : term(lines, columns, 0, 0, scrollback, 1, recorder.listener()), processor(clock) {}

  TestTerminal& feed(std::string_view bytes) {
    processor.advance(term, bytes);
    return *this;
  }

  Grid& grid() { return term.grid; }
  Point cursor() const { return term.grid.cursor.point; }
  const Square& cell(Line line, Column column) const { return term.grid[line].cells[column]; }

  // A row as text: wide spacers left out, empty cells as spaces, trailing spaces removed.
  std::string row(Line line) const {
    std::string out;
    const Grid& g = term.grid;
    for (const Square cell : g[line].cells) {
      if (cell.width() == Width::WideSpacer) continue;
      const char32_t cp = cell.codepoint();
      utf8::append(out, cp == 0 || cp == U'\t' ? U' ' : cp);
      if (const Extras* extras = g.extras.get(cell.extras_id())) {
        for (char32_t z : extras->zerowidth) utf8::append(out, z);
      }
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
  }
  // Every screen row joined with '\n', trailing empty rows removed.
  std::string screen() const {
    std::string out;
    for (Line l = 0; l < Line(term.grid.screen_lines); ++l) out += row(l) + '\n';
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    return out == "\n" ? std::string() : out;
  }

  RecordingListener recorder;  // declared first: the terminal keeps a pointer to it
  Crosswords term;
  Processor processor;
};

}  // namespace kel::test
