// Styled scrollback fed back into a fresh surface of the same size gives back every cell of the
// history and the screen, as the renderers read them through the render state: code points and
// combining marks, colours, underline colours, attribute flags and links (ids included).
//
// What the text does not carry: named colours other than the sixteen ANSI ones (they come back as
// the defaults; no program output here makes them), and the difference between an empty cell and
// a space for cells that hold only a style (see `differences`). Gaps of never-written cells and
// blanks with only a background come back exactly, through cursor moves and erases.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "capi_test_util.hpp"

namespace kel::test {
namespace {

// Everything the interface tells about one cell, and its link, which only the grid holds.
struct CellView {
  kel_cell_s cell{};
  std::vector<uint32_t> cluster;
  kel_color_s underline{};
  std::string link_id;
  std::string link_uri;
  bool has_link = false;

  bool operator==(const CellView& o) const {
    const auto same_color = [](const kel_color_s& a, const kel_color_s& b) {
      return a.kind == b.kind && a.value == b.value && a.r == b.r && a.g == b.g && a.b == b.b;
    };
    return cell.codepoint == o.cell.codepoint && same_color(cell.fg, o.cell.fg) && same_color(cell.bg, o.cell.bg) &&
           cell.style_flags == o.cell.style_flags && cluster == o.cluster && same_color(underline, o.underline) &&
           has_link == o.has_link && link_id == o.link_id && link_uri == o.link_uri;
  }
  std::string describe() const {
    const auto color = [](const kel_color_s& c) {
      return "(" + std::to_string(c.kind) + "," + std::to_string(c.value) + "," + std::to_string(c.r) + "," +
             std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    };
    std::string out = "U+" + std::to_string(cell.codepoint) + " fg" + color(cell.fg) + " bg" + color(cell.bg) +
                      " flags " + std::to_string(cell.style_flags) + " ul" + color(underline);
    for (uint32_t cp : cluster) out += " +" + std::to_string(cp);
    if (has_link) out += " link[" + link_id + "](" + link_uri + ")";
    return out;
  }
};

using Lines = std::vector<std::vector<CellView>>;

// Every line of history and screen, oldest first. The snapshot covers only the view, so the view
// is scrolled back page by page through the interface; it is left at the bottom.
Lines read_all_lines(kel_surface_t* s) {
  RenderStatePtr rs{kel_render_state_new(s)};
  auto term = surface_terminal(s);
  const size_t history = orvanel_surface_history_size(s);
  kel_render_state_update(rs.get());
  const size_t rows = kel_render_state_lines(rs.get());
  const size_t columns = kel_render_state_columns(rs.get());
  Lines lines(history + rows);
  std::vector<bool> filled(lines.size(), false);
  for (size_t offset = history;; offset = offset > rows ? offset - rows : 0) {
    kel_surface_scroll(s, INT32_MIN);
    kel_surface_scroll(s, int32_t(offset));
    kel_render_state_update(rs.get());
    EXPECT_EQ(kel_render_state_display_offset(rs.get()), offset);
    for (size_t row = 0; row < rows; ++row) {
      const size_t absolute = history - offset + row;
      if (filled[absolute]) continue;
      filled[absolute] = true;
      auto& line = lines[absolute];
      for (size_t col = 0; col < columns; ++col) {
        CellView v;
        v.cell = kel_render_state_cell(rs.get(), uint32_t(row), uint32_t(col));
        const size_t n = kel_render_state_cell_cluster(rs.get(), uint32_t(row), uint32_t(col), nullptr, 0);
        v.cluster.resize(n);
        if (n) kel_render_state_cell_cluster(rs.get(), uint32_t(row), uint32_t(col), v.cluster.data(), n);
        v.underline = kel_render_state_cell_underline_color(rs.get(), uint32_t(row), uint32_t(col));
        line.push_back(v);
      }
      // Links are in no accessor of the snapshot: read them from the grid line shown there.
      auto lock = term->mutex.lock();
      const Grid& grid = term->term.grid;
      const Row& grid_row = grid[Line(int64_t(row) - int64_t(offset))];
      for (size_t col = 0; col < columns; ++col) {
        const Square sq = grid_row.cells[col];
        const Extras* extras = sq.is_char_cell() ? grid.extras.get(sq.extras_id()) : nullptr;
        if (extras && extras->hyperlink) {
          line[col].has_link = true;
          line[col].link_id = extras->hyperlink->id;
          line[col].link_uri = extras->hyperlink->uri;
        }
      }
    }
    if (offset == 0) break;
  }
  return lines;
}

// The first differing cells of two surfaces' lines, one per text line; empty when all agree.
// One difference is allowed, the one the format itself makes: a cell without a character that
// carries more than a background (rows that scrolled in or were cleared while the pen had a
// colour or an attribute) is written as a space, so it comes back as U+0020 in the same style.
std::string differences(const Lines& a, const Lines& b, size_t limit = 12) {
  std::string out;
  size_t found = 0;
  if (a.size() != b.size()) out += "line counts " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + "\n";
  for (size_t l = 0; l < std::min(a.size(), b.size()) && found < limit; ++l) {
    for (size_t c = 0; c < std::min(a[l].size(), b[l].size()) && found < limit; ++c) {
      CellView original = a[l][c];
      if (original.cell.codepoint == 0 && b[l][c].cell.codepoint == U' ') original.cell.codepoint = U' ';
      if (original == b[l][c]) continue;
      out += "line " + std::to_string(l) + " column " + std::to_string(c) + ": " + a[l][c].describe() + " | " +
             b[l][c].describe() + "\n";
      ++found;
    }
  }
  return out;
}

// The first cell of the first place where the ASCII `text` is written, also across a soft wrap;
// null when it is nowhere.
// The first cell of each place `text` is written, in order.
std::vector<const CellView*> find_all(const Lines& lines, std::string_view text) {
  std::vector<const CellView*> cells;
  for (const auto& line : lines) {
    for (const CellView& v : line) cells.push_back(&v);
  }
  std::vector<const CellView*> found;
  for (size_t c = 0; c + text.size() <= cells.size(); ++c) {
    size_t i = 0;
    while (i < text.size() && cells[c + i]->cell.codepoint == uint32_t(uint8_t(text[i]))) ++i;
    if (i == text.size()) found.push_back(cells[c]);
  }
  return found;
}

// A small tree for ls to colour: directories, an executable, links that resolve and one that
// does not, and names ls sorts across columns. Removed afterwards.
class Fixture {
 public:
  Fixture() {
    char dir[] = "/tmp/orvanel-compare-XXXXXX";
    dir_ = mkdtemp(dir);
    for (const char* d : {"alpha", "beta.d", "zeta"}) ::mkdir((dir_ + "/" + d).c_str(), 0755);
    for (const char* f : {"notes.txt", "readme.md", "plain", "日本語.txt", "run.sh"}) {
      std::ofstream(dir_ + "/" + f) << "x\n";
    }
    ::chmod((dir_ + "/run.sh").c_str(), 0755);
    ::symlink("notes.txt", (dir_ + "/to-notes").c_str());
    ::symlink("alpha", (dir_ + "/to-alpha").c_str());
    ::symlink("missing", (dir_ + "/broken").c_str());
  }
  ~Fixture() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Colours in every form, attributes one by one and all at once, links with and without an id,
// wide and combining characters, a wide character pushed to the next line, blank cells with a
// background, tabs, trailing spaces and long lines that wrap; enough of it to fill the history.
constexpr const char* kStyleScript = R"SH(
export LC_ALL=C.UTF-8
i=0; while [ $i -lt 256 ]; do printf '\033[38;5;%dm%03d\033[0m ' $i $i; i=$((i+1)); done; printf '\n'
i=0; while [ $i -lt 256 ]; do printf '\033[48;5;%dm \033[0m' $i; i=$((i+4)); done; printf '\n'
for r in 0 63 127 191 255; do printf '\033[38;2;%d;100;200;48;2;10;%d;30mT%d' $r $r $r; done; printf '\033[0m\n'
printf '\033[31mred\033[92mbright\033[44mbluebg\033[107mwhitebg\033[39;49m default\n'
printf '\033[4msingle\033[4:2mdouble\033[4:3mcurly\033[4:4mdotted\033[4:5mdashed\033[24m\n'
printf '\033[4:3;58:2::255:0:128mcurly-pink\033[59m no-colour \033[58;5;196mred-line\033[58;5;3mnamed\033[0m\n'
printf '\033[1mbold\033[22;2mdim\033[22;3mitalic\033[23;7minverse\033[27;9mstrike\033[29;5mblink\033[25;6mrapid\033[25;8mhidden\033[0m\n'
printf '\033[1;2;3;4;7;9;38;5;82;48;2;1;2;3;58;2;9;8;7mall\033[0m \033[1;31;42mbold-red-on-green\033[0m\n'
printf '\033]8;id=doc1;https://example.com/a\033\\linked\033]8;;\033\\ plain \033]8;;file:///tmp/x\033\\no-id\033]8;;\033\\ \033]8;id=doc1;https://example.com/a\033\\again\033]8;;\033\\\n'
printf '\033[1;35m\033]8;;https://example.com/styled\033\\styled link\033]8;;\033\\\033[0m\n'
printf '日本語のテキスト 中文 한국어 mixed ｆｕｌｌ\n'
printf '%79s世界\n' ''
printf 'e\314\201 a\314\200\314\202 n\314\203 \345\255\227\314\201\n'
printf '\033[41m\033[K\033[0m\n'
printf 'ab\033[44m\033[5Xcd\033[0m\033[20G\033[42m\033[3X\033[0m\n'
printf 'a\tb\tc\td\n'
printf 'trail   \n'
i=0; while [ $i -lt 30 ]; do printf 'wrap%02d-' $i; i=$((i+1)); done; printf '\n'
i=0; while [ $i -lt 12 ]; do printf '\033[3%dmcol%d\033[0m\t' $((i % 8)) $i; i=$((i+1)); done; printf '\n'
)SH";

class SurfaceCompare : public ::testing::TestWithParam<std::pair<uint16_t, uint16_t>> {
 protected:
  void SetUp() override {
    cb_ = rec_.callbacks();
    engine_ = kel_engine_new(&cb_);
  }
  void TearDown() override {
    for (SurfacePtr* p : {&a_, &b_}) {
      kel_surface_free(p->s);
      p->s = nullptr;
    }
    kel_engine_free(engine_);
    wait_for_readers();
  }

  Recorder rec_;
  kel_engine_callbacks_s cb_{};
  kel_engine_t* engine_ = nullptr;
  SurfacePtr a_;
  SurfacePtr b_;
};

TEST_P(SurfaceCompare, SerialisedOutputInjectedElsewhereGivesBackEveryCell) {
  const auto [columns, rows] = GetParam();
  Fixture fixture;
  const std::string script_path = fixture.dir() + "/styles.sh";
  std::ofstream(script_path) << kStyleScript;
  const std::string script =
      "export LC_ALL=C.UTF-8 "
      "LS_COLORS='di=01;34:ln=01;36:or=01;05;37;41:ex=01;32:*.txt=38;5;208:*.md=48;2;10;20;30;04'; "
      "cd '" + fixture.dir() + "' && ls --color=always -C && ls -la --color=always && ls -1F --color=always; "
      "sh ./styles.sh; printf 'END'; exec sleep 30";
  a_.s = start_sh(engine_, script, columns, rows);
  ASSERT_NE(a_.get(), nullptr);
  ASSERT_TRUE(wait_until([&] { return dump(a_.get()).ends_with("END"); }, std::chrono::seconds(20)))
      << dump(a_.get());
  ASSERT_GT(orvanel_surface_history_size(a_.get()), size_t(rows)) << "the output should reach well into the history";

  const std::string styled = take(orvanel_surface_serialize(a_.get()));
  b_.s = start_sh(engine_, "exec sleep 30", columns, rows);
  ASSERT_NE(b_.get(), nullptr);
  inject(b_.get(), styled);

  EXPECT_EQ(orvanel_surface_history_size(b_.get()), orvanel_surface_history_size(a_.get()));
  const Lines a = read_all_lines(a_.get());
  const Lines b = read_all_lines(b_.get());
  EXPECT_EQ(differences(a, b), "");

  // The original holds what was printed, so equal copies mean something.
  struct Probe {
    const char* text;
    std::function<bool(const CellView&)> holds;
  };
  const Probe probes[] = {
      {"broken", [](const CellView& v) { return v.cell.style_flags == 0x802 && v.cell.bg.kind == 0 && v.cell.bg.value == 1; }},
      {"notes.txt", [](const CellView& v) { return v.cell.fg.kind == 1 && v.cell.fg.value == 208; }},
      {"196", [](const CellView& v) { return v.cell.fg.kind == 1 && v.cell.fg.value == 196; }},
      {"T127", [](const CellView& v) { return v.cell.fg.kind == 2 && v.cell.fg.r == 127 && v.cell.bg.g == 127; }},
      {"curly-pink",
       [](const CellView& v) {
         return (v.cell.style_flags & 0x4100) == 0x4100 && v.underline.kind == 2 && v.underline.r == 255 &&
                v.underline.b == 128;
       }},
      {"red-line", [](const CellView& v) { return v.underline.kind == 1 && v.underline.value == 196; }},
      {"italic", [](const CellView& v) { return v.cell.style_flags == 0x4; }},
      {"strike", [](const CellView& v) { return v.cell.style_flags == 0x20; }},
      {"all", [](const CellView& v) { return v.cell.style_flags == (0x2 | 0x8 | 0x4 | 0x40 | 0x1 | 0x20 | 0x4000); }},
      {"linked", [](const CellView& v) { return v.link_id == "doc1" && v.link_uri == "https://example.com/a"; }},
      {"no-id", [](const CellView& v) { return v.has_link && v.link_uri == "file:///tmp/x"; }},
      {"styled link", [](const CellView& v) { return v.has_link && v.cell.style_flags == 0x2; }},
  };
  // Any place will do: a probe's text can also turn up unstyled, say as a link count in `ls -la`.
  for (const Probe& p : probes) {
    const auto found = find_all(a, p.text);
    ASSERT_FALSE(found.empty()) << p.text;
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const CellView* v) { return p.holds(*v); }))
        << p.text << ": " << found.front()->describe();
  }
  const auto has_cluster = [&](const std::vector<uint32_t>& cluster) {
    for (const auto& line : a) {
      for (const CellView& v : line) {
        if (v.cluster == cluster) return (v.cell.style_flags & KEL_CELL_HAS_COMBINING) != 0;
      }
    }
    return false;
  };
  EXPECT_TRUE(has_cluster({U'e', 0x301}));
  EXPECT_TRUE(has_cluster({U'a', 0x300, 0x302}));
  // Serialising the copy gives the same text again: nothing drifts over repeated restores.
  EXPECT_EQ(take(orvanel_surface_serialize(b_.get())), styled);
}

// The stored text begins and ends with a reset and has no line break after its last row, so the
// restored surface ends on the row, and with the history, that the original had.
TEST(SerialisedText, IsFramedByResetsWithoutAFinalLineBreak) {
  Recorder rec;
  const kel_engine_callbacks_s cb = rec.callbacks();
  kel_engine_t* engine = kel_engine_new(&cb);
  {
    SurfacePtr a{start_sh(engine, "exec sleep 30", 10, 4)};
    SurfacePtr b{start_sh(engine, "exec sleep 30", 10, 4)};
    EXPECT_EQ(take(orvanel_surface_serialize(a.get())), "\x1b[0m\x1b[0m");
    inject(a.get(), "\x1b[1;31mok");
    EXPECT_EQ(take(orvanel_surface_serialize(a.get())), "\x1b[0m\x1b[0;1;31mok\x1b[0m");
    inject(a.get(), "\x1b[0m\r\n1\r\n2\r\n3\r\n4");
    const std::string styled = take(orvanel_surface_serialize(a.get()));
    EXPECT_EQ(styled, "\x1b[0m\x1b[0;1;31mok\x1b[0m\r\n1\r\n2\r\n3\r\n4\x1b[0m");
    inject(b.get(), styled);
    EXPECT_EQ(orvanel_surface_history_size(b.get()), 1u);
    RenderStatePtr ra{kel_render_state_new(a.get())};
    RenderStatePtr rb{kel_render_state_new(b.get())};
    kel_render_state_update(ra.get());
    kel_render_state_update(rb.get());
    EXPECT_EQ(kel_render_state_cursor(rb.get()), kel_render_state_cursor(ra.get()));
    EXPECT_EQ(snapshot_screen(rb.get()), "1\n2\n3\n4\n");
  }
  kel_engine_free(engine);
  wait_for_readers();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SurfaceCompare,
                         ::testing::Values(std::pair<uint16_t, uint16_t>{80, 24}, std::pair<uint16_t, uint16_t>{37, 9}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace kel::test
