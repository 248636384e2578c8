// What the workspace model needs of the panes' live sessions. The pane layer implements these;
// the model sees neither views nor the core.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvanel {

// A pane's working directory and styled text as its live terminal gives them.
struct PaneCapture {
  std::optional<QString> cwd;
  std::optional<QByteArray> text;  // UTF-8 as the core gives it; none when it serialises to nothing
};

// What the title poll learns of a pane: its foreground program (empty when the core names none)
// and, when asked for, its working directory (empty when the core cannot tell).
struct TitleState {
  QString program;
  std::optional<QString> path;
  bool operator==(const TitleState&) const = default;
};

class LivePane {
 public:
  virtual ~LivePane() = default;
  virtual QUuid paneIdentifier() const = 0;
  // Both empty before the pane started or after it shut down. Safe on any thread.
  virtual PaneCapture capture() const = 0;
  // What agent detection reads, main thread: the title of the program in the foreground, the name
  // of that program, its screen rows (trailing spaces removed) and when it last printed (null:
  // never).
  virtual QString title() { return {}; }
  virtual QString foregroundProcessName() { return {}; }
  // Every name the foreground program goes by (executable, argv[0], a script's name), for telling
  // which agent runs; programs in script languages are otherwise only "node" or "python".
  virtual QStringList foregroundProgramNames() {
    const QString name = foregroundProcessName();
    return name.isEmpty() ? QStringList() : QStringList{name};
  }
  virtual QStringList visibleTextRows() { return {}; }
  // Scrolled back into the scrollback: the visible rows are history, not the live screen.
  virtual bool showsHistory() const { return false; }
  virtual QDateTime lastOutputAt() const { return {}; }
  // The shell's current directory alone; none before the pane started or when the core cannot tell.
  virtual std::optional<QString> workingDirectory() const = 0;
  // None unless the pane produced output since the previous poll or `fullSweep` is set; the path
  // only when `needsPath` is set.
  virtual std::optional<TitleState> pollTitleState(bool needsPath, bool fullSweep) = 0;
  // The selection onto the clipboard; false when nothing is selected.
  virtual bool copySelection() = 0;
  virtual void shutdown() = 0;
  // True when there was no child to hang up or the hang-up was sent.
  virtual bool hangupChild() = 0;
  // Takes the scale of the window the pane shows in (2.0 when in none) and redraws.
  virtual void rescaleToWindow() = 0;
  // In-pane search: an escaped pattern (empty clears), the step to the next or previous match,
  // and which match has the focus. A pane that cannot search ignores them.
  virtual void runSearch(const QString& /*pattern*/) {}
  virtual void clearSearch() {}
  virtual void advanceSearch(int /*delta*/) {}
  virtual std::optional<int> focusedSearchIndex() const { return std::nullopt; }
  // The keyboard to the pane's view, when it is in a window.
  virtual void focusHostView() {}
};

// The live sessions by pane identifier; the views make them, the model reads and ends them.
class PaneSessions {
 public:
  virtual ~PaneSessions() = default;
  virtual std::shared_ptr<LivePane> existing(const QUuid& paneID) const = 0;
  virtual std::shared_ptr<LivePane> take(const QUuid& paneID) = 0;
  virtual std::vector<std::shared_ptr<LivePane>> all() const = 0;
  // Waits up to timeoutMs for every pane's child, freed panes' included, to be gone, killing
  // those still there near the end; false when one outlived the wait.
  virtual bool finishChildren(uint32_t timeoutMs) = 0;
};

}  // namespace orvanel
