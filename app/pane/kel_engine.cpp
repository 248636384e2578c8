/*
 * Carries the C engine's callbacks over to this object's Qt thread. Each static callback takes the
 * engine object from `user` and posts a queued step, which looks the session up again before
 * telling it. Titles, progress and clipboard texts first collect in pending maps under `lock_`,
 * where a newer value replaces an older one; wakeups and closes are posted one by one. `sessions_`
 * holds strong references, so a registered session lives at least until it is unregistered or its
 * id is reused.
 */
#include "pane/kel_engine.hpp"

#include <QMetaObject>

#include <algorithm>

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
  // Refused with a warning only; the caller is not told by a return value.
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

// Callers can walk the copy without the lock while sessions come and go, and the copy keeps its
// sessions alive meanwhile.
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
  // Queued even when called on the same thread, so a callback returns to the engine before any
  // session code runs.
  QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void KelEngine::wakeup(void* user, uint64_t id) {
  if (!user) return;
  auto* self = static_cast<KelEngine*>(user);
  auto weak = self->find(id);
  // An unknown id posts nothing. The session may still go before the step runs, hence the second
  // check inside it.
  if (weak.expired()) return;
  self->post([weak = std::move(weak)] {
    if (auto live = weak.lock()) live->outputArrived();
  });
}

void KelEngine::action(void* user, uint64_t id, const kel_action_s* action) {
  if (!user || !action) return;
  auto* self = static_cast<KelEngine*>(user);
  if (action->kind == KEL_ACTION_PROGRESS) {
    bool first = false;
    {
      std::lock_guard guard(self->lock_);
      if (!self->sessions_.contains(static_cast<int64_t>(id))) return;
      // An empty map means no delivery is queued, so only the first report posts one. Three
      // reports of 10, 20 and 30 from one pane before delivery give one step and one call, with
      // 30. The test and the insertion must share one lock.
      first = self->pendingProgress_.empty();
      self->pendingProgress_[id] = {static_cast<int>(action->value1), static_cast<int>(action->value2),
                                    ++self->progressOrder_};
    }
    if (first) self->post([self] { self->deliverProgress(); });
  } else if (action->kind == KEL_ACTION_TITLE && action->text1) {
    bool first = false;
    {
      std::lock_guard guard(self->lock_);
      if (!self->sessions_.contains(static_cast<int64_t>(id))) return;
      first = self->pendingTitles_.empty();
      // The text is converted here, so delivery does not depend on the engine's pointer.
      self->pendingTitles_[id] = {QString::fromUtf8(action->text1), static_cast<int32_t>(action->value1)};
    }
    if (first) self->post([self] { self->deliverTitles(); });
  }
}

void KelEngine::deliverTitles() {
  std::unordered_map<uint64_t, PendingTitle> batch;
  {
    std::lock_guard guard(lock_);
    // Swapping also empties the map, so the next report posts a new step. The lock is released
    // before the loop because find() takes it again and handlers may call back in.
    batch.swap(pendingTitles_);
  }
  for (const auto& [id, title] : batch) {
    auto live = find(id).lock();
    if (!live) continue;
    // The session hears of the title even when no `onTitle` handler is set.
    live->titleReported(title.owner);
    if (onTitle) onTitle(live, title.text);
  }
}

void KelEngine::deliverProgress() {
  std::vector<std::pair<uint64_t, PendingProgress>> batch;
  {
    std::lock_guard guard(lock_);
    // The map is keyed by pane and not by time, so the reports are copied out for sorting. If pane
    // A reports, then B, then A again, A holds order 3 and is told after B.
    batch.assign(pendingProgress_.begin(), pendingProgress_.end());
    pendingProgress_.clear();
  }
  // The pane that reported last must still be the last one told, as the status item follows it.
  std::sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
  for (const auto& [id, report] : batch) {
    auto live = find(id).lock();
    if (live && onProgress) onProgress(live, report.state, report.value);
  }
}

void KelEngine::clipboardWrite(void* user, uint64_t, uint8_t clipboard, const char* text) {
  if (!text) return;
  // The surface id is ignored: texts are kept per clipboard kind, and the last write of a kind
  // before delivery wins, whichever pane made it.
  auto& self = user ? *static_cast<KelEngine*>(user) : shared();
  bool first = false;
  {
    std::lock_guard guard(self.lock_);
    first = self.pendingClipboard_.empty();
    self.pendingClipboard_[clipboard] = QString::fromUtf8(text);
  }
  if (first) self.post([&self] { self.deliverClipboard(); });
}

void KelEngine::deliverClipboard() {
  std::unordered_map<uint8_t, QString> batch;
  {
    std::lock_guard guard(lock_);
    batch.swap(pendingClipboard_);
  }
  for (const auto& [kind, text] : batch) storeProgramClipboard(kind, text);
}

void KelEngine::closeSurface(void* user, uint64_t id) {
  if (!user) return;
  auto* self = static_cast<KelEngine*>(user);
  auto weak = self->find(id);
  if (weak.expired()) return;
  self->post([self, weak = std::move(weak)] {
    // The strong reference keeps the session alive through the handler, even if that unregisters
    // it.
    auto live = weak.lock();
    if (live && self->onCloseSurface) self->onCloseSurface(live);
  });
}

void KelEngine::applyToEngine(const ColorScheme& scheme) { kel_set_colors(scheme.engineColors().data()); }

}  // namespace orvanel
