// How the app recognises a command-line coding agent in a pane and reads its state off the
// screen: the manifests in force (built in, or the user's agents.json) and their rules.
#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "model/agent_info.hpp"

namespace orvanel {

struct AgentRule {
  QString state;   // "idle", "working", "blocked"; any other text yields no state
  QString region;  // "title", or anything else for the bottom rows
  std::optional<QStringList> contains;
  std::optional<std::vector<QStringList>> anyContains;
  std::optional<QString> regex;
  int priority = 0;

  // `lowered` is the region's text lower-cased, `original` what the regular expression sees.
  bool matches(const QString& lowered, const QString& original) const;
  std::optional<AgentState> result() const;

  QRegularExpression compiled;  // from `regex`; one that does not compile never matches
};

struct AgentManifest {
  QString id;
  QStringList processNames;  // compared with the lower-cased process name as written
  QStringList titlePatterns;
  std::vector<AgentRule> rules;  // highest priority first; equal priorities keep their order

  std::vector<QRegularExpression> titleExpressions;  // case-insensitive
};

using AgentManifestList = std::vector<AgentManifest>;

namespace AgentManifests {

// Files larger than this are not read.
constexpr qint64 kMaxFileBytes = 1 << 20;

// claude, codex, gemini.
const AgentManifestList& bundled();
// The manifests of a JSON array; none when it does not decode (wrong types, missing keys).
std::optional<AgentManifestList> decode(const QByteArray& json);
// The file's manifests, or the built-in ones when it is missing, too large or does not decode
// (logged, apart from a missing file).
AgentManifestList load(const QString& path);
// <support directory>/agents.json as load() reads it, once per run.
const AgentManifestList& active();

// The pattern as our regular-expression engine reads it: \u{HHHH} code points become \x{HHHH}.
QString engineSyntax(const QString& pattern);

}  // namespace AgentManifests

}  // namespace orvanel
