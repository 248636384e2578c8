/*
 * Connects the pane engine, the event hub, the model and the pane menu to the agent features by
 * installing callbacks that capture this object. Drawn frames go to the watcher scanner and the
 * detector, and a pane's shutdown makes both forget it. The model reports blocked panes through
 * the reactions interface, which passes them to the notifier, and a click on a notice comes back
 * through open(). The callbacks sit in shared objects, so the destructor has to take them out
 * again.
 */
#include "agents/agent_services.hpp"

#include <QApplication>
#include <QSet>
#include <QWidget>

#include "agents/agent_detector.hpp"
#include "agents/agent_event_hub.hpp"
#include "agents/agent_notifier.hpp"
#include "agents/checkpoint_fork.hpp"
#include "agents/desktop_notifications.hpp"
#include "agents/status_center.hpp"
#include "agents/watcher_scanner.hpp"
#include "model/app_model.hpp"
#include "model/sidebar.hpp"
#include "pane/kel_engine.hpp"
#include "pane/pane_context_menu.hpp"
#include "pane/panel_session.hpp"
#include "platform/main_window_lookup.hpp"

namespace orvanel {

AgentServices::AgentServices(AppModel& model, QSettings& defaults) : model_(model), defaults_(defaults) {
  notifications_ = std::make_unique<DesktopNotifications>();
  // The notifier keeps a reference to the sink, so the sink is made first and, being declared
  // first, destroyed last. Both conditions are evaluated at the time of a block, so a changed
  // setting applies without a restart.
  notifier_ = std::make_unique<AgentNotifier>(
      *notifications_, Clock::system(),
      [this] { return agentNotificationsOn(defaults_); },
      [this] { return isAppActive(); });
  detector_ = std::make_unique<AgentDetector>(model_, AgentEventHub::shared());
  detector_->forgotten = [this](const QUuid& panelID) { notifier_->forget(panelID); };
  AgentEventHub::shared().recorded = [this](const QUuid& panelID) { detector_->reread(panelID); };
  watchers_ = std::make_unique<WatcherScanner>(model_);
  status_ = std::make_unique<StatusCenter>(model_);
  notifications_->clicked = [this](const BlockedNotice& notice) { open(notice); };
  // Registered only after the members that the overrides use have been made.
  model_.setAgentReactions(this);

  KelEngine& engine = KelEngine::shared();
  engine.onFrame = [this](PanelSession& session) {
    // Scrolled back, a pane shows its history: the rows that come into view are no new output, and
    // the rows held for the pane stay those of the live screen it returns to.
    if (!session.showsHistory()) {
      watchers_->scan(session.panelID, session.terminal->id(), [&session] { return session.visibleReadableRows(); });
    }
    // Detection runs for scrolled-back panes too, unlike the watchers. The detector takes shared
    // ownership, so a session that can no longer be locked is skipped.
    if (auto pane = session.weak_from_this().lock()) detector_->scan(pane);
  };
  // A new watcher compares against the screen as it stands when it is added: were the first
  // frame after it the baseline, output arriving in that frame would never count.
  connect(&model_, &AppModel::watchersChanged, this, [this] {
    QSet<QUuid> watched;
    for (const Watcher& w : model_.watchers()) watched.insert(w.terminalID);
    // Without watchers there is no need to go through the sessions.
    if (watched.isEmpty()) return;
    for (const auto& session : KelEngine::shared().sessionsCopy()) {
      // A pane the scanner already remembers keeps its baseline; scanning it here could take in
      // output before its own frame does. A scrolled-back pane is left out because its rows are
      // not the live screen.
      if (!session->terminal || !watched.contains(session->terminal->id()) || watchers_->remembers(session->panelID) ||
          session->showsHistory()) {
        continue;
      }
      watchers_->scan(session->panelID, session->terminal->id(), [&session] { return session->visibleReadableRows(); });
    }
  });
  engine.onPaneShutdown = [this](const QUuid& panelID) {
    watchers_->forget(panelID);
    detector_->forget(panelID);
  };

  // The pane menu's fork entries.
  PaneMenuHooks& menu = PaneMenuHooks::shared();
  // The result has three states: yes, no, or no value while git has yet to answer for a directory
  // not seen before. The callback then delivers the answer, and it also runs after a remembered
  // one, since git is asked again each time.
  menu.canForkPane = [this](const QUuid& id, std::function<void(bool)> answered) {
    return AgentForks::canForkPane(model_, id, std::move(answered));
  };
  menu.forkCarriesConversation = [this](const QUuid& id) { return AgentForks::forkCarriesConversation(model_, id); };
  menu.canForkFromCheckpoint = [this](const QUuid& id) { return AgentForks::canForkFromCheckpoint(model_, id); };
  menu.forkPane = [this](const QUuid& id, const std::shared_ptr<Folder>& folder) {
    AgentForks::forkPane(model_, id, folder.get());
  };
  // Only records a request in the model, under a fresh id; no worktree is made at this point. A
  // missing folder is passed on as no folder id.
  menu.forkFromCheckpoint = [this](const QUuid& id, const std::shared_ptr<Folder>& folder) {
    model_.setCheckpointFork(
        CheckpointForkRequest{QUuid::createUuid(), id, folder ? std::optional(folder->id()) : std::nullopt});
  };
}

// The hooks are emptied before the members go, since a frame or menu call arriving later would
// reach a destroyed object.
AgentServices::~AgentServices() {
  PaneMenuHooks& menu = PaneMenuHooks::shared();
  menu.canForkPane = nullptr;
  menu.forkCarriesConversation = menu.canForkFromCheckpoint = nullptr;
  menu.forkPane = menu.forkFromCheckpoint = nullptr;
  KelEngine& engine = KelEngine::shared();
  engine.onFrame = nullptr;
  engine.onPaneShutdown = nullptr;
  AgentEventHub::shared().recorded = nullptr;
  model_.setAgentReactions(nullptr);
}

bool AgentServices::isAppActive() const { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

void AgentServices::requestAttention() {
  if (QWidget* window = findMainWindow()) QApplication::alert(window, 1000);
}

void AgentServices::postBlocked(const QString& agentID, const QString& terminalName, const QUuid& panelID,
                                const std::optional<QUuid>& terminalID) {
  notifier_->postBlocked(agentID, terminalName, panelID, terminalID);
}

void AgentServices::clearBlocked(const QUuid& panelID) { notifier_->clearBlocked(panelID); }

void AgentServices::refreshStatus() { status_->update(); }

void AgentServices::revealMainWindow() { model_.revealMainWindow(); }

// A notice without a terminal id counts as one from the quick terminal, which is shown only if the
// model has floating panes. Otherwise the pane is looked up again among the terminal's current
// panes, as it may have closed since the notice was posted; the terminal is then still selected,
// with its focus unchanged.
void AgentServices::open(const BlockedNotice& notice) {
  if (notice.quick || !notice.terminalID) {
    if (model_.floatingPanes()) model_.floatingPanes()->showQuickTerminal();
    return;
  }
  revealMainWindow();
  model_.setSelectedTerminalID(*notice.terminalID);
  for (const auto& terminal : model_.flattenedTerminals()) {
    if (terminal->id() != *notice.terminalID) continue;
    const auto ids = terminal->panelIDs();
    if (std::find(ids.begin(), ids.end(), notice.panelID) != ids.end()) terminal->setFocusedPanelID(notice.panelID);
    break;
  }
}

}  // namespace orvanel
