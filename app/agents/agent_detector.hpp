// Decides for one pane at a time whether a known coding agent runs in it and in which state:
// from the foreground process name, the title and the bottom rows, then a hook's report, then
// how recently the pane printed. Driven by the pane's frame tick and a settle timer; main thread.
#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>

#include "agents/agent_manifest.hpp"
#include "model/live_pane.hpp"
#include "platform/clock.hpp"

namespace orvanel {

class AgentEventHub;
class AppModel;

class AgentDetector {
 public:
  static constexpr qint64 kActivityWindowMs = 2000;
  static constexpr qint64 kThrottleMs = 400;
  static constexpr int kBottomDepth = 8;
  // A little longer than the activity window, so the last scan sees the output as old.
  static constexpr int kSettleMs = 2200;

  using Manifests = std::function<const AgentManifestList&()>;

  AgentDetector(AppModel& model, AgentEventHub& hub, Clock& clock = Clock::system(),
                Manifests manifests = &AgentManifests::active);

  // Classifies the pane and reports it to the model, at most once per kThrottleMs per pane; a
  // scan asked for sooner happens once the interval is over.
  void scan(const std::shared_ptr<LivePane>& pane);
  // Drops what is kept for a closed pane, its hook report and its agent state; `forgotten` then
  // runs (the notifier withdraws the pane's notification there).
  void forget(const QUuid& panelID);
  std::function<void(const QUuid&)> forgotten;
  // A hook reported a state: the screen, which wins over it, is read again soon after, not only
  // when the pane next prints.
  void reread(const QUuid& panelID);

  bool settlePending(const QUuid& panelID) const { return settleTimers_.contains(panelID); }
  bool deferredScanPending(const QUuid& panelID) const { return deferredScans_.contains(panelID); }

  // The last kBottomDepth rows without the blank ones, joined by line feeds, lower-cased. The rows
  // count from the last one with text: below it the program has drawn nothing yet.
  static QString bottomText(const QStringList& rows);
  // The first manifest that recognises one of the names the foreground program goes by, else
  // the first whose title pattern matches.
  static const AgentManifest* identify(const AgentManifestList& manifests, const QStringList& programNames,
                                       const QString& title);
  static const AgentManifest* identify(const AgentManifestList& manifests, const QString& processName,
                                       const QString& title) {
    return identify(manifests, QStringList{processName}, title);
  }
  // The state the first matching rule gives; none when no rule matches or its state is unknown.
  static std::optional<AgentState> screenState(const AgentManifest& manifest, const QString& title,
                                               const QString& bottom);

 private:
  void scheduleSettle(const std::weak_ptr<LivePane>& pane, const QUuid& panelID);
  void scheduleDeferred(const std::weak_ptr<LivePane>& pane, const QUuid& panelID, int ms);

  QPointer<AppModel> model_;
  AgentEventHub& hub_;
  Clock& clock_;
  Manifests manifests_;
  QHash<QUuid, QDateTime> lastScan_;
  QHash<QUuid, std::shared_ptr<Clock::Timer>> settleTimers_;
  QHash<QUuid, std::shared_ptr<Clock::Timer>> deferredScans_;
};

}  // namespace orvanel
