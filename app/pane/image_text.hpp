// Live Text of the image viewer: the words of an image and where they are, read with Tesseract's
// English model, and the selection of a run of them. Recognising takes a while; callers run it off
// the main thread.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace orvanel {

struct RecognizedWord {
  QString text;
  QRectF box;  // in image pixels
  int line = 0;
};

// The words in reading order; none without the recogniser, its English data, or any text.
std::vector<RecognizedWord> recognizeText(const QImage& image);
bool canRecognizeText();

// The words from index `first` to `last` (either order, both included) as text: words of one line
// joined by spaces, lines by line breaks.
QString wordsText(const std::vector<RecognizedWord>& words, size_t first, size_t last);

}  // namespace orvanel
