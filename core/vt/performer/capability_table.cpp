// The capability table of the terminal "kel", answered by XTGETTCAP. It mirrors
// resources/terminfo/kel.terminfo (a test compares the two) and adds the termcap aliases.
#include <algorithm>
#include <array>

#include "support/log.hpp"
#include "vt/performer/xtgettcap.hpp"

namespace kel {
namespace {

// Values are terminfo source text, not the bytes a terminal sends. In a raw string such as
// R"(\E[A)" the escape stays as the two characters backslash and E, and "^G" is likewise a caret
// and a letter; the exceptions are kb and kbs, which hold the real byte 0x7F. An empty value marks
// a boolean that is present, which is different from a name that is not listed. Entries may stand
// in any order, since kTable sorts a copy. Names sharing a line each carry their own copy of the
// value, so a change has to be made to each of them.
constexpr std::array kUnsortedTable = std::to_array<TermcapCapability>({
    // Booleans: present, no value.
    {"AX", ""}, {"OTbs", ""}, {"XF", ""}, {"XT", ""}, {"am", ""}, {"bce", ""}, {"bs", ""},
    {"ccc", ""}, {"hs", ""}, {"iterm2", ""}, {"km", ""}, {"mc5i", ""}, {"mi", ""}, {"mir", ""},
    {"ms", ""}, {"msgr", ""}, {"npc", ""}, {"sixel", ""}, {"xenl", ""}, {"xn", ""},

    // Numbers and identity. The size is the nominal one; it does not follow the window.
    {"Co", "256"}, {"colors", "256"}, {"pa", "32767"}, {"pairs", "32767"},
    {"co", "80"}, {"cols", "80"}, {"li", "24"}, {"lines", "24"}, {"it", "8"},
    {"RGB", "8/8/8"}, {"TN", "kel"}, {"name", "kel"}, {"TK", "yes"}, {"kitty", "yes"},

    // Cursor and editing keys with modifiers: the digit is the xterm modifier code
    // (3 alt, 4 shift+alt, 5 control, 6 shift+control, 7 alt+control); no digit is shift.
    {"kUP", R"(\E[1;2A)"}, {"kUP3", R"(\E[1;3A)"}, {"kUP4", R"(\E[1;4A)"},
    {"kUP5", R"(\E[1;5A)"}, {"kUP6", R"(\E[1;6A)"}, {"kUP7", R"(\E[1;7A)"},
    {"kDN", R"(\E[1;2B)"}, {"kDN3", R"(\E[1;3B)"}, {"kDN4", R"(\E[1;4B)"},
    {"kDN5", R"(\E[1;5B)"}, {"kDN6", R"(\E[1;6B)"}, {"kDN7", R"(\E[1;7B)"},
    {"kRIT", R"(\E[1;2C)"}, {"kRIT3", R"(\E[1;3C)"}, {"kRIT4", R"(\E[1;4C)"},
    {"kRIT5", R"(\E[1;5C)"}, {"kRIT6", R"(\E[1;6C)"}, {"kRIT7", R"(\E[1;7C)"},
    {"kLFT", R"(\E[1;2D)"}, {"kLFT3", R"(\E[1;3D)"}, {"kLFT4", R"(\E[1;4D)"},
    {"kLFT5", R"(\E[1;5D)"}, {"kLFT6", R"(\E[1;6D)"}, {"kLFT7", R"(\E[1;7D)"},
    {"kEND", R"(\E[1;2F)"}, {"kEND3", R"(\E[1;3F)"}, {"kEND4", R"(\E[1;4F)"},
    {"kEND5", R"(\E[1;5F)"}, {"kEND6", R"(\E[1;6F)"}, {"kEND7", R"(\E[1;7F)"},
    {"kHOM", R"(\E[1;2H)"}, {"kHOM3", R"(\E[1;3H)"}, {"kHOM4", R"(\E[1;4H)"},
    {"kHOM5", R"(\E[1;5H)"}, {"kHOM6", R"(\E[1;6H)"}, {"kHOM7", R"(\E[1;7H)"},
    {"kIC", R"(\E[2;2~)"}, {"kIC3", R"(\E[2;3~)"}, {"kIC4", R"(\E[2;4~)"},
    {"kIC5", R"(\E[2;5~)"}, {"kIC6", R"(\E[2;6~)"}, {"kIC7", R"(\E[2;7~)"},
    {"kDC", R"(\E[3;2~)"}, {"kDC3", R"(\E[3;3~)"}, {"kDC4", R"(\E[3;4~)"},
    {"kDC5", R"(\E[3;5~)"}, {"kDC6", R"(\E[3;6~)"}, {"kDC7", R"(\E[3;7~)"},
    {"kPRV", R"(\E[5;2~)"}, {"kPRV3", R"(\E[5;3~)"}, {"kPRV4", R"(\E[5;4~)"},
    {"kPRV5", R"(\E[5;5~)"}, {"kPRV6", R"(\E[5;6~)"}, {"kPRV7", R"(\E[5;7~)"},
    {"kNXT", R"(\E[6;2~)"}, {"kNXT3", R"(\E[6;3~)"}, {"kNXT4", R"(\E[6;4~)"},
    {"kNXT5", R"(\E[6;5~)"}, {"kNXT6", R"(\E[6;6~)"}, {"kNXT7", R"(\E[6;7~)"},
    {"kri", R"(\E[1;2A)"}, {"kind", R"(\E[1;2B)"},

    // Function keys: F1-F12, then the same keys with shift (13-24), control (25-36),
    // shift+control (37-48), alt (49-60) and shift+alt (61-63); k1-k9 are the termcap names.
    {"kf1", R"(\EOP)"}, {"kf2", R"(\EOQ)"}, {"kf3", R"(\EOR)"}, {"kf4", R"(\EOS)"},
    {"kf5", R"(\E[15~)"}, {"kf6", R"(\E[17~)"}, {"kf7", R"(\E[18~)"}, {"kf8", R"(\E[19~)"},
    {"kf9", R"(\E[20~)"}, {"kf10", R"(\E[21~)"}, {"kf11", R"(\E[23~)"}, {"kf12", R"(\E[24~)"},
    {"kf13", R"(\E[1;2P)"}, {"kf14", R"(\E[1;2Q)"}, {"kf15", R"(\E[1;2R)"}, {"kf16", R"(\E[1;2S)"},
    {"kf17", R"(\E[15;2~)"}, {"kf18", R"(\E[17;2~)"}, {"kf19", R"(\E[18;2~)"}, {"kf20", R"(\E[19;2~)"},
    {"kf21", R"(\E[20;2~)"}, {"kf22", R"(\E[21;2~)"}, {"kf23", R"(\E[23;2~)"}, {"kf24", R"(\E[24;2~)"},
    {"kf25", R"(\E[1;5P)"}, {"kf26", R"(\E[1;5Q)"}, {"kf27", R"(\E[1;5R)"}, {"kf28", R"(\E[1;5S)"},
    {"kf29", R"(\E[15;5~)"}, {"kf30", R"(\E[17;5~)"}, {"kf31", R"(\E[18;5~)"}, {"kf32", R"(\E[19;5~)"},
    {"kf33", R"(\E[20;5~)"}, {"kf34", R"(\E[21;5~)"}, {"kf35", R"(\E[23;5~)"}, {"kf36", R"(\E[24;5~)"},
    {"kf37", R"(\E[1;6P)"}, {"kf38", R"(\E[1;6Q)"}, {"kf39", R"(\E[1;6R)"}, {"kf40", R"(\E[1;6S)"},
    {"kf41", R"(\E[15;6~)"}, {"kf42", R"(\E[17;6~)"}, {"kf43", R"(\E[18;6~)"}, {"kf44", R"(\E[19;6~)"},
    {"kf45", R"(\E[20;6~)"}, {"kf46", R"(\E[21;6~)"}, {"kf47", R"(\E[23;6~)"}, {"kf48", R"(\E[24;6~)"},
    {"kf49", R"(\E[1;3P)"}, {"kf50", R"(\E[1;3Q)"}, {"kf51", R"(\E[1;3R)"}, {"kf52", R"(\E[1;3S)"},
    {"kf53", R"(\E[15;3~)"}, {"kf54", R"(\E[17;3~)"}, {"kf55", R"(\E[18;3~)"}, {"kf56", R"(\E[19;3~)"},
    {"kf57", R"(\E[20;3~)"}, {"kf58", R"(\E[21;3~)"}, {"kf59", R"(\E[23;3~)"}, {"kf60", R"(\E[24;3~)"},
    {"kf61", R"(\E[1;4P)"}, {"kf62", R"(\E[1;4Q)"}, {"kf63", R"(\E[1;4R)"},
    {"k1", R"(\EOP)"}, {"k2", R"(\EOQ)"}, {"k3", R"(\EOR)"}, {"k4", R"(\EOS)"},
    {"k5", R"(\E[15~)"}, {"k6", R"(\E[17~)"}, {"k7", R"(\E[18~)"}, {"k8", R"(\E[19~)"},
    {"k9", R"(\E[20~)"},

    // Everything else. Names on one line share the value: terminfo names and termcap aliases.
    {"acsc", "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~"},
    {"ae", R"(\E(B)"}, {"rmacs", R"(\E(B)"},
    {"AL", R"(\E[%p1%dL)"}, {"il", R"(\E[%p1%dL)"},
    {"al", R"(\E[L)"}, {"il1", R"(\E[L)"},
    {"as", R"(\E(0)"}, {"smacs", R"(\E(0)"},
    {"BD", R"(\E[?2004l)"},
    {"BE", R"(\E[?2004h)"},
    {"bel", "^G"}, {"bl", "^G"}, {"fs", "^G"}, {"fsl", "^G"},
    {"blink", R"(\E[5m)"}, {"mb", R"(\E[5m)"},
    {"bold", R"(\E[1m)"}, {"md", R"(\E[1m)"},
    {"bt", R"(\E[Z)"}, {"cbt", R"(\E[Z)"}, {"kcbt", R"(\E[Z)"},
    {"cd", R"(\E[J)"}, {"ed", R"(\E[J)"},
    {"ce", R"(\E[K)"}, {"el", R"(\E[K)"},
    {"civis", R"(\E[?25l)"}, {"vi", R"(\E[?25l)"},
    {"cl", R"(\E[H\E[2J)"}, {"clear", R"(\E[H\E[2J)"},
    {"cm", R"(\E[%i%p1%d;%p2%dH)"}, {"cup", R"(\E[%i%p1%d;%p2%dH)"},
    {"cnorm", R"(\E[?12l\E[?25h)"}, {"ve", R"(\E[?12l\E[?25h)"},
    {"Cr", R"(\E]112\007)"},
    {"cr", R"(\r)"},
    {"Cs", R"(\E]12;%p1%s\007)"},
    {"cs", R"(\E[%i%p1%d;%p2%dr)"}, {"csr", R"(\E[%i%p1%d;%p2%dr)"},
    {"ct", R"(\E[3g)"}, {"tbc", R"(\E[3g)"},
    {"cub", R"(\E[%p1%dD)"}, {"LE", R"(\E[%p1%dD)"},
    {"cub1", "^H"}, {"le", "^H"},
    {"cud", R"(\E[%p1%dB)"}, {"DO", R"(\E[%p1%dB)"},
    {"cud1", R"(\n)"}, {"do", R"(\n)"}, {"ind", R"(\n)"}, {"sf", R"(\n)"},
    {"cuf", R"(\E[%p1%dC)"}, {"RI", R"(\E[%p1%dC)"},
    {"cuf1", R"(\E[C)"}, {"nd", R"(\E[C)"},
    {"cuu", R"(\E[%p1%dA)"}, {"UP", R"(\E[%p1%dA)"},
    {"cuu1", R"(\E[A)"}, {"up", R"(\E[A)"},
    {"cvvis", R"(\E[?12;25h)"}, {"vs", R"(\E[?12;25h)"},
    {"DC", R"(\E[%p1%dP)"}, {"dch", R"(\E[%p1%dP)"},
    {"dc", R"(\E[P)"}, {"dch1", R"(\E[P)"},
    {"dim", R"(\E[2m)"}, {"mh", R"(\E[2m)"},
    {"DL", R"(\E[%p1%dM)"}, {"dl", R"(\E[%p1%dM)"},
    {"dl1", R"(\E[M)"}, {"kmous", R"(\E[M)"},
    {"ds", R"(\E]2;\007)"}, {"dsl", R"(\E]2;\007)"},
    {"E3", R"(\E[3J)"},
    {"ec", R"(\E[%p1%dX)"}, {"ech", R"(\E[%p1%dX)"},
    {"ei", R"(\E[4l)"}, {"rmir", R"(\E[4l)"},
    {"el1", R"(\E[1K)"},
    {"flash", R"(\E[?5h$<100/>\E[?5l)"}, {"vb", R"(\E[?5h$<100/>\E[?5l)"},
    {"ho", R"(\E[H)"}, {"home", R"(\E[H)"},
    {"hpa", R"(\E[%i%p1%dG)"},
    {"ht", "^I"}, {"ta", "^I"},
    {"hts", R"(\EH)"}, {"st", R"(\EH)"},
    {"IC", R"(\E[%p1%d@)"}, {"ich", R"(\E[%p1%d@)"},
    {"im", R"(\E[4h)"}, {"smir", R"(\E[4h)"},
    {"indn", R"(\E[%p1%dS)"}, {"SF", R"(\E[%p1%dS)"},
    {"initc", R"(\E]4;%p1%d;rgb\:%p2%{255}%*%{1000}%/%2.2X/%p3%{255}%*%{1000}%/%2.2X/%p4%{255}%*%{1000}%/%2.2X\E\\)"},
    {"invis", R"(\E[8m)"},
    {"is2", R"(\E[!p\E[?3;4l\E[4l\E>)"}, {"rs2", R"(\E[!p\E[?3;4l\E[4l\E>)"},
    {"kb", "\x7f"}, {"kbs", "\x7f"},
    {"kb2", R"(\EOE)"},
    {"kcub1", R"(\EOD)"}, {"kl", R"(\EOD)"},
    {"kcud1", R"(\EOB)"}, {"kd", R"(\EOB)"},
    {"kcuf1", R"(\EOC)"}, {"kr", R"(\EOC)"},
    {"kcuu1", R"(\EOA)"}, {"ku", R"(\EOA)"},
    {"kD", R"(\E[3~)"}, {"kdch1", R"(\E[3~)"},
    {"ke", R"(\E[?1l\E>)"}, {"rmkx", R"(\E[?1l\E>)"},
    {"kend", R"(\EOF)"},
    {"kent", R"(\EOM)"},
    {"kh", R"(\EOH)"}, {"khome", R"(\EOH)"},
    {"kI", R"(\E[2~)"}, {"kich1", R"(\E[2~)"},
    {"kN", R"(\E[6~)"}, {"knp", R"(\E[6~)"},
    {"kP", R"(\E[5~)"}, {"kpp", R"(\E[5~)"},
    {"ks", R"(\E[?1h\E=)"}, {"smkx", R"(\E[?1h\E=)"},
    {"kxIN", R"(\E[I)"},
    {"kxOUT", R"(\E[O)"},
    {"mc0", R"(\E[i)"},
    {"mc4", R"(\E[4i)"},
    {"mc5", R"(\E[5i)"},
    {"me", R"(\E(B\E[m)"}, {"sgr0", R"(\E(B\E[m)"},
    {"meml", R"(\El)"},
    {"memu", R"(\Em)"},
    {"mr", R"(\E[7m)"}, {"rev", R"(\E[7m)"}, {"smso", R"(\E[7m)"}, {"so", R"(\E[7m)"},
    {"Ms", R"(\E]52;%p1%s;%p2%s\007)"},
    {"oc", R"(\E]104\007)"},
    {"op", R"(\E[39;49m)"},
    {"PE", R"(\E[201~)"},
    {"PS", R"(\E[200~)"},
    {"rc", R"(\E8)"},
    {"rep", R"(%p1%c\E[%p2%{1}%-%db)"},
    {"ri", R"(\EM)"}, {"sr", R"(\EM)"},
    {"rin", R"(\E[%p1%dT)"}, {"SR", R"(\E[%p1%dT)"},
    {"ritm", R"(\E[23m)"},
    {"rmam", R"(\E[?7l)"},
    {"rmcup", R"(\E[?1049l\E[23;0;0t)"}, {"te", R"(\E[?1049l\E[23;0;0t)"},
    {"rmm", R"(\E[?1034l)"},
    {"rmso", R"(\E[27m)"}, {"se", R"(\E[27m)"},
    {"rmul", R"(\E[24m)"}, {"ue", R"(\E[24m)"},
    {"rmxx", R"(\E[29m)"},
    {"rs1", R"(\Ec\E]104\007)"},
    {"sc", R"(\E7)"},
    {"Se", R"(\E[0 q)"},
    {"setab", R"(\E[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m)"},
    {"setaf", R"(\E[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m)"},
    {"setb", R"(\E[4%?%p1%{1}%=%t4%e%p1%{3}%=%t6%e%p1%{4}%=%t1%e%p1%{6}%=%t3%e%p1%d%;m)"},
    {"setf", R"(\E[3%?%p1%{1}%=%t4%e%p1%{3}%=%t6%e%p1%{4}%=%t1%e%p1%{6}%=%t3%e%p1%d%;m)"},
    {"sgr", R"(%?%p9%t\E(0%e\E(B%;\E[0%?%p6%t;1%;%?%p5%t;2%;%?%p2%t;4%;%?%p1%p3%|%t;7%;%?%p4%t;5%;%?%p7%t;8%;m)"},
    {"sitm", R"(\E[3m)"},
    {"smam", R"(\E[?7h)"},
    {"smcup", R"(\E[?1049h\E[22;0;0t)"}, {"ti", R"(\E[?1049h\E[22;0;0t)"},
    {"smm", R"(\E[?1034h)"},
    {"smul", R"(\E[4m)"}, {"us", R"(\E[4m)"},
    {"Smulx", R"(\E[4\:%p1%dm)"},
    {"smxx", R"(\E[9m)"},
    {"Ss", R"(\E[%p1%d q)"},
    {"Sync", R"(\EP=%p1%ds\E\\)"},
    {"ts", R"(\E]2;)"}, {"tsl", R"(\E]2;)"},
    {"u6", R"(\E[%i%d;%dR)"},
    {"u7", R"(\E[6n)"},
    {"u8", R"(\E[?%[;0123456789]c)"},
    {"u9", R"(\E[c)"},
    {"vpa", R"(\E[%i%p1%dd)"},
});

// Orders by the bytes of the name, so case matters and capitals come before small letters: "AL"
// sorts well ahead of "al", and "kUP" comes just before "kUP3" because a prefix is the smaller
// one. The sort of kTable and the binary search in get_termcap_capability must both use this same
// order, or the search would miss names that are present.
constexpr bool by_name(const TermcapCapability& a, const TermcapCapability& b) {
  return a.name < b.name;
}

// The lambda runs at once during compilation, so the sorted table is constant data that costs
// nothing at startup and can be read from another static initialiser. It sorts a copy because
// kUnsortedTable itself is constant. std::sort does not keep equal elements in order, which makes
// no difference here: the check below rules out equal names.
constexpr auto kTable = [] {
  auto table = kUnsortedTable;
  std::sort(table.begin(), table.end(), by_name);
  return table;
}();

// Breaks the build when an entry is added or removed without changing this number, so a line lost
// in an edit is noticed. Each alias counts as an entry of its own.
static_assert(kTable.size() == 353);
// Comparing neighbours is enough to find a repeated name only because the table is already sorted,
// which puts equal names side by side. With a repeat, the lookup would answer with one of the two
// values and the other could not be reached. Names that differ in case, such as "kd" and "kD", are
// different capabilities and pass.
static_assert(std::adjacent_find(kTable.begin(), kTable.end(), [](const auto& a, const auto& b) {
                return a.name == b.name;
              }) == kTable.end(),
              "a capability name is listed twice");
// Bounds the length of a name to 2 to 6 bytes, as in "am" and "colors". An empty or one-letter
// name, or one run together with its neighbour by a typing slip, stops the build; a longer
// capability needs the upper bound raised first.
static_assert(std::all_of(kTable.begin(), kTable.end(), [](const auto& c) {
  return c.name.size() >= 2 && c.name.size() <= 6;
}));

}  // namespace

// The span covers the sorted table, so entries come in byte order of their names and not in the
// grouping of the source list, with aliases as separate entries. It refers to constant data that
// lives as long as the program, so callers may keep it.
std::span<const TermcapCapability> termcap_capabilities() { return kTable; }

// Looks up one exact, case-sensitive name. Callers must tell the two empty-looking results apart:
// "am" gives a present but empty value, because it is a boolean, while an unlisted name gives
// nullopt. Testing only for an empty text would report each boolean as unknown.
std::optional<std::string_view> get_termcap_capability(std::string_view name) {
  // Written before the search, so queries for names without an entry show up in the log too.
  log::debug("XTGETTCAP query for capability: {}", name);
  // The search needs an element to compare with, so the name is wrapped in an entry with an empty
  // value; by_name reads only the name. About nine comparisons settle a query among 353 entries.
  auto it = std::lower_bound(kTable.begin(), kTable.end(), TermcapCapability{name, {}}, by_name);
  // lower_bound gives the first entry that is not less than the name, which need not be the name
  // itself. A query for "kUP2" lands on "kUP3" and must be refused by the second test, while "zz"
  // sorts after the last entry and gives end(), which must not be dereferenced; hence the order of
  // the two tests.
  if (it == kTable.end() || it->name != name) return std::nullopt;
  // Handed out as written in the table, with \E, ^ and % sequences still unexpanded.
  return it->value;
}

}  // namespace kel
