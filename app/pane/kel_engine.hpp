// The app's one bridge to the core engine: owns the engine handle, receives the core's callbacks
// on reader threads and hops to the main thread with the pane session they concern.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "appearance/color_scheme.hpp"
#include "capi/kel.h"

namespace orvanel {

class PanelSession;

class KelEngine final : public QObject {
  Q_OBJECT
 public:
  // Made on first use, on the main thread; lives for the whole run.
  static KelEngine& shared();

  kel_engine_t* engine() const { return engine_; }

  // Id 0 is refused with a log line; another id replaces an earlier entry.
  void registerSession(const std::shared_ptr<PanelSession>& session, int64_t id);
  void unregisterSession(int64_t id);
  std::shared_ptr<PanelSession> lookup(int64_t id) const;
  std::vector<std::shared_ptr<PanelSession>> sessionsCopy() const;

  // Installed by the workspace model; called on the main thread only.
  std::function<void(const std::shared_ptr<PanelSession>&, const QString&)> onTitle;
  std::function<void(const std::shared_ptr<PanelSession>&)> onCloseSurface;
  std::function<void(const std::shared_ptr<PanelSession>&, int, int)> onProgress;
  // Installed by the agents layer: after each drawn frame (watchers, then agent detection), and
  // when a pane shuts down.
  std::function<void(PanelSession&)> onFrame;
  std::function<void(const QUuid&)> onPaneShutdown;

  // Process-wide defaults a pane starts with; main thread only.
  static inline float fontSize = 13.0f;
  static inline QString fontFamily = QStringLiteral("Menlo");
  static inline QString fontFamilyBold;
  static inline QString fontFamilyItalic;
  static inline QString fontFamilyBoldItalic;
  static inline QString fontFeatures;
  static ColorScheme colorScheme;
  static inline bool copyOnSelect = false;

  // Hands the scheme's ANSI colours, foreground, background and cursor to the core.
  static void applyToEngine(const ColorScheme& scheme);

 private:
  KelEngine();
  static void wakeup(void* user, uint64_t id);
  static void action(void* user, uint64_t id, const kel_action_s* action);
  static void clipboardWrite(void* user, uint64_t id, uint8_t clipboard, const char* text);
  static void closeSurface(void* user, uint64_t id);
  // Main thread: hands on the latest progress report of each pane that reported since the last
  // time, in the order of those reports.
  void deliverProgress();
  // Main thread: stores the latest program clipboard write of each kind since the last time.
  void deliverClipboard();
  // Main thread: hands on the latest title of each pane that set one since the last time.
  void deliverTitles();
  // Always a later turn of the main loop, also when called on the main thread.
  void post(std::function<void()> step);
  // For the callbacks, which run on the panes' reader threads: a strong reference held there could
  // be the last one once the pane closes, and end the session (a QObject with timers) off the main
  // thread.
  std::weak_ptr<PanelSession> find(uint64_t id) const;

  kel_engine_t* engine_ = nullptr;
  mutable std::mutex lock_;
  std::unordered_map<int64_t, std::shared_ptr<PanelSession>> sessions_;
  // A program can report progress far faster than the main thread can show it: only the latest
  // report of each pane waits, and one queued delivery serves them all.
  struct PendingProgress {
    int state = 0;
    int value = 0;
    uint64_t order = 0;
  };
  std::unordered_map<uint64_t, PendingProgress> pendingProgress_;  // guarded by lock_
  uint64_t progressOrder_ = 0;                                     // guarded by lock_
  // The same for a program's clipboard writes (OSC 52): each takes the clipboard, which is slow,
  // and only the last one of a kind stays on it anyway.
  std::unordered_map<uint8_t, QString> pendingClipboard_;  // guarded by lock_
  // And for titles, which a program may set in a loop as well; each with the process group that
  // set it.
  struct PendingTitle {
    QString text;
    int32_t owner = 0;
  };
  std::unordered_map<uint64_t, PendingTitle> pendingTitles_;  // guarded by lock_
};

}  // namespace orvanel
