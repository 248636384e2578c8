/*
 * Runs posted callbacks on the queue object's thread. Both post() forms append under lock_ and
 * queue one drain() through Qt's event loop, with drainScheduled_ marking it as outstanding.
 * drain() starts tasks until one returns unfinished, and that task's completion callback schedules
 * the next pass.
 */
#include "control/control_queue.hpp"

#include <QMetaObject>

#include <memory>

namespace orvanel {

ControlQueue::ControlQueue(QObject* parent) : QObject(parent) {}

void ControlQueue::post(Task task) {
  std::lock_guard guard(lock_);
  tasks_.push_back(std::move(task));
  if (drainScheduled_) return;
  drainScheduled_ = true;
  QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

void ControlQueue::post(std::function<void()> task) {
  post(Task([task = std::move(task)](Finished finished) {
    task();
    finished();
  }));
}

size_t ControlQueue::waiting() const {
  std::lock_guard guard(lock_);
  return tasks_.size();
}

void ControlQueue::drain() {
  {
    std::lock_guard guard(lock_);
    // Cleared before tasks_ is examined, so a post() arriving after the loop finds it empty
    // schedules another drain.
    drainScheduled_ = false;
  }
  while (!busy_) {
    Task task;
    {
      std::lock_guard guard(lock_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    busy_ = true;
    // A task that finishes later wakes the queue with a fresh drain; one that finishes inside
    // run() lets this loop go on.
    auto inside = std::make_shared<bool>(true);
    auto done = std::make_shared<bool>(false);
    task([this, inside, done] {
      // A repeated call must not clear busy_ while a later task is running.
      if (*done) return;
      *done = true;
      busy_ = false;
      if (*inside) return;
      std::lock_guard guard(lock_);
      if (drainScheduled_ || tasks_.empty()) return;
      drainScheduled_ = true;
      QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
    });
    *inside = false;
  }
}

}  // namespace orvanel
