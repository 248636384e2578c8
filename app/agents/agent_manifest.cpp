/*
 * Turns agent descriptions, built in or read from a JSON file, into manifests ready for matching,
 * and evaluates their rules. active() loads the file once, and load() falls back to bundled() when
 * the file is absent or rejected. Both sources pass through prepared(), which compiles the
 * patterns and sorts the rules. The detector takes the first rule whose matches() holds and asks
 * its result() for the state, so the order set here decides between rules that fit the same
 * screen.
 */
#include "agents/agent_manifest.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

#include "platform/app_build.hpp"
#include "platform/private_files.hpp"

namespace orvanel {

namespace {

QRegularExpression compile(const QString& pattern, QRegularExpression::PatternOptions options) {
  QRegularExpression expression(AgentManifests::engineSyntax(pattern),
                                options | QRegularExpression::UseUnicodePropertiesOption);
  // A bad pattern is reported but does not reject its manifest. The invalid expression is returned
  // as it is, so whoever uses it has to test isValid() before matching.
  if (!expression.isValid()) {
    qWarning("orvanel: agent pattern %s does not compile (%s); it never matches", qPrintable(pattern),
             qPrintable(expression.errorString()));
  }
  return expression;
}

// True when the text holds all the needles, and so also for an empty list. The needles are lowered
// here; the text must already be lower case.
bool occurs(const QString& text, const QStringList& needles) {
  return std::all_of(needles.begin(), needles.end(), [&](const QString& n) { return text.contains(n.toLower()); });
}

// ---- decoding: a missing required key or a value of another type rejects the whole file

std::optional<QString> text(const QJsonValue& v) {
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

std::optional<QStringList> texts(const QJsonValue& v) {
  if (!v.isArray()) return std::nullopt;
  QStringList out;
  for (const QJsonValue& item : v.toArray()) {
    if (!item.isString()) return std::nullopt;
    out << item.toString();
  }
  return out;
}

std::optional<int> integer(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // JSON numbers arrive as doubles: 900 passes, 900.5 does not. The range is checked before the
  // cast, because converting a double that does not fit an int is undefined.
  if (d != std::trunc(d) || std::abs(d) > 2147483647.0) return std::nullopt;
  return static_cast<int>(d);
}

// Absent is fine; present with another type (null included) is not.
template <typename T, typename Read>
bool optionalKey(const QJsonObject& o, const char* key, std::optional<T>& out, Read read) {
  if (!o.contains(QLatin1String(key))) return true;
  out = read(o.value(QLatin1String(key)));
  // The reader gives an empty result for a wrong type, and that is what separates a bad value from
  // an absent key, which returned true above.
  return out.has_value();
}

std::optional<AgentRule> decodeRule(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  AgentRule rule;
  // A missing key reads as an undefined value, which is not a string, so absence and a wrong type
  // are both caught by the one test below.
  const auto state = text(o.value(QLatin1String("state")));
  const auto region = text(o.value(QLatin1String("region")));
  const auto priority = integer(o.value(QLatin1String("priority")));
  if (!state || !region || !priority) return std::nullopt;
  // The state and region are not checked against known words. An unknown state still lets the rule
  // match but gives no result, and a region other than "title" is read by the detector as the
  // bottom rows.
  rule.state = *state;
  rule.region = *region;
  rule.priority = *priority;
  auto innerLists = [](const QJsonValue& value) -> std::optional<std::vector<QStringList>> {
    if (!value.isArray()) return std::nullopt;
    std::vector<QStringList> lists;
    for (const QJsonValue& inner : value.toArray()) {
      auto list = texts(inner);
      if (!list) return std::nullopt;
      lists.push_back(std::move(*list));
    }
    return lists;
  };
  if (!optionalKey(o, "contains", rule.contains, texts) || !optionalKey(o, "anyContains", rule.anyContains, innerLists) ||
      !optionalKey(o, "regex", rule.regex, text)) {
    return std::nullopt;
  }
  return rule;
}

std::optional<AgentManifest> decodeManifest(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  AgentManifest m;
  const auto id = text(o.value(QLatin1String("id")));
  const auto names = texts(o.value(QLatin1String("processNames")));
  const QJsonValue rules = o.value(QLatin1String("rules"));
  if (!id || !names || !rules.isArray()) return std::nullopt;
  m.id = *id;
  // The detector lowers the running program's name but not these entries, so they have to be
  // written in lower case to match.
  m.processNames = *names;
  std::optional<QStringList> patterns;
  if (!optionalKey(o, "titlePatterns", patterns, texts)) return std::nullopt;
  m.titlePatterns = patterns.value_or(QStringList{});
  for (const QJsonValue& r : rules.toArray()) {
    auto rule = decodeRule(r);
    // One bad rule rejects the manifest, and decode() then rejects the whole list.
    if (!rule) return std::nullopt;
    m.rules.push_back(std::move(*rule));
  }
  return m;
}

// Compiles the patterns and orders the rules, once per manifest.
AgentManifest prepared(AgentManifest m) {
  // Titles are matched as the program wrote them, so these patterns ignore case.
  for (const QString& p : m.titlePatterns) {
    m.titleExpressions.push_back(compile(p, QRegularExpression::CaseInsensitiveOption));
  }
  for (AgentRule& rule : m.rules) {
    // Rule patterns respect case. On the bottom rows the text has already been lowered, so a
    // pattern for them must be in lower case; on the title it sees the original letters.
    if (rule.regex) rule.compiled = compile(*rule.regex, QRegularExpression::NoPatternOption);
  }
  // Highest priority first, as the detector stops at the first match. Stability keeps rules of
  // equal priority in the order they were listed.
  std::stable_sort(m.rules.begin(), m.rules.end(),
                   [](const AgentRule& a, const AgentRule& b) { return a.priority > b.priority; });
  return m;
}

AgentRule bottom(const char* state, int priority, QStringList contains, std::vector<QStringList> any = {},
                 std::optional<QString> regex = {}) {
  AgentRule rule;
  rule.state = QString::fromLatin1(state);
  rule.region = QStringLiteral("bottom");
  rule.priority = priority;
  // An empty argument leaves the condition unset, which is not the same as setting it empty: an
  // empty contains would hold for any text, and an empty anyContains would make the rule fail each
  // time.
  if (!contains.isEmpty()) rule.contains = std::move(contains);
  if (!any.empty()) rule.anyContains = std::move(any);
  rule.regex = std::move(regex);
  return rule;
}

}  // namespace

// The conditions that are set must all hold: each text in contains, at least one complete group of
// anyContains, and the regex. A rule with none of them set does not match, so it cannot claim
// every screen.
bool AgentRule::matches(const QString& lowered, const QString& original) const {
  if (contains && !occurs(lowered, *contains)) return false;
  if (anyContains) {
    if (anyContains->empty()) return false;
    if (std::none_of(anyContains->begin(), anyContains->end(), [&](const QStringList& l) { return occurs(lowered, l); })) {
      return false;
    }
  }
  // The substring tests read the lowered text, while the regex reads the original one.
  if (regex) return compiled.isValid() && compiled.match(original).hasMatch();
  return contains.has_value() || anyContains.has_value();
}

std::optional<AgentState> AgentRule::result() const {
  if (state == QLatin1String("idle")) return AgentState::idle;
  if (state == QLatin1String("working")) return AgentState::working;
  if (state == QLatin1String("blocked")) return AgentState::blocked;
  // The detector does not go on to lower rules after this. It stops with no state from the screen
  // and turns to the hook's report, then to recent output.
  return std::nullopt;
}

namespace AgentManifests {

QString engineSyntax(const QString& pattern) {
  QString out;
  out.reserve(pattern.size());
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern[i];
    if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
      // An escaped backslash stays as it is, so that "\\u{...}" is not read as a code point.
      const bool codePoint = pattern[i + 1] == QLatin1Char('u') && i + 2 < pattern.size() &&
                             pattern[i + 2] == QLatin1Char('{');
      out += c;
      out += codePoint ? QLatin1Char('x') : pattern[i + 1];
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

const AgentManifestList& bundled() {
  // Built on the first call and kept for the life of the program, since callers hold references
  // and pointers into the list.
  static const AgentManifestList list = [] {
    const QString spinner = QStringLiteral("^[\\u{2800}-\\u{28FF}\u2733\u273B\u273D\u00B7\u2722] ");
    AgentManifest claude;
    claude.id = QStringLiteral("claude");
    claude.processNames = {QStringLiteral("claude"), QStringLiteral("claude-code")};
    // The asterisk is accepted here but not in the spinner pattern: a title starting with "* "
    // identifies the agent without saying that it is working.
    claude.titlePatterns = {QStringLiteral("^[\\u{2800}-\\u{28FF}\u2733\u273B\u273D\u00B7\u2722*] "), QStringLiteral("claude")};
    AgentRule title;
    title.state = QStringLiteral("working");
    title.region = QStringLiteral("title");
    title.priority = 800;
    title.regex = spinner;
    // The title rule at 800 ranks below both questions and above the other two. A screen with "do
    // you want" and "yes" under a spinning title is therefore blocked, not working.
    claude.rules = {
        bottom("blocked", 900, {QStringLiteral("esc to cancel")},
               {{QStringLiteral("enter to confirm")}, {QStringLiteral("to navigate")}, {QStringLiteral("enter to select")}}),
        bottom("blocked", 850, {QStringLiteral("do you want")},
               {{QStringLiteral("\u276F")}, {QStringLiteral("yes")}, {QStringLiteral("allow")}}),
        title,
        bottom("working", 700, {QStringLiteral("esc to interrupt")}),
        bottom("idle", 400, {QStringLiteral("? for shortcuts")}),
    };
    AgentManifest codex;
    codex.id = QStringLiteral("codex");
    codex.processNames = {QStringLiteral("codex")};
    codex.titlePatterns = {QStringLiteral("codex")};
    // Each inner list holds a single text, so any one of them is enough for the rule.
    codex.rules = {
        bottom("blocked", 900, {},
               {{QStringLiteral("press enter to approve")}, {QStringLiteral("allow command")}, {QStringLiteral("y/n")},
                {QStringLiteral("approve this")}}),
        bottom("working", 700, {QStringLiteral("esc to interrupt")}),
        bottom("idle", 400, {}, {{QStringLiteral("\u23CE send")}, {QStringLiteral("ctrl+c quit")}}),
    };
    AgentManifest gemini;
    gemini.id = QStringLiteral("gemini");
    gemini.processNames = {QStringLiteral("gemini")};
    gemini.titlePatterns = {QStringLiteral("gemini")};
    // Here "(esc to cancel" with its parenthesis means working, whereas for the first agent "esc
    // to cancel" is part of a question. An approval text at 900 still wins over it.
    gemini.rules = {
        bottom("blocked", 900, {},
               {{QStringLiteral("apply this change?")}, {QStringLiteral("allow execution")}, {QStringLiteral("yes, allow")}}),
        bottom("working", 600, {}, {}, QStringLiteral("\\(esc to cancel")),
        bottom("idle", 400, {QStringLiteral("type your message")}),
    };
    return AgentManifestList{prepared(claude), prepared(codex), prepared(gemini)};
  }();
  return list;
}

std::optional<AgentManifestList> decode(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  AgentManifestList list;
  for (const QJsonValue& v : document.array()) {
    auto manifest = decodeManifest(v);
    // Nothing is kept from a partly valid list. An empty array is valid, however, and gives a list
    // that recognises no agent.
    if (!manifest) return std::nullopt;
    list.push_back(prepared(std::move(*manifest)));
  }
  return list;
}

AgentManifestList load(const QString& path) {
  // An absent file is the normal case and gives no warning. A valid file replaces the built-in
  // agents as a whole; the two lists are not merged.
  if (!QFile::exists(path)) return bundled();
  const auto bytes = readRegularFile(path, kMaxFileBytes);
  if (!bytes) {
    qWarning("orvanel: %s is not a readable file of at most %lld bytes; using the built-in agents", qPrintable(path),
             static_cast<long long>(kMaxFileBytes));
    return bundled();
  }
  auto decoded = decode(*bytes);
  if (!decoded) {
    qWarning("orvanel: %s is not a valid list of agent manifests; using the built-in agents", qPrintable(path));
    return bundled();
  }
  return std::move(*decoded);
}

const AgentManifestList& active() {
  // Read once, on the first call: edits to the file take effect at the next launch, and references
  // to the list stay valid until then.
  static const AgentManifestList list = load(AppBuild::supportPath() + QStringLiteral("/agents.json"));
  return list;
}

}  // namespace AgentManifests

}  // namespace orvanel
