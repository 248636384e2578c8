// The window's look: space gradients, the chrome background with its grain, the dark surface of
// floating panels, and our own icons tinted to any colour.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QPainter;
class QScrollArea;
class QVariantAnimation;

namespace orvanel {

namespace ChromeTheme {
constexpr int kSpaceCount = 6;
// Any index, negative ones included, wraps onto the six spaces.
int spaceIndex(int index);
std::pair<QColor, QColor> spaceColors(int index);
// First colour at the top-leading corner of `rect`, second at the bottom-trailing one.
QLinearGradient spaceGradient(int index, const QRectF& rect);
// A colour at `opacity` times its own alpha.
QColor faded(QColor color, double opacity);
// The base text colour of the sidebar: the setting at 0.92, times `opacity`.
QColor textAt(const QColor& textColor, double opacity = 1.0);

// Screenshots and pixel tests need a still window: no grain, no fades. Set by the environment
// variable ORVANEL_STILL_CHROME=1 or by a test.
bool isStill();
void setStill(bool still);

// 256x256 grey noise from the system's secure random source, made once per run, shown at
// two pixels per point; a null image when no random bytes could be read.
const QImage& noiseTexture();
void paintGrain(QPainter& painter, const QRect& rect, double opacity);
// The rounded dark surface of floating panels, drawn behind their content.
void paintFloatingPanel(QPainter& painter, const QRectF& rect, double radius);

// The application's font at a size in points (pixels at scale 1) and a weight.
QFont uiFont(int points, QFont::Weight weight);
// A frameless scroll area without scroll bars over `content`, the chrome showing through both,
// whose rows follow a resting pointer as they scroll under it.
void makeClearScroll(QScrollArea& scroll, QWidget* content);
// Scrolls what `target` gives (none: nothing) into view of `scroll` once the list has caught up
// with the change that asked: its rebuild, on a later turn, and the layout of what it shows.
void revealAfterLayout(QScrollArea& scroll, std::function<QWidget*()> target, int turns = 2);

// An icon of resources/icons (":/icons/<name>.svg") at `size` points, filled with `color`.
QPixmap icon(const QString& name, int size, const QColor& color);
void paintIcon(QPainter& painter, const QString& name, const QRectF& box, int size, const QColor& color);
}  // namespace ChromeTheme

// The window background: the chrome colour, the selected space's gradient at 0.3 fading in and out
// over 0.35 s, and the grain at 0.05.
class ChromeBackground : public QWidget {
 public:
  static constexpr double kTintOpacity = 0.3;
  static constexpr double kGrainOpacity = 0.05;
  static constexpr int kFadeMs = 350;
  explicit ChromeBackground(QWidget* parent = nullptr);
  void setBase(const QColor& base);
  void setSpaceIndex(std::optional<int> index);
  std::optional<int> spaceIndex() const { return spaceIndex_; }
  // How much of the tint shows now, 0 to 1.
  double tintLevel() const { return tintLevel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor base_;
  std::optional<int> spaceIndex_;
  int shownIndex_ = 0;
  double tintLevel_ = 0;
  QVariantAnimation* fade_;
  QPixmap grainTile_;
  QColor grainTileBase_;
};

}  // namespace orvanel
