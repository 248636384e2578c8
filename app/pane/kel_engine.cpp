#include "pane/kel_engine.hpp"

#include <QMetaObject>

#include "pane/pane_clipboard.hpp"
#include "pane/panel_session.hpp"

namespace orvanel {

ColorScheme KelEngine::colorScheme = ColorScheme::kel();

KelEngine& KelEngine::shared() {
  static KelEngine* instance = new KelEngine();  // never freed: callbacks may arrive until exit
  return *instance;
}

KelEngine::KelEngine() {
  kel_engine_callbacks_s callbacks{};
  callbacks.user_data = this;
  callbacks.wakeup = &KelEngine::wakeup;
  callbacks.action = &KelEngine::action;
  callbacks.clipboard_write = &KelEngine::clipboardWrite;
  callbacks.close_surface = &KelEngine::closeSurface;
  engine_ = kel_engine_new(&callbacks);
}

void KelEngine::registerSession(const std::shared_ptr<PanelSession>& session, int64_t id) {
  if (id == 0) {
    qWarning("orvanel: refusing to register session with surface id 0");
    return;
  }
  std::lock_guard guard(lock_);
  sessions_[id] = session;
}

void KelEngine::unregisterSession(int64_t id) {
  std::lock_guard guard(lock_);
  sessions_.erase(id);
}

std::shared_ptr<PanelSession> KelEngine::lookup(int64_t id) const {
  std::lock_guard guard(lock_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::weak_ptr<PanelSession> KelEngine::find(uint64_t id) const {
  std::lock_guard guard(lock_);
  auto it = sessions_.find(static_cast<int64_t>(id));
  return it == sessions_.end() ? std::weak_ptr<PanelSession>() : std::weak_ptr(it->second);
}

std::vector<std::shared_ptr<PanelSession>> KelEngine::sessionsCopy() const {
  std::lock_guard guard(lock_);
  std::vector<std::shared_ptr<PanelSession>> out;
  out.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) out.push_back(session);
  return out;
}

// Queued steps hold sessions weakly: a step still queued when the app quits must not be what
// frees a session, which would happen inside the event queue's teardown.
void KelEngine::post(std::function<void()> step) {
  QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void KelEngine::wakeup(void* user, uint64_t id) {
  if (!user) return;
  auto* self = static_cast<KelEngine*>(user);
  auto weak = self->find(id);
  if (weak.expired()) return;
  self->post([weak = std::move(weak)] {
    if (auto live = weak.lock()) live->outputArrived();
  });
}

void KelEngine::action(void* user, uint64_t id, const kel_action_s* action) {
  if (!user || !action) return;
  auto* self = static_cast<KelEngine*>(user);
  if (action->kind == KEL_ACTION_PROGRESS) {
    auto weak = self->find(id);
    if (weak.expired()) return;
    if (self->holdProgress(id, static_cast<int>(action->value1), static_cast<int>(action->value2))) return;
    self->post([self, weak = std::move(weak), id] {
      const auto report = self->takeProgress(id);
      auto live = weak.lock();
      if (report && live && self->onProgress) self->onProgress(live, report->first, report->second);
    });
  } else if (action->kind == KEL_ACTION_TITLE && action->text1) {
    auto weak = self->find(id);
    if (weak.expired()) return;
    if (self->holdTitle(id, QString::fromUtf8(action->text1))) return;
    self->post([self, weak = std::move(weak), id] {
      const auto title = self->takeTitle(id);
      auto live = weak.lock();
      if (title && live && self->onTitle) self->onTitle(live, *title);
    });
  }
}

void KelEngine::clipboardWrite(void* user, uint64_t, uint8_t clipboard, const char* text) {
  // Only the clipboard (0) and the selection (1) can be written.
  if (!text || clipboard > 1) return;
  auto& self = user ? *static_cast<KelEngine*>(user) : shared();
  if (self.holdClipboard(clipboard, QString::fromUtf8(text))) return;
  self.post([&self, clipboard] {
    if (const auto copy = self.takeClipboard(clipboard)) storeProgramClipboard(clipboard, *copy);
  });
}

bool KelEngine::holdTitle(uint64_t id, QString title) {
  std::lock_guard guard(pendingLock_);
  auto& slot = pending_[id].title;
  const bool queued = slot.has_value();
  slot = std::move(title);
  return queued;
}

bool KelEngine::holdProgress(uint64_t id, int state, int value) {
  std::lock_guard guard(pendingLock_);
  auto& slot = pending_[id].progress;
  const bool queued = slot.has_value();
  slot = std::pair(state, value);
  return queued;
}

bool KelEngine::holdClipboard(uint8_t clipboard, QString text) {
  std::lock_guard guard(pendingLock_);
  auto& slot = pendingClipboard_[clipboard];
  const bool queued = slot.has_value();
  slot = std::move(text);
  return queued;
}

std::optional<QString> KelEngine::takeTitle(uint64_t id) {
  std::lock_guard guard(pendingLock_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  auto title = std::exchange(it->second.title, std::nullopt);
  if (!it->second.progress) pending_.erase(it);
  return title;
}

std::optional<std::pair<int, int>> KelEngine::takeProgress(uint64_t id) {
  std::lock_guard guard(pendingLock_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  auto report = std::exchange(it->second.progress, std::nullopt);
  if (!it->second.title) pending_.erase(it);
  return report;
}

std::optional<QString> KelEngine::takeClipboard(uint8_t clipboard) {
  std::lock_guard guard(pendingLock_);
  return std::exchange(pendingClipboard_[clipboard], std::nullopt);
}

void KelEngine::closeSurface(void* user, uint64_t id) {
  if (!user) return;
  auto* self = static_cast<KelEngine*>(user);
  auto weak = self->find(id);
  if (weak.expired()) return;
  self->post([self, weak = std::move(weak)] {
    auto live = weak.lock();
    if (live && self->onCloseSurface) self->onCloseSurface(live);
  });
}

void KelEngine::applyToEngine(const ColorScheme& scheme) { kel_set_colors(scheme.engineColors().data()); }

}  // namespace orvanel
