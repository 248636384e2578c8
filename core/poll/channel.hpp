// Unbounded multi-producer single-consumer channel whose receiver is a user-space poll source:
// it is readable while messages are pending. Senders live on any thread.
#pragma once

#include "poll/poll.hpp"

#include <deque>
#include <memory>

namespace kel::tidewell {

namespace detail {

struct ChannelInner {
  std::atomic<std::size_t> pending{0};  // sent and not yet received
  std::atomic<std::size_t> senders{1};  // live SenderCtl handles
  std::atomic<SetReadiness*> set_readiness{nullptr};  // filled once, when the receiver registers
  ~ChannelInner() { delete set_readiness.load(std::memory_order_relaxed); }
};

}  // namespace detail

class SenderCtl {
 public:
  explicit SenderCtl(std::shared_ptr<detail::ChannelInner> inner) : inner_(std::move(inner)) {}
  SenderCtl(const SenderCtl& o);
  SenderCtl(SenderCtl&&) noexcept = default;
  SenderCtl& operator=(const SenderCtl&) = delete;
  SenderCtl& operator=(SenderCtl&&) = delete;
  ~SenderCtl();

  // One more message pending; the first makes the receiver readable.
  IoStatus inc();

 private:
  std::shared_ptr<detail::ChannelInner> inner_;
};

class ReceiverCtl final : public Evented {
 public:
  explicit ReceiverCtl(std::shared_ptr<detail::ChannelInner> inner) : inner_(std::move(inner)) {}
  ReceiverCtl(ReceiverCtl&&) noexcept = default;

  // One message received; the last clears readiness.
  IoStatus dec();

  IoStatus register_(Poll& poll, Token token, Ready interest, RegisterOpts opts) override;
  IoStatus reregister(Poll& poll, Token token, Ready interest, RegisterOpts opts) override;
  IoStatus deregister(Poll& poll) override;

 private:
  std::shared_ptr<detail::ChannelInner> inner_;
  std::optional<Registration> registration_;
};

// The two control handles over one fresh control block (pending 0, senders 1).
std::pair<SenderCtl, ReceiverCtl> ctl_pair();

namespace detail {

template <class T>
struct Queue {
  std::mutex mutex;
  std::deque<T> items;
  bool receiver_alive = true;
  std::size_t senders = 1;
};

}  // namespace detail

enum class TryRecvStatus { message, empty, disconnected };

template <class T>
struct TryRecv {
  TryRecvStatus status;
  std::optional<T> message;
};

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : queue_(o.queue_), ctl_(o.ctl_) {
    std::lock_guard lk(queue_->mutex);
    ++queue_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!queue_) return;
    std::lock_guard lk(queue_->mutex);
    --queue_->senders;
  }

  // Sent: an empty optional. The receiver is gone: the message comes back. An error only comes
  // from ringing the poller's wake-up descriptor (the message is queued then).
  IoResult<std::optional<T>> send(T message) {
    {
      std::lock_guard lk(queue_->mutex);
      if (!queue_->receiver_alive) return std::optional<T>(std::move(message));
      queue_->items.push_back(std::move(message));
    }
    if (auto st = ctl_.inc(); !st) return st.error();
    return std::optional<T>();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  Sender(std::shared_ptr<detail::Queue<T>> q, SenderCtl ctl) : queue_(std::move(q)), ctl_(std::move(ctl)) {}
  std::shared_ptr<detail::Queue<T>> queue_;
  SenderCtl ctl_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!queue_) return;
    std::lock_guard lk(queue_->mutex);
    queue_->receiver_alive = false;
    queue_->items.clear();
  }

  // Takes one message without waiting.
  TryRecv<T> try_recv() {
    std::optional<T> m;
    {
      std::lock_guard lk(queue_->mutex);
      if (queue_->items.empty()) {
        return {queue_->senders == 0 ? TryRecvStatus::disconnected : TryRecvStatus::empty, std::nullopt};
      }
      m.emplace(std::move(queue_->items.front()));
      queue_->items.pop_front();
    }
    (void)ctl_.dec();
    return {TryRecvStatus::message, std::move(m)};
  }

  // The receiver as a poll source (register it readable, edge).
  ReceiverCtl& ctl() { return ctl_; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  Receiver(std::shared_ptr<detail::Queue<T>> q, ReceiverCtl ctl) : queue_(std::move(q)), ctl_(std::move(ctl)) {}
  std::shared_ptr<detail::Queue<T>> queue_;
  ReceiverCtl ctl_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto [s, r] = ctl_pair();
  auto q = std::make_shared<detail::Queue<T>>();
  return {Sender<T>(q, std::move(s)), Receiver<T>(q, std::move(r))};
}

}  // namespace kel::tidewell
