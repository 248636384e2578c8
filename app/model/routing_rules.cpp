/*
 * Turns the hand-edited routing file into rules and picks the one that fits a directory. The
 * loader passes the file's bytes to the parser, and matching expands each prefix anew before
 * comparing it as text. No state is kept between calls, and a file that cannot be used gives an
 * empty list, so callers need no error path.
 */
#include "model/routing_rules.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/private_files.hpp"

namespace orvanel::RoutingRules {

namespace {

// None for an unknown name and for a failed lookup alike; expandedPrefix then leaves the prefix as
// written.
std::optional<QString> homeOf(const QString& user) {
  const QByteArray name = user.toLocal8Bit();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, hence the fallback size. The strings entry
  // points to live in this buffer, so pw_dir is decoded before it goes out of scope.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return QFile::decodeName(found->pw_dir);
}

}  // namespace

QString file(const QString& supportDir) { return supportDir + QStringLiteral("/routing.json"); }

std::optional<std::vector<RoutingRule>> parse(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  std::vector<RoutingRule> rules;
  for (const QJsonValue& v : doc.array()) {
    // One bad element rejects the whole list: a good rule followed by a 5 gives none, not one
    // rule.
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue prefix = o.value(QLatin1String("prefix"));
    const QJsonValue folder = o.value(QLatin1String("folder"));
    if (!prefix.isString() || !folder.isString()) return std::nullopt;
    rules.push_back(RoutingRule{prefix.toString(), folder.toString()});
  }
  return rules;
}

std::vector<RoutingRule> load(const QString& supportDir) {
  const QString path = file(supportDir);
  QFile in(path);
  if (!QFileInfo::exists(path)) {
    ensurePrivateDirectory(supportDir);
    QFile out(path);
    // NewOnly makes the open fail if the file has appeared since the check above, so its content
    // is not overwritten.
    if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
      // Cut short (a full disk), it would read as broken rules at every start, and is never rewritten.
      out.write("[]");
      // Closing flushes buffered bytes, so a failed write may show in error() only afterwards.
      out.close();
      if (out.error() != QFileDevice::NoError) QFile::remove(path);
    }
    return {};
  }
  // An existing file is never written: the user may be halfway through editing it.
  if (!in.open(QIODevice::ReadOnly)) return {};
  if (in.size() > kMaxFileBytes) {
    qWarning("orvanel: %s is longer than %lld bytes; no routing rules are used", qPrintable(path),
             static_cast<long long>(kMaxFileBytes));
    return {};
  }
  // The bounded read keeps the limit even if the file has grown since its size was taken.
  auto rules = parse(in.read(kMaxFileBytes));
  if (!rules) {
    qWarning("orvanel: %s is not a list of {\"prefix\", \"folder\"} rules; no routing rules are used",
             qPrintable(path));
    return {};
  }
  return *rules;
}

QString expandedPrefix(const QString& prefix, const QString& home) {
  QString out = prefix;
  if (out.startsWith(QLatin1Char('~'))) {
    const qsizetype slash = out.indexOf(QLatin1Char('/'));
    // For "~ann/code" the slash is at 4, so three characters give "ann"; for "~/code" the length
    // is 0 and home is used; with no slash, -1 takes the rest.
    const QString user = out.mid(1, slash < 0 ? -1 : slash - 1);
    const std::optional<QString> base = user.isEmpty() ? std::optional<QString>(home) : homeOf(user);
    if (base) out = *base + (slash < 0 ? QString() : out.mid(slash));
  }
  // "~/code/" means the same folder as "~/code"; without this it could never match.
  while (out.size() > 1 && out.endsWith(QLatin1Char('/'))) out.chop(1);
  return out;
}

std::optional<RoutingRule> match(const std::vector<RoutingRule>& rules, const QString& directory,
                                 const QString& home) {
  for (const RoutingRule& rule : rules) {
    const QString prefix = expandedPrefix(rule.prefix, home);
    // An empty prefix would become "/" below and match every absolute directory.
    if (prefix.isEmpty()) continue;
    // The added slash keeps "/srv/code" from matching "/srv/codex" while "/srv/code/app" still
    // matches. The root already ends in one.
    if (directory == prefix || directory.startsWith(prefix == QLatin1String("/") ? prefix : prefix + QLatin1Char('/'))) {
      return rule;
    }
  }
  return std::nullopt;
}

}  // namespace orvanel::RoutingRules
