// The Keys tab: every action by category with its chord, a search, the recorder with conflict
// handling, resets, and below them the key sequences the user binds to bytes.
#pragma once

#include <QWidget>

#include <map>
#include <optional>
#include <vector>

#include "keys/key_sequence.hpp"
#include "keys/shortcut.hpp"
#include "model/actions.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace orvanel {

class AppModel;
class Keybindings;
class ShortcutField;

namespace KeysSearch {
// Whether the action is listed for the query: title, chord text or key caps contain it.
bool matches(const QString& query, const TerminalAction& action, const Keybindings& keybindings);
}  // namespace KeysSearch

namespace SequenceWarnings {
// The warning a sequence row shows; none when its chord collides with nothing.
std::optional<QString> conflict(const KeySequence& sequence, const std::vector<KeySequence>& all,
                                const Keybindings& keybindings);
}  // namespace SequenceWarnings

// The text that says a chord is taken by the app's own command ("Quit", "Settings"...).
QString systemOwnerText(const QString& owner);

class KeysSettingsView final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 520;
  struct Pending {
    QString actionID;
    Shortcut chord;
  };

  explicit KeysSettingsView(AppModel& model, QWidget* parent = nullptr);
  ~KeysSettingsView() override;

  void setQuery(const QString& query);
  const std::optional<QString>& recording() const { return recording_; }
  const std::optional<Pending>& pending() const { return pending_; }
  void setRecording(const std::optional<QString>& id);
  // The rows shown now, by action id, and the category headers shown.
  QStringList listedActions() const;
  QStringList shownHeaders() const;
  bool isSequenceSectionShown() const;

  QLineEdit* searchField() const { return search_; }
  QPushButton* resetAllButton() const { return resetAll_; }
  ShortcutField* recorder(const QString& actionID) const;
  QToolButton* resetArrow(const QString& actionID) const;
  // The conflict bar's message, and its buttons, while one shows.
  QString conflictMessage() const;
  QPushButton* replaceButton() const;
  QPushButton* conflictCancelButton() const;

  // The sequence section.
  void addBlankSequence();
  void addPreset(const KeySequencePreset& preset);
  QWidget* sequenceRow(const QUuid& id) const;
  // The header pinned at the top of the list while its section scrolls under it; none at the top.
  QString pinnedHeader() const;
  QScrollArea* list() const { return scroll_; }
  QToolButton* addSequenceButton() const { return addSequence_; }

 protected:
  void hideEvent(QHideEvent*) override;

 private:
  struct ActionRow;
  struct SequenceRow;
  void rebuildList();
  void refresh();
  void refreshSequences();
  void refreshPinnedHeader();
  void record(const TerminalAction& action, const Shortcut& chord);
  ActionRow* rowOf(const QString& id) const;
  SequenceRow* makeSequenceRow(const KeySequence& sequence);

  AppModel& model_;
  QString query_;
  std::optional<QString> recording_;
  std::optional<Pending> pending_;

  QLineEdit* search_;
  QToolButton* clear_;
  QPushButton* resetAll_;
  QScrollArea* scroll_;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QStringList headers_;
  // The header labels in the list, and the copy pinned over the top of the list.
  std::vector<QLabel*> headerLabels_;
  QLabel* pinned_ = nullptr;
  std::vector<ActionRow*> rows_;
  QWidget* sequenceSection_ = nullptr;
  QVBoxLayout* sequenceRows_ = nullptr;
  QLabel* sequenceEmpty_ = nullptr;
  QToolButton* addSequence_ = nullptr;
  std::vector<SequenceRow*> sequenceRowList_;
};

}  // namespace orvanel
