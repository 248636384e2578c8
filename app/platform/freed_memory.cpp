#include "platform/freed_memory.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvanel {

namespace {
// A terminal's panes close one after another, and their views go a turn of the loop later:
// one return covers them all.
constexpr int kSettleMs = 2000;
std::atomic<uint64_t> returns{0};
}  // namespace

void returnFreedMemorySoon() {
  if (!QCoreApplication::instance()) return;
  static QPointer<QTimer> timer;
  if (!timer) {
    timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(kSettleMs);
    QObject::connect(timer, &QTimer::timeout, [] {
#if defined(__GLIBC__)
      ::malloc_trim(0);
#endif
      returns.fetch_add(1);
    });
  }
  timer->start();
}

uint64_t freedMemoryReturns() { return returns.load(); }

}  // namespace orvanel
