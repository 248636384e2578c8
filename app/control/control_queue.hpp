// The control requests' main-thread queue: tasks run one at a time in the order they were
// posted, and a task that waits for the user (the approval dialog) holds the queue until it
// calls its `finished`. Nothing here runs a nested event loop, so a modal dialog elsewhere
// cannot make a request overtake another.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace orvanel {

class ControlQueue final : public QObject {
 public:
  using Finished = std::function<void()>;
  using Task = std::function<void(Finished finished)>;

  // Lives on the main thread; post() may be called from any thread.
  explicit ControlQueue(QObject* parent = nullptr);
  void post(Task task);
  // A task that finishes as soon as it returns.
  void post(std::function<void()> task);
  // Tasks waiting, not counting one in progress.
  size_t waiting() const;

 private:
  void drain();

  mutable std::mutex lock_;
  std::deque<Task> tasks_;
  bool drainScheduled_ = false;
  bool busy_ = false;  // main thread only
};

}  // namespace orvanel
