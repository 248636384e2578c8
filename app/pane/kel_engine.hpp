// The app's one bridge to the core engine: owns the engine handle, receives the core's callbacks
// on reader threads and hops to the main thread with the pane session they concern.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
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
  // Always a later turn of the main loop, also when called on the main thread.
  void post(std::function<void()> step);
  // For the callbacks, which run on the panes' reader threads: a strong reference held there could
  // be the last one once the pane closes, and end the session (a QObject with timers) off the main
  // thread.
  std::weak_ptr<PanelSession> find(uint64_t id) const;

  // A program can send titles, progress reports and clipboard writes far faster than the main
  // thread takes them, and one queued step per report piles up without bound while the window
  // stalls. Only the latest of each matters, so a report waits here and a step is queued only
  // when none of its kind is waiting already.
  struct Pending {
    std::optional<QString> title;
    std::optional<std::pair<int, int>> progress;  // state, value
  };
  // True when a step for that report is queued already.
  bool holdTitle(uint64_t id, QString title);
  bool holdProgress(uint64_t id, int state, int value);
  bool holdClipboard(uint8_t clipboard, QString text);
  std::optional<QString> takeTitle(uint64_t id);
  std::optional<std::pair<int, int>> takeProgress(uint64_t id);
  std::optional<QString> takeClipboard(uint8_t clipboard);

  kel_engine_t* engine_ = nullptr;
  mutable std::mutex lock_;
  std::unordered_map<int64_t, std::shared_ptr<PanelSession>> sessions_;
  std::mutex pendingLock_;
  std::unordered_map<uint64_t, Pending> pending_;
  std::array<std::optional<QString>, 2> pendingClipboard_;  // clipboard, selection
};

}  // namespace orvanel
