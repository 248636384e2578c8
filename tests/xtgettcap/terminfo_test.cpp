// The terminfo entry compiled from resources/terminfo/ and the terminal's own XTGETTCAP answers
// must describe the same terminal: a program may read either.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vt/performer/xtgettcap.hpp"

namespace kel {
namespace {

// Both tests read the entry from this build directory, so a copy installed on the system cannot
// stand in for it.
const std::string kTerminfoDir = ORVANEL_BINARY_DIR "/terminfo";

// status stays -1 when the command could not be started; otherwise it is the wait status from
// pclose, where 0 means a normal exit with code 0.
struct CommandResult {
  int status = -1;
  std::string output;
};

// The command goes through the shell and only its standard output is captured, so callers that
// want error text in a failure message append 2>&1.
CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  // Closed only after reading to the end: closing earlier could break the pipe under a command
  // still writing and change its status.
  result.status = pclose(pipe);
  return result;
}

// Keeps spaces and shell characters in a path literal. The text must hold no single quote, as that
// would end the quoting.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Terminfo's string escapes, as tic reads them.
std::string terminfo_bytes(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    // A caret or backslash that ends the text has nothing to escape, so it falls through and is
    // copied as it is.
    if (c == '^' && i + 1 < v.size()) {
      const char x = v[++i];
      // Masking keeps the low five bits: ^[ is 0x5B & 0x1F = 0x1B, escape. ^? needs its own case
      // because the mask would give 0x1F instead of delete.
      out.push_back(x == '?' ? '\x7f' : static_cast<char>(x & 0x1F));
    } else if (c == '\\' && i + 1 < v.size()) {
      const char x = v[++i];
      if (x >= '0' && x <= '7') {
        int value = 0;
        size_t digits = 0;
        // At most three octal digits belong to the escape, so \0331 is escape followed by a plain
        // 1.
        for (; digits < 3 && i < v.size() && v[i] >= '0' && v[i] <= '7'; ++digits, ++i)
          value = value * 8 + (v[i] - '0');
        // The digit loop stops one past the last digit; stepping back lets the outer loop's
        // increment land on the next character instead of skipping it.
        --i;
        out.push_back(static_cast<char>(value == 0 ? 0x80 : value));  // \0 stands for NUL
        continue;
      }
      switch (x) {
        case 'E': case 'e': out.push_back('\x1b'); break;
        case 'n': case 'l': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 's': out.push_back(' '); break;
        default: out.push_back(x); break;  // \\ \^ \, \:
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct Entry {
  std::vector<std::string> names;
  std::set<std::string> booleans;
  std::map<std::string, long> numbers;
  std::map<std::string, std::string> strings;  // as infocmp prints them
};

// Splits infocmp's source form at the commas that end each field.
Entry parse_infocmp(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  // Starts true so that a comment on the very first line is recognised. Elsewhere in a line # is
  // data, as in colors#256.
  bool at_line_start = true;
  bool in_comment = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (at_line_start && c == '#') in_comment = true;
    at_line_start = c == '\n';
    if (in_comment) {
      in_comment = c != '\n';
      continue;
    }
    // The pair is copied whole, so an escaped comma does not end the field, and the escape itself
    // is left for terminfo_bytes to decode.
    if (c == '\\' && i + 1 < text.size()) {
      field += c;
      field += text[++i];
    } else if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else if (!(field.empty() && (c == ' ' || c == '\t' || c == '\n'))) {
      field += c;
    }
  }
  Entry entry;
  if (fields.empty()) return entry;
  std::string names = fields[0];
  // Each pass takes the name before the first bar and erases it; what remains after the last bar
  // is added below.
  for (size_t bar; (bar = names.find('|')) != std::string::npos; names.erase(0, bar + 1))
    entry.names.push_back(names.substr(0, bar));
  entry.names.push_back(names);
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    const size_t eq = f.find('=');
    const size_t hash = f.find('#');
    // Whichever sign comes first decides the kind, since a string's value may itself contain #.
    // With no # at all, hash is npos, the largest value, and the test still holds.
    if (eq != std::string::npos && eq < hash) {
      entry.strings[f.substr(0, eq)] = f.substr(eq + 1);
    } else if (hash != std::string::npos) {
      // Base 0 accepts decimal and hexadecimal alike, so 256 and 0x100 give the same number.
      entry.numbers[f.substr(0, hash)] = std::strtol(f.c_str() + hash + 1, nullptr, 0);
    } else {
      entry.booleans.insert(f);
    }
  }
  return entry;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte from 0x80 up does not give a negative index into digits.
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Three outcomes: refused (known false), known without a value as for a boolean, and known with a
// value.
struct Answer {
  bool known = false;
  bool has_value = false;
  std::string value;  // hex-decoded
};

// Asks the terminal for one name and takes the reply apart.
Answer ask(const std::string& name) {
  const std::string reply = process_xtgettcap_request(hex(name));
  const std::string known = "\x1bP1+r" + hex(name);
  Answer a;
  // A refusal is compared whole, so it must echo the requested name and end properly to count as
  // one.
  if (reply == "\x1bP0+r" + hex(name) + "\x1b\\") return a;
  EXPECT_EQ(reply.rfind(known, 0), 0u) << name << ": " << reply;
  EXPECT_EQ(reply.substr(reply.size() - 2), "\x1b\\") << name;
  a.known = true;
  const std::string rest = reply.substr(known.size(), reply.size() - known.size() - 2);
  if (!rest.empty()) {
    EXPECT_EQ(rest[0], '=') << name;
    a.has_value = true;
    a.value = unhex(rest.substr(1));
  }
  return a;
}

// Termcap names the table answers beside the terminfo name infocmp prints.
const std::map<std::string, std::string> kTermcapAliases = {
    {"bs", "OTbs"},    {"mi", "mir"},     {"ms", "msgr"},    {"xn", "xenl"},    {"Co", "colors"},
    {"pa", "pairs"},   {"co", "cols"},    {"li", "lines"},   {"AL", "il"},      {"al", "il1"},
    {"ae", "rmacs"},   {"as", "smacs"},   {"bl", "bel"},     {"fs", "fsl"},     {"mb", "blink"},
    {"md", "bold"},    {"bt", "cbt"},     {"cd", "ed"},      {"ce", "el"},      {"vi", "civis"},
    {"cl", "clear"},   {"cm", "cup"},     {"ve", "cnorm"},   {"cs", "csr"},     {"ct", "tbc"},
    {"LE", "cub"},     {"le", "cub1"},    {"DO", "cud"},     {"do", "cud1"},    {"sf", "ind"},
    {"RI", "cuf"},     {"nd", "cuf1"},    {"UP", "cuu"},     {"up", "cuu1"},    {"vs", "cvvis"},
    {"DC", "dch"},     {"dc", "dch1"},    {"mh", "dim"},     {"DL", "dl"},      {"ds", "dsl"},
    {"ec", "ech"},     {"ei", "rmir"},    {"vb", "flash"},   {"ho", "home"},    {"ta", "ht"},
    {"st", "hts"},     {"IC", "ich"},     {"im", "smir"},    {"SF", "indn"},    {"kb", "kbs"},
    {"kl", "kcub1"},   {"kd", "kcud1"},   {"kr", "kcuf1"},   {"ku", "kcuu1"},   {"kD", "kdch1"},
    {"ke", "rmkx"},    {"kh", "khome"},   {"kI", "kich1"},   {"kN", "knp"},     {"kP", "kpp"},
    {"ks", "smkx"},    {"me", "sgr0"},    {"mr", "rev"},     {"so", "smso"},    {"sr", "ri"},
    {"SR", "rin"},     {"te", "rmcup"},   {"se", "rmso"},    {"ue", "rmul"},    {"ti", "smcup"},
    {"us", "smul"},    {"ts", "tsl"},     {"k1", "kf1"},     {"k2", "kf2"},     {"k3", "kf3"},
    {"k4", "kf4"},     {"k5", "kf5"},     {"k6", "kf6"},     {"k7", "kf7"},     {"k8", "kf8"},
    {"k9", "kf9"},
};

// Names only the entry carries: tmux takes RGB as a boolean alone, so Tc tells it of direct
// colour; no program asks the terminal for it.
const std::set<std::string> kTerminfoOnly = {"Tc"};

class CompiledTerminfo : public ::testing::TestWithParam<const char*> {};

TEST_P(CompiledTerminfo, AgreesWithXtgettcap) {
  const std::string term = GetParam();
  // -x includes the user-defined names such as Tc, and -A names the directory to read the entry
  // from.
  const auto result = run("infocmp -x -A " + quoted(kTerminfoDir) + " " + term + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  const Entry entry = parse_infocmp(result.output);
  // The list is the same for either parameter, which shows that both names lead to one entry.
  EXPECT_EQ(entry.names, (std::vector<std::string>{"xterm-kel", "kel", "Orvanel terminal emulator"}));

  // Collects the names compared in this direction for the reverse check below; those in
  // kTerminfoOnly stay out, as the terminal is not asked for them.
  std::set<std::string> in_terminfo;
  for (const std::string& name : kTerminfoOnly) EXPECT_TRUE(entry.booleans.count(name)) << name;
  for (const auto& name : entry.booleans) {
    if (kTerminfoOnly.count(name)) continue;
    in_terminfo.insert(name);
    const Answer a = ask(name);
    EXPECT_TRUE(a.known && !a.has_value) << "boolean " << name;
  }
  for (const auto& [name, number] : entry.numbers) {
    in_terminfo.insert(name);
    const Answer a = ask(name);
    ASSERT_TRUE(a.known && a.has_value) << "number " << name;
    // The terminal's number is read strictly as decimal, whatever base infocmp printed.
    EXPECT_EQ(std::strtol(a.value.c_str(), nullptr, 10), number) << name;
  }
  for (const auto& [name, value] : entry.strings) {
    in_terminfo.insert(name);
    const Answer a = ask(name);
    ASSERT_TRUE(a.known && a.has_value) << "string " << name;
    // The reply keeps what the terminal does not expand (\007, and all of a parameterised
    // string), so both sides are brought to bytes by terminfo's own rules.
    EXPECT_EQ(hex(terminfo_bytes(a.value)), hex(terminfo_bytes(value))) << name;
  }

  // Conversely: every name the terminal answers is in the entry, or is a termcap alias with
  // the value of a name that is.
  for (const auto& cap : termcap_capabilities()) {
    const std::string name(cap.name);
    // Its value was already compared in one of the loops above.
    if (in_terminfo.count(name)) continue;
    const auto alias = kTermcapAliases.find(name);
    ASSERT_NE(alias, kTermcapAliases.end()) << name << " is answered but not in the terminfo";
    EXPECT_TRUE(in_terminfo.count(alias->second)) << alias->second;
    EXPECT_EQ(get_termcap_capability(name), get_termcap_capability(alias->second)) << name;
  }
  // The counts must match too, so an entry in the alias table that the terminal does not answer
  // shows up here.
  EXPECT_EQ(in_terminfo.size() + kTermcapAliases.size(), termcap_capabilities().size());
}

// Test names may hold only letters, digits and underscores, so the hyphen in xterm-kel has to be
// replaced.
INSTANTIATE_TEST_SUITE_P(BothNames, CompiledTerminfo, ::testing::Values("xterm-kel", "kel"),
                         [](const auto& info) {
                           return std::string(info.param) == "kel" ? "kel" : "xterm_kel";
                         });

// Programs find the entry through TERMINFO, as they do in a pane.
TEST(CompiledTerminfo, UsableThroughTheTerminfoVariable) {
  // An assignment before the command sets the variable for that command alone and leaves the test
  // process's environment as it was.
  const std::string env = "TERMINFO=" + quoted(kTerminfoDir) + " ";
  const auto described = run(env + "infocmp -x xterm-kel 2>&1");
  EXPECT_EQ(described.status, 0) << described.output;
  // infocmp names the file it read in its heading comment, which proves the entry came from this
  // directory and not from a system database.
  EXPECT_NE(described.output.find(kTerminfoDir), std::string::npos) << described.output;

  EXPECT_EQ(run(env + "tput -T kel colors").output, "256\n");
  // tput counts rows and columns from 0 while the escape sequence counts from 1, so 4 9 becomes
  // 5;10.
  EXPECT_EQ(run(env + "tput -T xterm-kel cup 4 9").output, "\x1b[5;10H");
  EXPECT_EQ(run(env + "tput -T xterm-kel setaf 196").output, "\x1b[38;5;196m");
}

}  // namespace
}  // namespace kel
