// Links under the pointer and from the keyboard: with the link modifier (Super) held the link
// under the pointer is underlined and, after a rest, previewed in a small card; a click with the
// modifier, the context menu or a typed hint label opens it. Main thread only.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

#include "pane/link_finder.hpp"

class QKeyEvent;
class QLabel;

namespace orvanel {

class HintOverlayView;
class PanelHostView;

// The preview card. Never takes the pointer.
class LinkPeekView final : public QWidget {
 public:
  static constexpr int kHeight = 46;
  static constexpr int kHeightWithCaution = 61;
  static constexpr int kMinWidth = 140;
  explicit LinkPeekView(QWidget* parent);
  // Lays the card out for the link and answers its size.
  QSize present(const TerminalLink& link, double maxWidth);
  QLabel* hostLabel() const { return host_; }
  QLabel* urlLabel() const { return url_; }
  QLabel* cautionLabel() const { return caution_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* host_;
  QLabel* url_;
  QLabel* caution_;
  QString fullUrl_;
};

class PaneLinks final : public QObject {
 public:
  static constexpr int kPeekDelayMs = 600;
  static constexpr Qt::KeyboardModifier kLinkModifier = Qt::MetaModifier;

  explicit PaneLinks(PanelHostView* view);

  // A point of the surface view and the modifiers of the event.
  void refreshHoveredLink(QPointF point, Qt::KeyboardModifiers mods);
  void clearHoveredLink();
  // After each new frame: text that moved under the resting pointer takes the hover with it.
  void followText();
  const std::optional<TerminalLink>& hoveredLink() const { return hovered_; }
  // A click with the link modifier: true when a link was under the point (opened when allowed).
  bool clickLink(QPointF point);

  // The link under the last context menu; set by the menu.
  std::optional<TerminalLink> menuLink;
  void openLinkFromMenu();
  void copyLinkFromMenu();

  void startLinkHints();
  // Every key reaches this first; true when the hints took it.
  bool handleHintKey(QKeyEvent* event);
  HintOverlayView* hintOverlay() const { return hints_; }
  bool hintsActive() const;

  LinkPeekView* peekView() const { return peek_; }
  bool peekPending() const { return peekTimer_.isActive(); }
  // The underline drawn now, in surface view points.
  const std::vector<QRectF>& underline() const { return underline_; }

 protected:
  // The overlays follow the surface view's size.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void schedulePeek();
  void showPeek(const TerminalLink& link);
  void hidePeek();
  void setUnderline(std::vector<QRectF> rects);

  PanelHostView* view_;
  std::optional<TerminalLink> hovered_;
  QPointF hoverPoint_;
  std::vector<QRectF> underline_;
  QWidget* layer_ = nullptr;
  QTimer peekTimer_;
  LinkPeekView* peek_ = nullptr;
  HintOverlayView* hints_ = nullptr;
};

}  // namespace orvanel
