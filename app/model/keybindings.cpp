/*
 * Keeps a map of overrides on top of the actions' default shortcuts and mirrors it to a JSON file.
 * Each change edits the map, takes the chord from other actions where needed, then goes through
 * save, which writes the file and emits the change signal. Before a write, a file that could not
 * be read, or that differs from the bytes last seen, is renamed so its content survives.
 */
#include "model/keybindings.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "model/actions.hpp"

namespace orvanel {

Keybindings::Keybindings(QString file, QObject* parent) : QObject(parent), file_(std::move(file)) { load(); }

void Keybindings::load() {
  overrides_.clear();
  if (file_.isEmpty()) return;
  QFile f(file_);
  // lastOnDisk_ stays empty here, so a file found at the first save counts as edited and is kept
  // aside.
  if (!f.open(QIODevice::ReadOnly)) return;
  // A few kilobytes in practice; anything huge is not ours to parse.
  const bool sane = f.size() <= kMaxFileBytes;
  const QByteArray bytes = sane ? f.read(kMaxFileBytes) : QByteArray();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  QMap<QString, QString> read;
  bool ok = sane && error.error == QJsonParseError::NoError && doc.isObject();
  if (ok) {
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end() && ok; ++it) {
      // The first value that is not a string ends the loop; the entries read so far never reach
      // overrides_.
      ok = it.value().isString();
      read.insert(it.key(), it.value().toString());
    }
  }
  if (!ok) {
    // Ignored whole, as one bad entry could be a newer version's; kept until a change is stored.
    qWarning("orvanel: %s is %s; the default shortcuts are used", qPrintable(file_),
             sane ? "not an object of strings" : "too large");
    unreadableOnDisk_ = true;
    return;
  }
  overrides_ = std::move(read);
  lastOnDisk_ = bytes;
}

std::optional<Shortcut> Keybindings::shortcut(const TerminalAction& action) const {
  const auto it = overrides_.constFind(action.id);
  if (it == overrides_.constEnd()) return action.defaultShortcut;
  if (it->isEmpty()) return std::nullopt;
  return Shortcut::parse(*it);
}

void Keybindings::set(const std::optional<Shortcut>& shortcut, const TerminalAction& action) {
  if (shortcut) {
    // Choosing the default removes the override, so the map holds only differences and the action
    // follows its default again.
    if (action.defaultShortcut == shortcut) {
      overrides_.remove(action.id);
    } else {
      overrides_.insert(action.id, shortcut->text());
    }
    evict(*shortcut, action.id);
  } else if (!action.defaultShortcut) {
    overrides_.remove(action.id);
  } else {
    // An empty text, not a removal, which would bring the default back.
    overrides_.insert(action.id, QString());
  }
  save();
}

void Keybindings::reset(const TerminalAction& action) {
  overrides_.remove(action.id);
  if (action.defaultShortcut) evict(*action.defaultShortcut, action.id);
  save();
}

void Keybindings::resetAll() {
  overrides_.clear();
  save();
}

void Keybindings::evict(const Shortcut& shortcut, const QString& keepingID) {
  for (const TerminalAction& other : Actions::all()) {
    if (other.id == keepingID) continue;
    // Compares the shortcut in effect, so a default chord is taken away as well as an override.
    // The empty text then unbinds the other action.
    if (this->shortcut(other) == shortcut) overrides_.insert(other.id, QString());
  }
}

void Keybindings::save() {
  if (!file_.isEmpty()) {
    QDir().mkpath(QFileInfo(file_).absolutePath());
    // The renaming has to happen before the commit below, which replaces whatever is at the path.
    if (unreadableOnDisk_ && QFile::exists(file_)) {
      keepAside(".corrupt-", "unreadable");
    } else if (editedOnDisk()) {
      // The file is read once, at start; what the user wrote into it since then is not ours to drop.
      keepAside(".edited-", "edited while the app ran");
    }
    unreadableOnDisk_ = false;
    QJsonObject object;
    for (auto it = overrides_.cbegin(); it != overrides_.cend(); ++it) object.insert(it.key(), it.value());
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QSaveFile out(file_);
    // Permissions are narrowed to the owner before the commit puts the new file in place; a
    // failure at any step leaves the path untouched.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) < 0 ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !out.commit()) {
      qWarning("orvanel: the keybindings could not be stored in %s: %s", qPrintable(file_), qPrintable(out.errorString()));
    } else {
      // Updated only after a successful commit, so editedOnDisk compares against what was really
      // stored.
      lastOnDisk_ = bytes;
    }
  }
  // Emitted even when storing failed or there is no file, as the overrides in memory have changed
  // either way.
  emit overridesChanged();
}

bool Keybindings::editedOnDisk() const {
  const QFileInfo info(file_);
  if (!info.exists()) return false;
  // A file that was never read or written by this object counts as edited; the size check spares
  // reading the content when the lengths already differ.
  if (!lastOnDisk_ || info.size() != lastOnDisk_->size()) return true;
  QFile f(file_);
  // A file that cannot be opened also counts as edited, so it is kept aside instead of replaced.
  return !f.open(QIODevice::ReadOnly) || f.readAll() != *lastOnDisk_;
}

void Keybindings::keepAside(const char* suffix, const char* why) {
  const QString stem = file_ + QLatin1String(suffix) + QString::number(QDateTime::currentSecsSinceEpoch());
  QString aside = stem;
  // Two files kept within the same second get distinct names: the second ends in "-2", the next in
  // "-3".
  for (int n = 2; QFile::exists(aside); ++n) aside = stem + QLatin1Char('-') + QString::number(n);
  if (QFile::rename(file_, aside)) qWarning("orvanel: the keybindings file, %s, was kept as %s", why, qPrintable(aside));
}

std::optional<QString> Keybindings::systemOwner(const Shortcut& shortcut) {
  // The modifiers must be exactly cmd: cmd+q belongs to Quit, while cmd+shift+q has no owner here.
  if (shortcut.mods != QSet<QString>{QStringLiteral("cmd")}) return std::nullopt;
  static const std::pair<const char*, const char*> owners[] = {
      {"q", "Quit"}, {"h", "Hide"}, {"m", "Minimize"}, {",", "Settings"}};
  for (const auto& [key, name] : owners) {
    if (shortcut.key == QLatin1String(key)) return QString::fromLatin1(name);
  }
  return std::nullopt;
}

}  // namespace orvanel
