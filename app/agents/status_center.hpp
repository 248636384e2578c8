// The status item: while agents are blocked, an item in the system tray with their count; a
// click brings the first blocked agent forward, or the terminal of the last progress report.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QSystemTrayIcon;

namespace orvanel {

class AppModel;

class StatusCenter final : public QObject {
  Q_OBJECT
 public:
  explicit StatusCenter(AppModel& model, QObject* parent = nullptr);
  ~StatusCenter() override;

  // After every change of a pane's agent state or of the progress reports.
  void update();
  void statusItemClicked();

  // " needs you" for one blocked agent, " N need you" for more; empty when none is blocked.
  static QString titleFor(int blocked);
  bool isShown() const { return shown_; }
  QString title() const { return title_; }

 private:
  QPointer<AppModel> model_;
  QSystemTrayIcon* tray_ = nullptr;
  bool shown_ = false;
  QString title_;
};

}  // namespace orvanel
