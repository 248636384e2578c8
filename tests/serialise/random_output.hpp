// Random terminal output rich in what the scrollback serialisation must carry: colours of every
// kind, attributes, underline colours, links, wide characters, combining marks and line ends.
#pragma once

#include <random>
#include <string>

namespace kel::test {

inline std::string random_output(std::mt19937& rng, size_t bytes) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "日本語", "한국어", "e\u0301", "a\u0308\u0323",
                                       "\U0001F600", "\U0001F1EF\U0001F1F5", "x", "-", "::"};
  std::string out;
  bool in_link = false;
  // Each draw is a statement of its own: the order in which the operands of one expression are
  // evaluated differs between compilers, and the recorded output of a fixture must not.
  while (out.size() < bytes) {
    switch (rng() % 12) {
      case 0: out += "\x1b[" + std::to_string(30 + rng() % 8) + "m"; break;
      case 1: {
        const auto bg = 40 + rng() % 8, fg = 90 + rng() % 8;
        out += "\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
        break;
      }
      case 2: out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
      case 3: {
        const auto b = rng() % 256, g = rng() % 256, r = rng() % 256;
        out += "\x1b[48;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) + "m";
        break;
      }
      case 4: {
        static const char* const kAttrs[] = {"1", "2", "3", "4", "4:3", "4:5", "21", "5", "7", "8", "9", "22", "24", "0"};
        out += std::string("\x1b[") + kAttrs[rng() % std::size(kAttrs)] + "m";
        break;
      }
      case 5: out += "\x1b[58;5;" + std::to_string(rng() % 256) + "m"; break;
      case 6:
        if (in_link) {
          out += "\x1b]8;;\x1b\\";
        } else if (rng() % 2) {
          const auto page = rng() % 9, id = rng() % 5;
          out += "\x1b]8;id=l" + std::to_string(id) + ";https://example.com/" + std::to_string(page) + "\x1b\\";
        } else {
          out += "\x1b]8;;file:///tmp/f" + std::to_string(rng() % 9) + "\x07";
        }
        in_link = !in_link;
        break;
      case 7: out += "\r\n"; break;
      default:
        out += kWords[rng() % std::size(kWords)];
        out += ' ';
    }
  }
  return out;
}

}  // namespace kel::test
