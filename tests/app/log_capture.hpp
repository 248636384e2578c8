// Qt messages logged while a capture lives, from any thread (writers log from their own).
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace orvanel::testing {

// Puts in a Qt message handler that appends each message's text to one static list, and restores
// the former handler on destruction. The list and its mutex belong to the class, not the object,
// so every new capture starts by emptying it.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard guard(lock());
    lines().clear();
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      std::lock_guard guard(lock());
      lines() << text;
    });
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Hands out a copy made under the lock, so callers can read it while other threads log.
  QStringList taken() const {
    std::lock_guard guard(lock());
    return lines();
  }
  QString text() const { return taken().join(QLatin1Char('\n')); }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static QStringList& lines() {
    static QStringList l;
    return l;
  }
  QtMessageHandler previous_ = nullptr;
};

}  // namespace orvanel::testing
