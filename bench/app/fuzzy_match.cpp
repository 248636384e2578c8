// One keystroke in the command bar over 10,000 candidates: every title matched against the
// query, then the matches ranked. The goal is under 10 ms on one core.
#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <vector>

#include "commandbar/fuzzy_match.hpp"

namespace {

// Builds a synthetic list of path-like titles, some with a subtitle, and times a query against all
// of it. Each benchmark picks a script for the titles and a query, and hands both to one shared
// routine. That routine makes the list before the timed loop, so only matching, collecting the
// hits and sorting them are measured. The list is built from the index alone, so every run sees
// the same input.
struct Candidate {
  QString title;
  std::optional<QString> subtitle;
};

enum class Script { ascii, accented, cjk };

std::vector<Candidate> candidates(Script script) {
  static const char* programs[] = {"vim", "claude", "zsh", "htop", "cargo watch", "npm run dev", "git log", "python3"};
  static const char* folders[] = {"Work", "Agents", "Infra", "Scratch", "Reviews"};
  std::vector<Candidate> out;
  out.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    // Index 320 gives "~/src/project-3/module-320 - vim" in ASCII: 320 % 317 is 3 and 320 % 8 is
    // 0. The full index in the middle keeps every title distinct.
    QString title = QStringLiteral("~/src/project-%1/%2 - %3")
                        .arg(i % 317)
                        .arg(script == Script::ascii      ? QStringLiteral("module-%1").arg(i)
                             : script == Script::accented ? QStringLiteral("caf\u00e9-%1").arg(i)
                                                          : QStringLiteral("\u6a21\u5757-%1").arg(i))
                        .arg(QString::fromLatin1(programs[i % 8]));
    std::optional<QString> subtitle;
    // Indexes divisible by 3 stay without a subtitle, so the matcher meets both cases; 320 gets
    // "Work".
    if (i % 3) subtitle = QString::fromLatin1(folders[i % 5]);
    out.push_back({std::move(title), std::move(subtitle)});
  }
  return out;
}

void keystroke(benchmark::State& state, Script script, const QString& query) {
  const auto list = candidates(script);
  size_t kept = 0;
  for (auto _ : state) {
    // Declared inside the loop, so each pass starts empty and pays for its own growth.
    std::vector<std::pair<int64_t, size_t>> ranked;
    for (size_t i = 0; i < list.size(); ++i) {
      if (auto m = orvanel::FuzzyMatch::match(query, list[i].title, list[i].subtitle)) ranked.emplace_back(m->score, i);
    }
    // Highest score first; hits were added in index order and the sort is stable, so equal scores
    // keep list order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    kept = ranked.size();
    benchmark::DoNotOptimize(ranked.data());
  }
  state.counters["matches"] = static_cast<double>(kept);
  state.counters["candidates"] = static_cast<double>(list.size());
}

void BM_FuzzyMatch_10k_ascii_one_letter(benchmark::State& s) { keystroke(s, Script::ascii, QStringLiteral("v")); }
void BM_FuzzyMatch_10k_ascii_two_words(benchmark::State& s) { keystroke(s, Script::ascii, QStringLiteral("proj vim")); }
// No title or subtitle contains a q.
void BM_FuzzyMatch_10k_ascii_no_match(benchmark::State& s) { keystroke(s, Script::ascii, QStringLiteral("qqq")); }
void BM_FuzzyMatch_10k_accented_titles(benchmark::State& s) {
  keystroke(s, Script::accented, QStringLiteral("caf\u00e9 vim"));
}
// Every title through the grapheme walk.
void BM_FuzzyMatch_10k_cjk_titles(benchmark::State& s) { keystroke(s, Script::cjk, QStringLiteral("\u6a21 vim")); }

}  // namespace

BENCHMARK(BM_FuzzyMatch_10k_ascii_one_letter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FuzzyMatch_10k_ascii_two_words)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FuzzyMatch_10k_ascii_no_match)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FuzzyMatch_10k_accented_titles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FuzzyMatch_10k_cjk_titles)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
