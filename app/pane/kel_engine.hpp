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
  // Always a later turn of the main loop, also when called on the main thread.
  void post(std::function<void()> step);
  // For the callbacks, which run on the panes' reader threads: a strong reference held there could
  // be the last one once the pane closes, and end the session (a QObject with timers) off the main
  // thread.
  std::weak_ptr<PanelSession> find(uint64_t id) const;
  // Keeps the value as the pane's newest in pending and queues a step that delivers it, unless
  // one is queued already.
  template <typename Value, typename Deliver>
  void postNewest(std::unordered_map<int64_t, Value>& pending, uint64_t id, Value value, Deliver deliver);

  kel_engine_t* engine_ = nullptr;
  mutable std::mutex lock_;
  std::unordered_map<int64_t, std::shared_ptr<PanelSession>> sessions_;
  // The newest title and progress report of each pane that the main thread has not taken yet,
  // under lock_: a program that sets them in a tight loop queues one step per pane instead of one
  // per sequence, which kept the main thread busy for minutes and the queue growing by gigabytes.
  struct Progress {
    int state = 0;
    int value = 0;
  };
  std::unordered_map<int64_t, QString> pendingTitles_;
  std::unordered_map<int64_t, Progress> pendingProgress_;
  // The newest text a program wrote to each clipboard, under lock_, for the same reason.
  std::unordered_map<uint8_t, QString> pendingClipboards_;
};

}  // namespace orvanel
