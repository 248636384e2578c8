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
  while (out.size() < bytes) {
    switch (rng() % 12) {
      case 0: out += "\x1b[" + std::to_string(30 + rng() % 8) + "m"; break;
      case 1: out += "\x1b[" + std::to_string(90 + rng() % 8) + ";" + std::to_string(40 + rng() % 8) + "m"; break;
      case 2: out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
      case 3:
        out += "\x1b[48;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
               std::to_string(rng() % 256) + "m";
        break;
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
          out += "\x1b]8;id=l" + std::to_string(rng() % 5) + ";https://example.com/" + std::to_string(rng() % 9) + "\x1b\\";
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
