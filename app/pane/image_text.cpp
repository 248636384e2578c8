#include "pane/image_text.hpp"

#include <QPainter>

#include <algorithm>
#include <memory>

#ifdef ORVANEL_HAVE_TESSERACT
#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#endif

namespace orvanel {

namespace {
// Terminal images are often small; the recogniser reads letters best at 20 pixels and more.
constexpr int kMinRecognisedHeight = 300;
constexpr double kMaxUpscale = 3;
// Screen images carry no resolution; without one the recogniser guesses and says so on stderr.
constexpr int kAssumedDpi = 144;

#ifdef ORVANEL_HAVE_TESSERACT
// The recogniser's OpenMP workers spin while they wait for its next parallel step: on a busy
// machine they burnt every core they could get and stretched a one-second recognition to most
// of a minute. Their wait policy is read from the environment when the library loads, before
// the app could set it; no parallel levels keeps every step on the calling thread, which reads
// an image about as fast alone and leaves no workers behind. The setting belongs to the calling
// thread: made on every recognition, on whichever pooled thread runs it. Looked up, not linked:
// without OpenMP in the recogniser there is nothing to tame.
void runRecognitionSerially() {
  using SetLevels = void (*)(int);
  static const auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set) set(0);
}
#endif
}  // namespace

bool canRecognizeText() {
#ifdef ORVANEL_HAVE_TESSERACT
  tesseract::TessBaseAPI api;
  const bool ok = api.Init(nullptr, "eng") == 0;
  api.End();
  return ok;
#else
  return false;
#endif
}

std::vector<RecognizedWord> recognizeText(const QImage& image) {
  std::vector<RecognizedWord> words;
#ifdef ORVANEL_HAVE_TESSERACT
  if (image.isNull()) return words;
  const double scale = std::clamp(double(kMinRecognisedHeight) / image.height(), 1.0, kMaxUpscale);
  // Transparent pixels read as black otherwise: flatten onto white first.
  QImage flat(image.size() * scale, QImage::Format_RGB888);
  flat.fill(Qt::white);
  {
    QPainter p(&flat);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(flat.size())), image);
  }
  runRecognitionSerially();
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng") != 0) return words;
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(flat.constBits(), flat.width(), flat.height(), 3, static_cast<int>(flat.bytesPerLine()));
  api.SetSourceResolution(kAssumedDpi);
  if (api.Recognize(nullptr) != 0) return words;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  int line = -1;
  if (it) {
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++line;
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!text || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
      const QString word = QString::fromUtf8(text.get()).trimmed();
      if (word.isEmpty() || it->Confidence(tesseract::RIL_WORD) < 30) continue;
      words.push_back({word, QRectF(left / scale, top / scale, (right - left) / scale, (bottom - top) / scale),
                       std::max(line, 0)});
    } while (it->Next(tesseract::RIL_WORD));
  }
  api.End();
#else
  (void)image;
#endif
  return words;
}

QString wordsText(const std::vector<RecognizedWord>& words, size_t first, size_t last) {
  if (words.empty()) return {};
  if (first > last) std::swap(first, last);
  last = std::min(last, words.size() - 1);
  QString out;
  for (size_t i = first; i <= last; ++i) {
    if (i > first) out += words[i].line == words[i - 1].line ? QLatin1Char(' ') : QLatin1Char('\n');
    out += words[i].text;
  }
  return out;
}

}  // namespace orvanel
