#include "agents/agent_detector.hpp"

#include <algorithm>

#include "agents/agent_event_hub.hpp"
#include "model/app_model.hpp"

namespace orvanel {

AgentDetector::AgentDetector(AppModel& model, AgentEventHub& hub, Clock& clock, Manifests manifests)
    : model_(&model), hub_(hub), clock_(clock), manifests_(std::move(manifests)) {}

QString AgentDetector::bottomText(const QStringList& rows) {
  // An agent that draws where its output ends, as the line-based ones do, has its prompt at the
  // top of a screen that has not filled yet, the rows below it blank.
  qsizetype end = rows.size();
  while (end > 0 && rows[end - 1].isEmpty()) --end;
  QStringList kept;
  for (qsizetype i = std::max<qsizetype>(0, end - kBottomDepth); i < end; ++i) {
    if (!rows[i].isEmpty()) kept << rows[i];
  }
  return kept.join(QLatin1Char('\n')).toLower();
}

const AgentManifest* AgentDetector::identify(const AgentManifestList& manifests, const QStringList& programNames,
                                             const QString& title) {
  for (const AgentManifest& m : manifests) {
    for (const QString& name : programNames) {
      if (!name.isEmpty() && m.processNames.contains(name.toLower())) return &m;
    }
  }
  if (title.isEmpty()) return nullptr;
  for (const AgentManifest& m : manifests) {
    for (const QRegularExpression& pattern : m.titleExpressions) {
      if (pattern.isValid() && pattern.match(title).hasMatch()) return &m;
    }
  }
  return nullptr;
}

std::optional<AgentState> AgentDetector::screenState(const AgentManifest& manifest, const QString& title,
                                                     const QString& bottom) {
  const QString loweredTitle = title.toLower();
  for (const AgentRule& rule : manifest.rules) {
    const bool onTitle = rule.region == QLatin1String("title");
    if (rule.matches(onTitle ? loweredTitle : bottom, onTitle ? title : bottom)) return rule.result();
  }
  return std::nullopt;
}

void AgentDetector::scan(const std::shared_ptr<LivePane>& pane) {
  // What a pane scrolled back shows is what its agent said before: the state stays what the live
  // screen last said, and is read again once the pane is back on it.
  if (pane->showsHistory()) return;
  const QUuid id = pane->paneIdentifier();
  const QDateTime now = clock_.now();
  if (const auto last = lastScan_.constFind(id); last != lastScan_.cend() && last->msecsTo(now) < kThrottleMs) {
    // A pane that drew now and then falls quiet gets no further ticks: the skipped scan waits
    // for the end of the interval instead of being lost.
    if (!deferredScans_.contains(id)) scheduleDeferred(pane, id, int(kThrottleMs - last->msecsTo(now)));
    return;
  }
  deferredScans_.remove(id);
  lastScan_.insert(id, now);
  if (!model_) return;

  const QString title = pane->title();
  const AgentManifest* manifest = identify(manifests_(), pane->foregroundProgramNames(), title);
  if (!manifest) {
    model_->setAgentInfo(std::nullopt, id);
    settleTimers_.remove(id);
    return;
  }
  std::optional<AgentState> state = screenState(*manifest, title, bottomText(pane->visibleTextRows()));
  if (!state) state = hub_.reportedState(id, manifest->id, now);
  if (!state) {
    const QDateTime output = pane->lastOutputAt();
    state = output.isValid() && output.msecsTo(now) < kActivityWindowMs ? AgentState::working : AgentState::idle;
  }
  // The model's reactions may close panes; the pane and its identifier are held here.
  const std::weak_ptr<LivePane> weak = pane;
  model_->setAgentInfo(AgentInfo{manifest->id, *state}, id);
  if (*state == AgentState::working) {
    scheduleSettle(weak, id);
  } else {
    settleTimers_.remove(id);
  }
}

void AgentDetector::scheduleSettle(const std::weak_ptr<LivePane>& pane, const QUuid& panelID) {
  settleTimers_.remove(panelID);
  settleTimers_.insert(panelID, clock_.after(kSettleMs, [this, pane, panelID] {
                         // Keeps the timer alive while it runs: the scan may replace it.
                         const auto self = settleTimers_.take(panelID);
                         auto live = pane.lock();
                         if (!live) return;
                         lastScan_.remove(panelID);
                         scan(live);
                       }));
}

void AgentDetector::scheduleDeferred(const std::weak_ptr<LivePane>& pane, const QUuid& panelID, int ms) {
  // At most one interval away, also when the wall clock was set back since the last scan.
  deferredScans_.insert(panelID, clock_.after(std::clamp(ms, 1, int(kThrottleMs)), [this, pane, panelID] {
                          const auto self = deferredScans_.take(panelID);
                          auto live = pane.lock();
                          if (!live) return;
                          lastScan_.remove(panelID);
                          scan(live);
                        }));
}

void AgentDetector::reread(const QUuid& panelID) {
  // A scan already due serves; else one interval on, so that what the hook announced (a question,
  // a prompt) has been drawn: read before, the screen left from just before would undo the report.
  if (!model_ || deferredScans_.contains(panelID)) return;
  if (auto pane = model_->surfaces().existing(panelID)) scheduleDeferred(pane, panelID, int(kThrottleMs));
}

void AgentDetector::forget(const QUuid& panelID) {
  lastScan_.remove(panelID);
  deferredScans_.remove(panelID);
  settleTimers_.remove(panelID);
  hub_.forget(panelID);
  if (model_) model_->setAgentInfo(std::nullopt, panelID);
  if (forgotten) forgotten(panelID);
}

}  // namespace orvanel
