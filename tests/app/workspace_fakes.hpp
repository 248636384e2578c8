// Live panes without a core: each gives a fixed directory and text, and logs what the model asks
// of it, so tests see the order of captures and hang-ups.
#pragma once

#include <QFile>
#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

#include "model/live_pane.hpp"

namespace orvanel::testing {

class FakePane final : public LivePane {
 public:
  FakePane(QUuid id, PaneCapture state) : id_(id), state_(std::move(state)) {}
  QUuid paneIdentifier() const override { return id_; }
  PaneCapture capture() const override {
    record(QStringLiteral("capture"));
    return state_;
  }
  bool copySelection() override { return false; }
  void shutdown() override { record(QStringLiteral("shutdown")); }
  bool hangupChild() override {
    record(onHangup ? onHangup() : QStringLiteral("hangup"));
    return true;
  }
  void rescaleToWindow() override { record(QStringLiteral("rescale")); }

  std::function<QString()> onHangup;
  std::shared_ptr<QStringList> log = std::make_shared<QStringList>();

 private:
  void record(const QString& what) const {
    std::lock_guard guard(lock_);
    log->push_back(what);
  }
  QUuid id_;
  PaneCapture state_;
  mutable std::mutex lock_;
};

class FakeSessions final : public PaneSessions {
 public:
  std::shared_ptr<FakePane> add(const QUuid& id, PaneCapture state) {
    auto pane = std::make_shared<FakePane>(id, std::move(state));
    panes_.insert(id, pane);
    return pane;
  }
  std::shared_ptr<LivePane> existing(const QUuid& id) const override { return panes_.value(id); }
  std::shared_ptr<LivePane> take(const QUuid& id) override { return panes_.take(id); }
  std::vector<std::shared_ptr<LivePane>> all() const override { return {panes_.begin(), panes_.end()}; }
  bool finishChildren(uint32_t) override { return true; }  // fakes have no children

 private:
  QHash<QUuid, std::shared_ptr<FakePane>> panes_;
};

}  // namespace orvanel::testing
