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
    const int state = static_cast<int>(action->value1);
    const int value = static_cast<int>(action->value2);
    self->post([self, weak = std::move(weak), state, value] {
      auto live = weak.lock();
      if (live && self->onProgress) self->onProgress(live, state, value);
    });
  } else if (action->kind == KEL_ACTION_TITLE && action->text1) {
    QString title = QString::fromUtf8(action->text1);
    const auto key = static_cast<int64_t>(id);
    std::weak_ptr<PanelSession> weak;
    {
      std::lock_guard guard(self->lock_);
      const auto session = self->sessions_.find(key);
      if (session == self->sessions_.end()) return;
      // A step already queued for this pane hands over the newest title when it runs.
      if (!self->pendingTitles_.insert_or_assign(key, std::move(title)).second) return;
      weak = session->second;
    }
    self->post([self, weak = std::move(weak), key] {
      QString latest;
      {
        std::lock_guard guard(self->lock_);
        auto pending = self->pendingTitles_.extract(key);
        if (pending.empty()) return;
        latest = std::move(pending.mapped());
      }
      auto live = weak.lock();
      if (live && self->onTitle) self->onTitle(live, latest);
    });
  }
}

void KelEngine::clipboardWrite(void* user, uint64_t, uint8_t clipboard, const char* text) {
  if (!text) return;
  auto& self = user ? *static_cast<KelEngine*>(user) : shared();
  const QString copy = QString::fromUtf8(text);
  self.post([clipboard, copy] { storeProgramClipboard(clipboard, copy); });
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
