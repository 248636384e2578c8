// What the image viewer shows: copies of the images a pane had on screen when one was clicked,
// in reading order, and which one is in front. The main window's overlay draws it.
#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QUuid>

#include <optional>
#include <vector>

namespace orvanel {

struct PeekImage {
  QUuid id;           // new each time the viewer opens; stepping swaps the shown view
  QImage image;       // the pixels as drawn in the pane
  QRectF sourceRect;  // where it sat in the pane, in window coordinates
};

struct ImagePeekState {
  std::vector<PeekImage> images;
  int index = 0;  // always valid

  // Wraps at both ends; with one image nothing moves.
  ImagePeekState stepped(int delta) const;
  bool operator==(const ImagePeekState& other) const;
};

// Top to bottom, then left to right; images whose tops are level keep their order by x.
void sortInReadingOrder(std::vector<PeekImage>& images);
// The viewer on the images with the first whose place equals `clicked` in front (the first image
// when none does); none without images.
std::optional<ImagePeekState> makeImagePeek(std::vector<PeekImage> images, const QRectF& clicked);

// Where the shown image sits in a viewer of `area`: at most twice its pixel size, inside 64
// points left and right, 48 above and 96 below (for the action bar), each at least 80 across.
struct PeekLayout {
  static constexpr double kSideMargin = 64;
  static constexpr double kTopMargin = 48;
  static constexpr double kBottomMargin = 96;
  static constexpr double kMinimumAvailable = 80;
  static constexpr double kMaxScale = 2;

  double availableWidth = 0;
  double availableHeight = 0;
  double scale = 0;
  QRectF centred;

  static PeekLayout of(const QSizeF& area, const QSize& pixels);
  // The place in the pane the image grows from and shrinks back to, never empty.
  static QRectF startFrame(const QRectF& sourceRect);
};

}  // namespace orvanel
