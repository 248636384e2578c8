// A colour scheme drawn as a miniature terminal: on its own for the theme studio, and as one card
// of the theme picker with the scheme's name and tags.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "appearance/color_scheme.hpp"

class QPainter;

namespace orvanel {

// One piece of the sample text: drawn in that ANSI colour, or the foreground when none.
struct MiniPiece {
  QString text;
  std::optional<int> ansi;
};

namespace MiniTerminal {
// The three text rows of the sample; the fourth row is the colour strip.
const std::vector<std::vector<MiniPiece>>& rows();
// The selected piece of the third row.
inline const QString kSelectedPiece = QStringLiteral(" cp -r ");
// Height of the drawing for an inset.
int height(double inset);
// Draws the miniature terminal filling `rect`.
void paint(QPainter& painter, const QRectF& rect, const ColorScheme& scheme, double inset, double radius);
}  // namespace MiniTerminal

class MiniTerminalPreview final : public QWidget {
 public:
  static constexpr double kInset = 9;
  static constexpr double kRadius = 8;
  explicit MiniTerminalPreview(const ColorScheme& scheme, QWidget* parent = nullptr);
  void setScheme(const ColorScheme& scheme);
  const ColorScheme& scheme() const { return scheme_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ColorScheme scheme_;
};

class ThemeCardView final : public QAbstractButton {
 public:
  static constexpr int kPreviewWidth = 210;
  static constexpr double kPreviewInset = 8;
  static constexpr double kPreviewRadius = 7;

  ThemeCardView(const ColorScheme& scheme, bool isSelected, bool isCurrent, std::function<void()> action,
                std::function<void(bool)> onHover, QWidget* parent = nullptr);
  const ColorScheme& scheme() const { return scheme_; }
  bool isSelected() const { return isSelected_; }
  bool isCurrent() const { return isCurrent_; }
  void setSelected(bool selected);
  // "Dark" or "Light", then "CUSTOM" and "CURRENT" when they apply.
  QStringList tags() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  // Hover starts with the pointer moving over the card, so a card appearing under a still pointer
  // (the list rebuilt while typing) previews nothing.
  void mouseMoveEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  ColorScheme scheme_;
  bool isSelected_;
  bool isCurrent_;
  std::function<void(bool)> onHover_;
  bool hovered_ = false;
};

}  // namespace orvanel
