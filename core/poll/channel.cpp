#include "poll/channel.hpp"

#include "support/log.hpp"

namespace kel::tidewell {

std::pair<SenderCtl, ReceiverCtl> ctl_pair() {
  auto inner = std::make_shared<detail::ChannelInner>();
  return {SenderCtl(inner), ReceiverCtl(inner)};
}

SenderCtl::SenderCtl(const SenderCtl& o) : inner_(o.inner_) {
  inner_->senders.fetch_add(1, std::memory_order_relaxed);
}

SenderCtl::~SenderCtl() {
  if (!inner_) return;
  // The last sender wakes the receiver once so that it finds the channel disconnected.
  if (inner_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) (void)inc();
}

IoStatus SenderCtl::inc() {
  if (inner_->pending.fetch_add(1, std::memory_order_acq_rel) == 0) {
    if (SetReadiness* sr = inner_->set_readiness.load(std::memory_order_acquire)) return sr->set_readiness(Ready::readable());
  }
  return {};
}

IoStatus ReceiverCtl::dec() {
  SetReadiness* sr = inner_->set_readiness.load(std::memory_order_acquire);
  const std::size_t first = inner_->pending.load(std::memory_order_acquire);
  if (first == 1 && sr) {
    if (auto st = sr->set_readiness(Ready::empty()); !st) return st;
  }
  const std::size_t second = inner_->pending.fetch_sub(1, std::memory_order_acq_rel);
  // A message arrived between the two reads: readiness was cleared above, so set it again.
  if (first == 1 && second > 1 && sr) return sr->set_readiness(Ready::readable());
  return {};
}

IoStatus ReceiverCtl::register_(Poll& poll, Token token, Ready interest, RegisterOpts opts) {
  log::trace("registering with poller");
  if (registration_) return IoError::other("receiver already registered");
  if (token == kWakeupToken) return IoError::other("invalid token");
  auto [registration, set_readiness] = Registration::make(poll, token, interest, opts);
  registration_.emplace(std::move(registration));
  SetReadiness* expected = nullptr;
  auto* sr = new SetReadiness(std::move(set_readiness));
  if (!inner_->set_readiness.compare_exchange_strong(expected, sr, std::memory_order_acq_rel)) {
    delete sr;
    return IoError::other("unexpected state encountered");
  }
  // Checked after the cell is published: a send racing with this registration either sees the
  // cell and sets readiness itself, or counted before this load.
  if (inner_->pending.load(std::memory_order_acquire) > 0) return sr->set_readiness(Ready::readable());
  return {};
}

IoStatus ReceiverCtl::reregister(Poll& poll, Token token, Ready interest, RegisterOpts opts) {
  log::trace("registering with poller");
  if (!registration_) return IoError::other("receiver not registered");
  if (token == kWakeupToken) return IoError::other("invalid token");
  return registration_->update(poll, token, interest, opts);
}

IoStatus ReceiverCtl::deregister(Poll& poll) {
  log::trace("deregistering handle with poller");
  if (!registration_) return IoError::other("receiver not registered");
  return registration_->update(poll, Token(0), Ready::empty(), RegisterOpts::empty());
}

}  // namespace kel::tidewell
