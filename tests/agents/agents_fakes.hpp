// Fakes for the agent features: a clock the test moves, panes with a screen of their own,
// recorders of what the model and the notifier set off, and a quick terminal.
#pragma once

#include <QHash>
#include <QStringList>

#include <map>
#include <memory>

#include "agents/agent_notifier.hpp"
#include "model/agent_info.hpp"
#include "model/floating_panes.hpp"
#include "model/live_pane.hpp"
#include "model/terminal_item.hpp"
#include "platform/clock.hpp"

namespace orvanel::testing {

class ManualClock final : public Clock {
 public:
  QDateTime now() const override { return start_.addMSecs(elapsed_); }
  std::unique_ptr<Timer> after(int ms, std::function<void()> fire) override {
    auto entry = std::make_shared<Entry>(Entry{elapsed_ + ms, std::move(fire)});
    pending_.emplace(serial_++, entry);
    return std::make_unique<Handle>(entry, handles_);
  }
  // Moves the time on, firing every timer that comes due in order.
  void advance(qint64 ms) {
    // The end is fixed before any callback runs, so a timer armed inside a callback still fires in
    // this call if it falls due by then. A negative ms sets the clock back, as a changed wall
    // clock would.
    const qint64 end = elapsed_ + ms;
    // The map is searched afresh for each firing, because a callback may arm or cancel other
    // timers.
    for (;;) {
      auto next = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end();) {
        // Cancelled entries are dropped here, since a handle's destructor sets the flag but cannot
        // reach the map.
        if (it->second->cancelled) {
          it = pending_.erase(it);
          continue;
        }
        // The strict comparison lets the first armed of two equally due timers win, as the map
        // runs in serial order.
        if (it->second->due <= end && (next == pending_.end() || it->second->due < next->second->due)) next = it;
        ++it;
      }
      if (next == pending_.end()) break;
      // This copy keeps the entry alive while its callback runs, as the map has let it go by then.
      auto entry = next->second;
      pending_.erase(next);
      // The callback sees its own due time as now: a 400 ms timer that re-arms itself fires at 400
      // and 800 within advance(1000).
      elapsed_ = entry->due;
      entry->fire();
    }
    elapsed_ = end;
  }
  int pendingCount() const {
    int n = 0;
    // Cancelled entries can stay in the map until the next advance(), so they are left out of the
    // count.
    for (const auto& [serial, e] : pending_) n += e->cancelled ? 0 : 1;
    return n;
  }
  // Timers not yet destroyed, fired or not: what their owners still hold.
  int liveHandles() const { return *handles_; }

 private:
  struct Entry {
    qint64 due;
    std::function<void()> fire;
    bool cancelled = false;
  };
  struct Handle final : Timer {
    Handle(std::shared_ptr<Entry> e, std::shared_ptr<int> live) : entry(std::move(e)), live(std::move(live)) {
      ++*this->live;
    }
    ~Handle() override {
      entry->cancelled = true;
      --*live;
    }
    std::shared_ptr<Entry> entry;
    std::shared_ptr<int> live;
  };
  QDateTime start_ = QDateTime(QDate(2025, 1, 1), QTime(12, 0));
  qint64 elapsed_ = 0;
  int serial_ = 0;
  std::map<int, std::shared_ptr<Entry>> pending_;
  // Shared with the handles, so one that outlives the clock can still count itself down.
  std::shared_ptr<int> handles_ = std::make_shared<int>(0);
};

class ScreenPane final : public LivePane {
 public:
  explicit ScreenPane(QUuid id = QUuid::createUuid()) : id(id) {}
  QUuid paneIdentifier() const override { return id; }
  PaneCapture capture() const override { return {cwd, text}; }
  std::optional<QString> workingDirectory() const override { return cwd; }
  std::optional<TitleState> pollTitleState(bool, bool) override { return std::nullopt; }
  QString title() override { return paneTitle; }
  QString foregroundProcessName() override { return process; }
  QStringList visibleTextRows() override { return rows; }
  QDateTime lastOutputAt() const override { return output; }
  bool copySelection() override { return false; }
  void shutdown() override {}
  bool hangupChild() override { return true; }
  void rescaleToWindow() override {}

  QUuid id;
  std::optional<QString> cwd;
  std::optional<QByteArray> text;
  QString paneTitle, process;
  QStringList rows;
  QDateTime output;
};

class ScreenSessions final : public PaneSessions {
 public:
  std::shared_ptr<ScreenPane> add(QUuid id = QUuid::createUuid()) {
    auto pane = std::make_shared<ScreenPane>(id);
    order_.push_back(pane);
    return pane;
  }
  std::shared_ptr<LivePane> existing(const QUuid& id) const override {
    for (const auto& p : order_) {
      if (p->id == id) return p;
    }
    return nullptr;
  }
  std::shared_ptr<LivePane> take(const QUuid& id) override {
    // Looked up before the erase, so the caller receives the pane; an unknown id gives null and
    // removes nothing.
    auto found = existing(id);
    std::erase_if(order_, [&](const auto& p) { return p->id == id; });
    return found;
  }
  std::vector<std::shared_ptr<LivePane>> all() const override { return {order_.begin(), order_.end()}; }
  bool finishChildren(uint32_t) override { return true; }

 private:
  std::vector<std::shared_ptr<ScreenPane>> order_;
};

// Every reaction as one line, in order.
class RecordingReactions final : public AgentReactions {
 public:
  bool isAppActive() const override { return active; }
  void haptic() override { log << QStringLiteral("haptic"); }
  void requestAttention() override { log << QStringLiteral("attention"); }
  void postBlocked(const QString& agentID, const QString& name, const QUuid& panelID,
                   const std::optional<QUuid>& terminalID) override {
    log << QStringLiteral("post %1 %2").arg(agentID, name);
    posted.push_back({panelID, terminalID});
  }
  void clearBlocked(const QUuid&) override { log << QStringLiteral("clear"); }
  void refreshStatus() override { log << QStringLiteral("status"); }
  void revealMainWindow() override { log << QStringLiteral("reveal"); }

  bool active = false;
  QStringList log;
  std::vector<std::pair<QUuid, std::optional<QUuid>>> posted;
};

class RecordingSink final : public NotificationSink {
 public:
  void requestAuthorization(std::function<void(bool)> answer) override {
    ++authorizations;
    pendingAnswer = std::move(answer);
  }
  void add(const BlockedNotice& n) override { added.push_back(n); }
  void remove(const QUuid& panelID) override { removed.push_back(panelID); }
  // The stored callback is emptied before it is called, so it may ask again and leave a new one. A
  // request must be pending: calling an empty std::function throws.
  void answer(bool granted) { std::exchange(pendingAnswer, {})(granted); }

  int authorizations = 0;
  std::function<void(bool)> pendingAnswer;
  std::vector<BlockedNotice> added;
  std::vector<QUuid> removed;
};

// The quick terminal: one terminal of its own, outside the sidebar tree.
class QuickOnly final : public FloatingPanes {
 public:
  void toggleQuickTerminal() override {}
  void showQuickTerminal() override { ++shows; }
  bool quickTerminalIsKey() const override { return false; }
  std::shared_ptr<TerminalItem> quickTerminal() const override { return quick; }
  bool handleClosedSession(const TerminalItem&, const QUuid&) override { return false; }
  void popOut(const QUuid&) override {}
  void bringBack(const QUuid&) override {}
  std::shared_ptr<TerminalItem> quick = std::make_shared<TerminalItem>(QStringLiteral("Quick Terminal"));
  int shows = 0;
};

}  // namespace orvanel::testing
