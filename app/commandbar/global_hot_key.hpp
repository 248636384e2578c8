// A key chord that reaches the app from any application: a passive grab of the key on the X
// root window, seen through a native event filter. Absent on other platforms. A chord another
// client holds is logged once; the app runs on without it.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>

namespace orvanel {

class GlobalHotKey final : public QAbstractNativeEventFilter {
 public:
  enum Modifier : unsigned { control = 1, alt = 2, super = 4, shift = 8 };

  // `keysym` as X names it (XK_t is 0x74); `pressed` runs on the next turn of the event loop,
  // unless `context` is gone by then.
  GlobalHotKey(uint32_t keysym, unsigned modifiers, QObject* context, std::function<void()> pressed);
  ~GlobalHotKey() override;
  GlobalHotKey(const GlobalHotKey&) = delete;
  GlobalHotKey& operator=(const GlobalHotKey&) = delete;

  bool isGrabbed() const { return grabbed_; }
  // The X modifier mask the chord needs, as resolved from the server's modifier mapping.
  uint16_t modifierMask() const { return mask_; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void ungrab();

  QObject* context_;
  std::function<void()> pressed_;
  uint32_t root_ = 0;
  uint8_t keycode_ = 0;
  uint16_t mask_ = 0;
  uint16_t relevant_ = 0;  // every modifier but the locks
  bool grabbed_ = false;
};

}  // namespace orvanel
