// The image viewer over the main window's content: the clicked image grows from its place in the
// pane to the middle over a dimmed backdrop, can be zoomed and panned, stepped through the pane's
// other images, copied, saved or opened. Escape, Space or a click on the backdrop closes it.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "model/image_peek_state.hpp"
#include "pane/image_text.hpp"

class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;

namespace orvanel {

class AppModel;
class PanelHostView;
struct ResolvedImage;

class ImagePeekOverlay final : public QWidget {
 public:
  static constexpr double kBackdropOpacity = 0.62;
  static constexpr int kAppearMs = 320;
  static constexpr int kCloseMs = 180;
  static constexpr double kMaxZoom = 12;

  explicit ImagePeekOverlay(AppModel& model, QWidget* parent = nullptr);
  // The bar's symbols by name, white at 85 %; the window layer that owns the icons provides them.
  static inline std::function<QIcon(const QString& name)> symbols;
  ~ImagePeekOverlay() override;

  // 0 at the image's place in the pane, 1 centred.
  double progress() const { return progress_; }
  bool appeared() const { return appeared_; }
  // Where the shown image is drawn now, zoom included.
  QRectF imageFrame() const;
  double zoom() const { return zoom_; }
  QWidget* actionBar() const { return bar_; }
  QString counterText() const;
  // Live Text: the words read in the shown image (none until they are read) and the selected run.
  const std::vector<RecognizedWord>& words() const { return words_; }
  QString selectedText() const;
  // Where a word of the shown image is drawn now.
  QRectF wordFrame(const RecognizedWord& word) const;

  void step(int delta);
  void close();
  // The model's state changed (stepping); the bar and the image follow.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  const PeekImage* shown() const;
  QRectF baseFrame() const;
  void placeBar();
  void animateTo(double target, int ms);
  void setZoom(double zoom, QPointF anchor);
  void readText(const PeekImage& image);
  std::optional<size_t> wordAt(QPointF p) const;

  AppModel& model_;
  QWidget* bar_;
  QLabel* counter_;
  QWidget* divider_;
  QVariantAnimation* animation_;
  QGraphicsOpacityEffect* fade_ = nullptr;
  double progress_ = 0;
  bool appeared_ = false;
  bool closing_ = false;
  bool keyMonitor_ = false;
  double zoom_ = 1;
  QPointF pan_;
  std::optional<QPointF> dragFrom_;
  QUuid zoomedImage_;
  QPointer<QWidget> previousFocus_;
  std::vector<RecognizedWord> words_;
  std::optional<size_t> selectionFirst_;
  std::optional<size_t> selectionLast_;
  bool selecting_ = false;
};

// Shows an overlay while the model has the viewer open; `place` puts it in the window (or takes it
// out with none).
void followImagePeek(AppModel& model, QObject* context, std::function<void(QWidget*)> place);
// Opens the viewer on the pane's images with the clicked one in front.
void openImagePeek(PanelHostView* view, const ResolvedImage& clicked);

}  // namespace orvanel
