// The time and one-shot timers, behind an interface so that rules counted in seconds (throttles,
// grace periods, rate limits) can be tested with a clock the test moves.
#pragma once

#include <QDateTime>

#include <functional>
#include <memory>

namespace orvanel {

class Clock {
 public:
  // A pending one-shot timer; destroying it cancels it.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~Clock() = default;
  virtual QDateTime now() const = 0;
  // Calls `fire` once, `ms` from now, on the main thread, unless the timer is destroyed first.
  virtual std::unique_ptr<Timer> after(int ms, std::function<void()> fire) = 0;

  // The wall clock with Qt timers.
  static Clock& system();
};

}  // namespace orvanel
