// The platform's compose table takes whatever key follows a dead key, modifiers or not: after a
// stray dead key Control+C would type "ć" in a pane and never interrupt, and Control+A would type
// "á" in a text field instead of selecting all. A key held with Control, Alt or Super is a
// command, so it drops a pending dead key before the platform composes it. An input method's open
// composition (pre-edit text) is left to the input method, except for Super chords: Super is the
// app's command key and never the input method's, yet engines that read only Control and Alt take
// Super+D for a d, which the composition swallows. Such a chord passes the input method by.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace orvanel {

class DeadKeyGuard final : public QObject, public QAbstractNativeEventFilter {
 public:
  // Watches the application's X key presses and input-method events.
  explicit DeadKeyGuard(QObject* parent = nullptr);
  ~DeadKeyGuard() override;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void passInputMethodBy();

  bool preeditOpen_ = false;
  bool passingBy_ = false;
};

}  // namespace orvanel
