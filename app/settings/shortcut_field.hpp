// A chord shown as key caps, and the recorder that catches the next chord before anything else in
// the app sees it. The owner decides whether it records; the field asks through its handlers.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "keys/shortcut.hpp"

class QToolButton;

namespace orvanel {

class ShortcutField final : public QWidget {
 public:
  struct Handlers {
    std::function<void()> onStart;
    std::function<void()> onCancel;
    std::function<void(const Shortcut&)> onRecord;
    std::function<void()> onClear;
  };
  ShortcutField(Handlers handlers, QWidget* parent = nullptr);
  ~ShortcutField() override;

  void setShortcut(const std::optional<Shortcut>& shortcut);
  const std::optional<Shortcut>& shortcut() const { return shortcut_; }
  void setRecording(bool recording);
  bool isRecording() const { return recording_; }
  bool isMonitoring() const { return monitoring_; }
  QToolButton* removeButton() const { return remove_; }
  // What the field shows: "Press keys", the key caps joined by "+", or "None".
  QString shownText() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void start();
  void stop();
  void refreshRemove();

  Handlers handlers_;
  std::optional<Shortcut> shortcut_;
  bool recording_ = false;
  bool monitoring_ = false;
  bool hovered_ = false;
  QToolButton* remove_;
  QMetaObject::Connection focusWatch_;
};

}  // namespace orvanel
