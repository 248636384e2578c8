// Routing rules: a terminal just made at the sidebar's root files itself into a root folder chosen
// by the directory its shell works in. The user edits routing.json by hand; the app reads it once
// at start and only ever writes it to create it empty.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace orvanel {

struct RoutingRule {
  QString prefix;  // a directory; a leading "~" is a home directory
  QString folder;  // the name of a root folder
  bool operator==(const RoutingRule&) const = default;
};

namespace RoutingRules {

// A rules file longer than this is not read: it is hand-written and a few lines long.
inline constexpr qint64 kMaxFileBytes = 1 << 20;

QString file(const QString& supportDir);
// The rules in file order. A missing file is created holding "[]"; a file that is too long or is
// not an array of rules gives none and is left as it is, with one line in the log.
std::vector<RoutingRule> load(const QString& supportDir);
// None when the text is not a JSON array of objects with the string keys "prefix" and "folder".
std::optional<std::vector<RoutingRule>> parse(const QByteArray& json);
// The prefix with a leading "~" or "~user" expanded and trailing slashes dropped (a lone "/"
// stays); empty when nothing is left.
QString expandedPrefix(const QString& prefix, const QString& home);
// The first rule whose prefix is the directory or one of its parents.
std::optional<RoutingRule> match(const std::vector<RoutingRule>& rules, const QString& directory, const QString& home);

}  // namespace RoutingRules
}  // namespace orvanel
