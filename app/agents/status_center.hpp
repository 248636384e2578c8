// The status item and the launcher badge: while agents are blocked, their count; else the last
// progress report of a terminal; else nothing. A click brings the first blocked agent forward, or
// selects the terminal of the last progress report. The item's symbol and title are kept here
// (a tray icon shows no text beside it: the title goes into its tooltip).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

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
  // "person.wave.2.fill", "exclamationmark.triangle.fill" or "terminal.fill"; empty when hidden.
  QString symbol() const { return symbol_; }
  // "Agents need you" or "Terminal progress".
  QString description() const { return description_; }
  // "3", "40%", "!", "…"; none when there is nothing to show.
  const std::optional<QString>& badge() const { return badge_; }

  // Told every badge change (the launcher entry).
  std::function<void(const std::optional<QString>&)> badgeChanged;

 private:
  void show(const QString& symbol, const QString& description, const QString& title);
  void setBadge(const std::optional<QString>& badge);

  QPointer<AppModel> model_;
  QSystemTrayIcon* tray_ = nullptr;
  bool shown_ = false;
  QString title_;
  QString symbol_;
  QString description_;
  std::optional<QString> badge_;
};

}  // namespace orvanel
