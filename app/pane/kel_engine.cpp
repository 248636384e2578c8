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
  pendingTitles_.erase(id);
  pendingProgress_.erase(id);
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

template <typename Value, typename Deliver>
void KelEngine::postNewest(std::unordered_map<int64_t, Value>& pending, uint64_t id, Value value, Deliver deliver) {
  const auto key = static_cast<int64_t>(id);
  std::weak_ptr<PanelSession> weak;
  {
    std::lock_guard guard(lock_);
    const auto session = sessions_.find(key);
    if (session == sessions_.end()) return;
    // A step already queued for this pane hands over the newest value when it runs.
    if (!pending.insert_or_assign(key, std::move(value)).second) return;
    weak = session->second;
  }
  post([this, &pending, weak = std::move(weak), key, deliver = std::move(deliver)] {
    Value newest;
    {
      std::lock_guard guard(lock_);
      auto node = pending.extract(key);
      if (node.empty()) return;
      newest = std::move(node.mapped());
    }
    if (auto live = weak.lock()) deliver(live, newest);
  });
}

void KelEngine::action(void* user, uint64_t id, const kel_action_s* action) {
  if (!user || !action) return;
  auto* self = static_cast<KelEngine*>(user);
  if (action->kind == KEL_ACTION_PROGRESS) {
    const Progress progress{static_cast<int>(action->value1), static_cast<int>(action->value2)};
    self->postNewest(self->pendingProgress_, id, progress,
                     [self](const std::shared_ptr<PanelSession>& live, const Progress& p) {
                       if (self->onProgress) self->onProgress(live, p.state, p.value);
                     });
  } else if (action->kind == KEL_ACTION_TITLE && action->text1) {
    self->postNewest(self->pendingTitles_, id, QString::fromUtf8(action->text1),
                     [self](const std::shared_ptr<PanelSession>& live, const QString& title) {
                       if (self->onTitle) self->onTitle(live, title);
                     });
  }
}

void KelEngine::clipboardWrite(void* user, uint64_t, uint8_t clipboard, const char* text) {
  if (!text) return;
  auto& self = user ? *static_cast<KelEngine*>(user) : shared();
  {
    std::lock_guard guard(self.lock_);
    // Each write replaces the last: a step already queued for this clipboard stores the newest.
    if (!self.pendingClipboards_.insert_or_assign(clipboard, QString::fromUtf8(text)).second) return;
  }
  self.post([&self, clipboard] {
    QString newest;
    {
      std::lock_guard guard(self.lock_);
      auto node = self.pendingClipboards_.extract(clipboard);
      if (node.empty()) return;
      newest = std::move(node.mapped());
    }
    storeProgramClipboard(clipboard, newest);
  });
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
