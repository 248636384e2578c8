// The user's changes to the actions' shortcuts, kept in keybindings.json in the support folder:
// action id -> canonical chord text, or "" for an action the user unbound. Read once at creation,
// written at every change; never watched.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

#include "keys/shortcut.hpp"

namespace orvanel {

struct TerminalAction;

class Keybindings final : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxFileBytes = 1 << 20;
  // `file` empty: nothing is read or written.
  explicit Keybindings(QString file, QObject* parent = nullptr);

  const QMap<QString, QString>& overrides() const { return overrides_; }
  const QString& file() const { return file_; }

  // The override when there is one ("" or an unparsable text: none), else the default.
  std::optional<Shortcut> shortcut(const TerminalAction& action) const;
  // Binds the action (none unbinds it); every other action holding the chord loses it.
  void set(const std::optional<Shortcut>& shortcut, const TerminalAction& action);
  // Back to the default; another action holding the default chord loses it.
  void reset(const TerminalAction& action);
  void resetAll();

  // The application command that owns a chord: "Quit" for cmd+q, "Hide", "Minimize", "Settings".
  static std::optional<QString> systemOwner(const Shortcut& shortcut);

 signals:
  // After every change, once saved; the menus take the new chords from here.
  void overridesChanged();

 private:
  void load();
  void evict(const Shortcut& shortcut, const QString& keepingID);
  void save();

  // Moves the file on disk to `<file><suffix><time>` before a write replaces it.
  void keepAside(const char* suffix, const char* why);
  // Whether the file holds something other than what was last read from it or written to it:
  // the user edited it while the app ran.
  bool editedOnDisk() const;

  QString file_;
  QMap<QString, QString> overrides_;
  // The file on disk did not parse: it is moved aside before the first write replaces it.
  bool unreadableOnDisk_ = false;
  // The bytes last read from or written to the file; none while there was no file.
  std::optional<QByteArray> lastOnDisk_;
};

}  // namespace orvanel
