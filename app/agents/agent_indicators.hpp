// The small views beside a terminal in the sidebar: the dot of its agent state (nothing for
// unknown and idle, a still blue dot while working, a pulsing orange one while blocked) and the
// badge of its output watchers with their menu, and what a worktree has ahead, behind and
// uncommitted.
#pragma once

#include <QColor>
#include <QUuid>
#include <QWidget>

#include "model/agent_info.hpp"
#include "platform/git.hpp"

class QMenu;
class QSequentialAnimationGroup;

namespace orvanel {

class AppModel;

// A circle as large as fits, centred, whose opacity swings between 1.0 and 0.3 (0.7 s each way).
class PulsingDot final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHalfCycleMs = 700;
  explicit PulsingDot(const QColor& color, QWidget* parent = nullptr);
  // Recolours without restarting the pulse.
  void setColor(const QColor& color);
  QColor color() const { return color_; }
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor color_;
  double opacity_ = 1.0;
  QSequentialAnimationGroup* pulse_;
};

class AgentStateDot final : public QWidget {
  Q_OBJECT
 public:
  static QColor workingColor();  // sRGB 0.27, 0.79, 0.94 at 0.75
  static QColor blockedColor();  // sRGB 1.0, 0.62, 0.16
  explicit AgentStateDot(QWidget* parent = nullptr);
  void setState(AgentState state);
  AgentState state() const { return state_; }
  QSize sizeHint() const override { return {7, 7}; }
  PulsingDot* pulsingDot() const { return pulse_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  AgentState state_ = AgentState::unknown;
  PulsingDot* pulse_ = nullptr;
};

// An eye (open while nothing was hit, filled with the total after) and a menu to stop watching
// or clear the hits. Hidden while the terminal has no watcher.
class WatcherBadge final : public QWidget {
  Q_OBJECT
 public:
  WatcherBadge(AppModel& model, QUuid terminalID, QColor tint, QWidget* parent = nullptr);
  int total() const;
  // The context menu as it would open now.
  QMenu* buildMenu(QWidget* parent);
  QSize sizeHint() const override;
  QColor tint() const { return tint_; }
  void setTint(const QColor& tint);

 protected:
  void paintEvent(QPaintEvent*) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void refresh();

  AppModel& model_;
  QUuid terminalID_;
  QColor tint_;
};

// Up to three parts, 5 points apart: an up arrow with the count ahead, a down arrow with the
// count behind, an orange dot for uncommitted changes. An empty status draws nothing.
class WorktreeStatusBadge final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kGap = 5;
  static constexpr int kDot = 5;
  static QString dirtyHelp() { return QStringLiteral("Uncommitted changes"); }
  WorktreeStatusBadge(QColor tint, QWidget* parent = nullptr);
  void setStatus(const WorktreeStatus& status);
  const WorktreeStatus& status() const { return status_; }
  void setTint(const QColor& tint);
  QSize sizeHint() const override;
  // Where the uncommitted dot is drawn; empty when the worktree is clean.
  QRect dotRect() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QFont countFont() const;
  // The counts shown, as (arrow points up, text), in order.
  QList<std::pair<bool, QString>> counts() const;
  int countWidth(const QString& text) const;

  WorktreeStatus status_;
  QColor tint_;
};

}  // namespace orvanel
