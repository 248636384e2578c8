// Synthetic pty output shared by the parse + print benchmarks and the callgrind driver. Each
// generator is deterministic and gives at least `bytes` bytes (exactly `bytes` for the
// make_lines family).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "support/utf8.hpp"

namespace bench_inputs {

// --- whole-pipeline inputs (bench_terminal) -------------------------------------------------

inline std::string ascii_text(size_t bytes) {
  std::mt19937 rng(1);
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) {
    const size_t len = 20 + rng() % 100;
    for (size_t i = 0; i < len; ++i) out += char(i % 7 == 6 ? ' ' : 'a' + rng() % 26);
    out += "\r\n";
  }
  return out;
}

inline std::string sgr_text(size_t bytes) {
  std::mt19937 rng(2);
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) {
    switch (rng() % 3) {
      case 0: out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
      case 1:
        out += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
               std::to_string(rng() % 256) + "m";
        break;
      default: out += "\x1b[1;4;48;5;" + std::to_string(rng() % 256) + "m"; break;
    }
    const size_t len = 4 + rng() % 12;
    for (size_t i = 0; i < len; ++i) out += char('a' + rng() % 26);
    out += "\x1b[0m ";
    if (rng() % 8 == 0) out += "\r\n";
  }
  return out;
}

inline std::string cjk_text(size_t bytes) {
  std::mt19937 rng(3);
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) {
    const size_t len = 10 + rng() % 40;
    for (size_t i = 0; i < len; ++i) {
      const char32_t c = 0x4E00 + rng() % 0x5000;
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
    out += "\r\n";
  }
  return out;
}

// Full-screen programs: move the cursor, write a few characters.
inline std::string cursor_text(size_t bytes) {
  std::mt19937 rng(4);
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) {
    out += "\x1b[" + std::to_string(1 + rng() % 50) + ";" + std::to_string(1 + rng() % 200) + "H";
    const size_t len = 1 + rng() % 10;
    for (size_t i = 0; i < len; ++i) out += char('a' + rng() % 26);
  }
  return out;
}

// --- printing inputs (bench_print) ----------------------------------------------------------

// Lines of 10-100 characters drawn from `pick`, ended by CR LF as a pty's output is.
template <class Pick>
std::string make_lines(size_t bytes, Pick pick, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(bytes + 1024);
  while (out.size() < bytes) {
    const size_t len = 10 + rng() % 91;
    for (size_t i = 0; i < len; ++i) pick(rng, out);
    out += "\r\n";
  }
  out.resize(bytes);
  return out;
}

inline std::string prose_text(size_t bytes) {
  return make_lines(
      bytes,
      [](std::mt19937& rng, std::string& out) {
        // Words of 1-9 letters between spaces, as prose and logs look.
        out += rng() % 6 == 0 ? ' ' : char('a' + rng() % 26);
      },
      1);
}

// Ideographs with a skewed frequency, as in real text where a few thousand characters make up
// nearly all of it: a log-uniform rank over a shuffled block.
inline std::string ideograph_text(size_t bytes) {
  std::mt19937 shuffle_rng(7);
  std::vector<char32_t> block(0x5000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = char32_t(0x4E00 + i);
  std::shuffle(block.begin(), block.end(), shuffle_rng);
  return make_lines(
      bytes,
      [&block](std::mt19937& rng, std::string& out) {
        if (rng() % 20 == 0) {
          kel::utf8::append(out, U'\u3002');
          return;
        }
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        const size_t rank = size_t(std::exp(u * std::log(double(block.size())))) - 1;
        kel::utf8::append(out, block[std::min(rank, block.size() - 1)]);
      },
      2);
}

// Emoji as chat and commit logs use them: mostly single pictographs, some with a presentation
// selector, skin tones, ZWJ sequences and flags.
inline std::string emoji_text(size_t bytes) {
  return make_lines(
      bytes,
      [](std::mt19937& rng, std::string& out) {
        const unsigned r = rng() % 100;
        if (r < 80) {
          kel::utf8::append(out, char32_t(rng() % 2 ? 0x1F300 + rng() % 0x150 : 0x1F900 + rng() % 0x100));
        } else if (r < 88) {
          out += rng() % 2 ? "\u2764\uFE0F" : "\u2714\uFE0F";  // text-default base + VS16
        } else if (r < 94) {
          out += "\U0001F44D\U0001F3FD";  // skin tone
        } else if (r < 97) {
          out += "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // family (ZWJ)
        } else {
          out += "\U0001F1E9\U0001F1EA";  // flag
        }
      },
      3);
}

inline std::string combining_text(size_t bytes) {
  return make_lines(
      bytes,
      [](std::mt19937& rng, std::string& out) {
        out += char('a' + rng() % 26);
        for (unsigned k = rng() % 3; k > 0; --k) kel::utf8::append(out, char32_t(0x0300 + rng() % 0x30));
      },
      4);
}

// --- many distinct styles and clusters (bench_session) --------------------------------------

// Letters under one to three marks of a hundred (text decorated with stacked diacritics): nearly
// every cluster is one the table has no record for, and a full history holds more than it can.
inline std::string stacked_marks_text(size_t bytes) {
  return make_lines(
      bytes,
      [](std::mt19937& rng, std::string& out) {
        out += char('a' + rng() % 26);
        for (unsigned k = 1 + rng() % 3; k > 0; --k) kel::utf8::append(out, char32_t(0x0300 + rng() % 0x70));
      },
      24);
}

// A rainbow gradient as a colouring filter writes it: every character gets its own direct
// foreground colour from three phase-shifted sines, the phase moving along the line and down the
// text, so the colours drift and seldom repeat exactly.
inline std::string rainbow_text(size_t bytes) {
  std::mt19937 rng(21);
  std::string out;
  out.reserve(bytes + 4096);
  constexpr double kFreq = 0.1, kSpread = 3.0, kThird = 2.0943951023931953;
  double origin = double(rng() % 256);
  while (out.size() < bytes) {
    const size_t len = 20 + rng() % 60;
    for (size_t i = 0; i < len; ++i) {
      const double at = kFreq * (origin + double(i) / kSpread);
      auto channel = [&](double shift) { return std::to_string(int(std::sin(at + shift) * 127 + 128)); };
      out += "\x1b[38;2;" + channel(0) + ";" + channel(kThird) + ";" + channel(2 * kThird) + "m";
      out += i % 7 == 6 ? ' ' : char('a' + rng() % 26);
    }
    out += "\x1b[0m\r\n";
    origin += 1;
  }
  return out;
}

// ANSI art as an image-to-text converter writes it: 80 columns of upper half blocks, the
// foreground the upper pixel and the background the lower one, both direct colours of a noisy
// image, so nearly every cell is a style of its own. Colours are sent only where they change.
inline std::string ansi_art_text(size_t bytes) {
  std::mt19937 rng(22);
  std::string out;
  out.reserve(bytes + 4096);
  auto pixel = [&](double x, double y, double t) {
    const auto c = [&](double v) { return std::to_string(std::clamp(int(v + double(rng() % 24)), 0, 255)); };
    return c(128 + 100 * std::sin(x * 0.07 + t)) + ";" + c(128 + 100 * std::sin(y * 0.11 + t * 1.3)) + ";" +
           c(128 + 100 * std::sin((x + y) * 0.05 + t * 0.7));
  };
  double t = 0;
  while (out.size() < bytes) {
    for (int row = 0; row < 40 && out.size() < bytes; ++row) {
      for (int col = 0; col < 80; ++col) {
        out += "\x1b[38;2;" + pixel(col, 2 * row, t) + ";48;2;" + pixel(col, 2 * row + 1, t) + "m\u2580";
      }
      out += "\x1b[0m\r\n";
    }
    t += 0.37;
  }
  return out;
}

// Grapheme clusters that seldom repeat: letters with one to three combining marks, emoji with a
// skin tone, ZWJ sequences of people and objects with tones, and flags of any two regional
// indicators, between plain words.
// `only` picks one kind of item of clusters_text (0 marked letters, 2 emoji with a tone, 3 ZWJ
// sequences, 4 flags, 5 words), so that each kind's cost can be counted alone; -1 mixes them.
inline std::string clusters_text_of(size_t bytes, int only) {
  return make_lines(
      bytes,
      [only](std::mt19937& rng, std::string& out) {
        constexpr char32_t kZwj = 0x200D;
        const auto tone = [&] { return char32_t(0x1F3FB + rng() % 5); };
        const unsigned pick = rng() % 8;
        switch (only < 0 ? pick : unsigned(only)) {
          case 0:
          case 1:
            out += char('a' + rng() % 26);
            for (unsigned k = 1 + rng() % 3; k > 0; --k) kel::utf8::append(out, char32_t(0x0300 + rng() % 0x70));
            break;
          case 2:
            kel::utf8::append(out, char32_t(0x1F466 + rng() % 8));  // people take a tone
            kel::utf8::append(out, tone());
            break;
          case 3: {
            kel::utf8::append(out, char32_t(0x1F468 + rng() % 2));
            kel::utf8::append(out, tone());
            kel::utf8::append(out, kZwj);
            static constexpr char32_t kObjects[] = {0x1F4BB, 0x1F52C, 0x1F680, 0x1F3A8, 0x1F373, 0x1F393, 0x2695};
            kel::utf8::append(out, kObjects[rng() % std::size(kObjects)]);
            break;
          }
          case 4:
            kel::utf8::append(out, char32_t(0x1F1E6 + rng() % 26));
            kel::utf8::append(out, char32_t(0x1F1E6 + rng() % 26));
            break;
          default:
            for (unsigned k = 1 + rng() % 6; k > 0; --k) out += char('a' + rng() % 26);
            out += ' ';
            break;
        }
      },
      23);
}

inline std::string clusters_text(size_t bytes) { return clusters_text_of(bytes, -1); }

}  // namespace bench_inputs
