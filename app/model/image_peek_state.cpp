/*
 * Holds the image viewer's logic without any drawing: makeImagePeek sorts the images and picks the
 * one in front, stepped returns a changed copy of that state, and PeekLayout computes the geometry
 * from sizes alone.
 */
#include "model/image_peek_state.hpp"

#include <algorithm>

namespace orvanel {

ImagePeekState ImagePeekState::stepped(int delta) const {
  ImagePeekState next = *this;
  const int count = static_cast<int>(images.size());
  // The second modulo handles negative remainders: with three images, stepping -1 from index 0
  // gives (-1 + 3) % 3 = 2.
  if (count > 1) next.index = ((index + delta) % count + count) % count;
  return next;
}

// Images are compared by id, not by pixels, which keeps the comparison cheap.
bool ImagePeekState::operator==(const ImagePeekState& other) const {
  return index == other.index && images.size() == other.images.size() &&
         std::equal(images.begin(), images.end(), other.images.begin(),
                    [](const PeekImage& a, const PeekImage& b) { return a.id == b.id; });
}

void sortInReadingOrder(std::vector<PeekImage>& images) {
  std::stable_sort(images.begin(), images.end(), [](const PeekImage& a, const PeekImage& b) {
    if (a.sourceRect.top() != b.sourceRect.top()) return a.sourceRect.top() < b.sourceRect.top();
    return a.sourceRect.left() < b.sourceRect.left();
  });
}

std::optional<ImagePeekState> makeImagePeek(std::vector<PeekImage> images, const QRectF& clicked) {
  if (images.empty()) return std::nullopt;
  sortInReadingOrder(images);
  // Searched after sorting, so the index fits the sorted list; the rectangle must match exactly.
  const auto at = std::find_if(images.begin(), images.end(), [&](const PeekImage& i) { return i.sourceRect == clicked; });
  const int index = at == images.end() ? 0 : static_cast<int>(at - images.begin());
  return ImagePeekState{std::move(images), index};
}

PeekLayout PeekLayout::of(const QSizeF& area, const QSize& pixels) {
  PeekLayout l;
  const double w = area.width();
  const double h = area.height();
  l.availableWidth = std::max(w - 2 * kSideMargin, kMinimumAvailable);
  l.availableHeight = std::max(h - kTopMargin - kBottomMargin, kMinimumAvailable);
  const double iw = std::max(pixels.width(), 1);
  const double ih = std::max(pixels.height(), 1);
  // The tightest limit wins. A 400x300 image in a 1000x800 area has 872x656 available, so the
  // ratios 2.18 and 2.19 are capped at 2, and it is drawn 800x600 at (100, 76).
  l.scale = std::min({l.availableWidth / iw, l.availableHeight / ih, kMaxScale});
  l.centred = QRectF((w - l.scale * iw) / 2, kTopMargin + (l.availableHeight - l.scale * ih) / 2, l.scale * iw,
                     l.scale * ih);
  return l;
}

QRectF PeekLayout::startFrame(const QRectF& sourceRect) {
  return QRectF(sourceRect.x(), sourceRect.y(), std::max(sourceRect.width(), 1.0), std::max(sourceRect.height(), 1.0));
}

}  // namespace orvanel
