// Quitting: the decision (the updater's relaunch and the user's "don't ask again" quit at once),
// and the dark confirmation panel that holds the quit until the user answers.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QSettings>
#include <QWidget>

#include <functional>

namespace orvanel {

// A rounded button with a translucent fill that brightens under the pointer.
class DialogButton final : public QAbstractButton {
 public:
  DialogButton(const QString& title, QColor fill, QString keycap, QWidget* parent);
  QSize sizeHint() const override;
  QColor fill() const { return fill_; }
  void setFontPixels(int pixels);
  bool isHovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QColor fill_;
  QString keycap_;  // "ESC", "return" (drawn as the return arrow), or none
  int fontPixels_ = 14;
  bool hovered_ = false;
};

// 500 × 260: the app icon, "Quit Orvanel?", and three buttons. Escape cancels, Return quits.
class QuitPanel final : public QWidget {
 public:
  static constexpr int kWidth = 500;
  static constexpr int kHeight = 260;
  static inline const QColor kBackground{0x21, 0x1c, 0x1f};
  static inline const QColor kQuitFill{0xf0, 0x6b, 0x75};

  QuitPanel(std::function<void()> quit, std::function<void()> quitAndDontAsk, std::function<void()> cancel);
  DialogButton* dontAskButton() const { return dontAsk_; }
  DialogButton* cancelButton() const { return cancel_; }
  DialogButton* quitButton() const { return quit_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onQuit_;
  std::function<void()> onCancel_;
  DialogButton* dontAsk_;
  DialogButton* cancel_;
  DialogButton* quit_;
};

class AppDelegate final : public QObject {
  Q_OBJECT
 public:
  enum class TerminateReply { now, later };

  explicit AppDelegate(QSettings& defaults, QObject* parent = nullptr);
  ~AppDelegate() override;

  // "updaterRelaunch" (removed here) or "quitWithoutConfirming": now. Otherwise the panel shows
  // and the answer comes later through replyToTerminate.
  TerminateReply applicationShouldTerminate();
  // Shows the panel, or brings the one shown to the front.
  void showQuitPanel();
  QuitPanel* quitPanel() const { return quitPanel_; }

  // Every user's quit goes through here: at once, or after the panel's answer.
  void requestQuit();
  // True quits the app; false keeps it running. Defaults to QApplication::quit().
  std::function<void(bool)> replyToTerminate;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void answer(bool quit);

  QSettings& defaults_;
  QPointer<QuitPanel> quitPanel_;
  QPointer<QWidget> activeBefore_;
  bool steppedAside_ = false;
};

}  // namespace orvanel
