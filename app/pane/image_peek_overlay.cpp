/*
 * Paints the viewer and handles its zoom, panning, word selection and keys. A single number,
 * `progress_`, is driven by the animation and sets the image frame, backdrop, corner radius and
 * bar opacity. The list of images and the current index live in the model: step() and close()
 * change them there, and followImagePeek() answers the model's signal by creating, refreshing or
 * removing the overlay. Zoom, pan, words and selection belong to one image and are reset when
 * another id is shown. Text is read on a pool thread and handed back to the GUI thread.
 */
#include "pane/image_peek_overlay.hpp"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "model/app_model.hpp"
#include "pane/pane_images.hpp"
#include "pane/panel_session.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {

namespace {

QToolButton* barButton(const QString& icon, const QString& label, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(label);
  // Without a symbol provider the button shows its text alone.
  if (ImagePeekOverlay::symbols) button->setIcon(ImagePeekOverlay::symbols(icon));
  button->setIconSize(QSize(11, 11));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  QFont font = button->font();
  font.setPixelSize(11);
  font.setWeight(QFont::DemiBold);
  button->setFont(font);
  button->setStyleSheet(QStringLiteral("QToolButton{color:rgba(255,255,255,217);border:none;background:transparent;font-size:11px;font-weight:600;"
                                       "padding:0 0 0 0;spacing:5px}"));
  return button;
}

QRectF lerp(const QRectF& a, const QRectF& b, double t) {
  auto mix = [t](double x, double y) { return x + (y - x) * t; };
  return QRectF(mix(a.x(), b.x()), mix(a.y(), b.y()), mix(a.width(), b.width()), mix(a.height(), b.height()));
}

}  // namespace

ImagePeekOverlay::ImagePeekOverlay(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), bar_(new QWidget(this)), counter_(new QLabel(bar_)), divider_(new QWidget(bar_)),
      animation_(new QVariantAnimation(this)) {
  // The effect covers the bar alone; the backdrop and image take their fading from `progress_` in
  // paintEvent().
  fade_ = new QGraphicsOpacityEffect(bar_);
  fade_->setOpacity(0);
  bar_->setGraphicsEffect(fade_);
  // Without tracking, moves arrive only while a button is held, and the cursor could not change
  // over a word.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  bar_->setObjectName(QStringLiteral("imagePeekBar"));
  bar_->setAttribute(Qt::WA_StyledBackground);
  bar_->setStyleSheet(QStringLiteral("#imagePeekBar{background:rgb(28,26,28);border:1px solid rgba(255,255,255,31);"
                                     "border-radius:12px}"));
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(16, 9, 16, 9);
  row->setSpacing(14);
  QFont counterFont = counter_->font();
  counterFont.setPixelSize(11);
  counterFont.setWeight(QFont::DemiBold);
  counter_->setFont(counterFont);
  counter_->setStyleSheet(QStringLiteral("color:rgba(255,255,255,140);font-size:11px;font-weight:600"));
  divider_->setFixedSize(1, 14);
  divider_->setStyleSheet(QStringLiteral("background:rgba(255,255,255,60)"));
  row->addWidget(counter_);
  row->addWidget(divider_);
  QToolButton* copy = barButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"), bar_);
  QToolButton* save = barButton(QStringLiteral("arrow.down.circle"), QStringLiteral("Save"), bar_);
  QToolButton* preview = barButton(QStringLiteral("eye"), QStringLiteral("Preview"), bar_);
  row->addWidget(copy);
  row->addWidget(save);
  row->addWidget(preview);
  // The image is looked up at the click, so the buttons act on whichever one has been stepped to,
  // in its full size and not as zoomed.
  connect(copy, &QToolButton::clicked, this, [this] {
    if (const PeekImage* image = shown()) ImageActions::copy(image->image);
  });
  connect(save, &QToolButton::clicked, this, [this] {
    if (const PeekImage* image = shown()) ImageActions::saveToDownloads(image->image);
  });
  connect(preview, &QToolButton::clicked, this, [this] {
    if (const PeekImage* image = shown()) ImageActions::openInViewer(image->image);
    close();
  });

  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    // The opening curve runs past 1 for a moment, while an opacity must stay within 0 to 1.
    // `progress_` itself keeps the overshoot for the frame.
    fade_->setOpacity(std::clamp(progress_, 0.0, 1.0));
    update();
  });
  // Remembered before showEvent() takes the focus; the destructor gives it back if that widget
  // still exists.
  previousFocus_ = QApplication::focusWidget();
  // While the viewer is open its keys come first in every window of the app.
  qApp->installEventFilter(this);
  keyMonitor_ = true;
  refresh();
}

ImagePeekOverlay::~ImagePeekOverlay() {
  if (keyMonitor_) qApp->removeEventFilter(this);
  if (previousFocus_) previousFocus_->setFocus(Qt::OtherFocusReason);
}

// The pointer leads into the model's state, so it must not be kept across setImagePeek(). It is
// null with no state or an index outside the list, and callers check for that.
const PeekImage* ImagePeekOverlay::shown() const {
  const auto& state = model_.imagePeek();
  if (!state || state->index < 0 || state->index >= static_cast<int>(state->images.size())) return nullptr;
  return &state->images[static_cast<size_t>(state->index)];
}

QString ImagePeekOverlay::counterText() const {
  const auto& state = model_.imagePeek();
  // A single image gets no counter, and refresh() then hides the divider too. Index 0 of three
  // images reads "1 of 3".
  if (!state || state->images.size() < 2) return {};
  return QStringLiteral("%1 of %2").arg(state->index + 1).arg(state->images.size());
}

void ImagePeekOverlay::refresh() {
  const QString counter = counterText();
  counter_->setText(counter);
  counter_->setVisible(!counter.isEmpty());
  divider_->setVisible(!counter.isEmpty());
  // Only a different id resets the view, so a refresh on the same image keeps its zoom and
  // selection. The id is stored before readText() starts because the result is checked against it.
  if (const PeekImage* image = shown(); image && image->id != zoomedImage_) {
    zoomedImage_ = image->id;
    zoom_ = 1;
    pan_ = QPointF();
    words_.clear();
    selectionFirst_.reset();
    selectionLast_.reset();
    readText(*image);
  }
  bar_->adjustSize();
  placeBar();
  update();
}

QRectF ImagePeekOverlay::baseFrame() const {
  const PeekImage* image = shown();
  if (!image) return {};
  const QRectF centred = PeekLayout::of(size(), image->image.size()).centred;
  // `sourceRect` is in window coordinates while painting uses the overlay's own. For an overlay 40
  // pixels below the window's top, the origin is (0, -40) and a rectangle at y 140 starts at y 100
  // here.
  const QPointF origin = mapFrom(window(), QPoint(0, 0));
  const QRectF start = PeekLayout::startFrame(image->sourceRect.translated(origin));
  return lerp(start, centred, progress_);
}

QRectF ImagePeekOverlay::imageFrame() const {
  const QRectF base = baseFrame();
  // The pan has no effect at zoom 1; setZoom() clears it there as well.
  if (zoom_ == 1) return base;
  const QPointF centre = base.center() + pan_;
  return QRectF(centre.x() - base.width() * zoom_ / 2, centre.y() - base.height() * zoom_ / 2, base.width() * zoom_,
                base.height() * zoom_);
}

void ImagePeekOverlay::readText(const PeekImage& image) {
  // The worker only carries this pointer along and never looks through it; it is tested on the GUI
  // thread, where widgets live and die.
  QPointer<ImagePeekOverlay> self(this);
  const QUuid id = image.id;
  // QImage shares its pixels by reference count, so this copy is cheap and keeps them alive if the
  // model drops the image meanwhile.
  const QImage pixels = image.image;
  QThreadPool::globalInstance()->start([self, id, pixels] {
    auto words = recognizeText(pixels);
    QMetaObject::invokeMethod(
        qApp,
        [self, id, words = std::move(words)]() mutable {
          // A late result is dropped when the overlay is gone or another image is shown; otherwise
          // its boxes would be laid over the wrong picture.
          if (!self || self->zoomedImage_ != id) return;
          self->words_ = std::move(words);
          self->update();
        },
        Qt::QueuedConnection);
  });
}

QRectF ImagePeekOverlay::wordFrame(const RecognizedWord& word) const {
  const PeekImage* image = shown();
  if (!image || image->image.isNull()) return {};
  const QRectF frame = imageFrame();
  // Word boxes are in image pixels. An image 400 wide drawn 800 wide gives a factor of 2, so a
  // word at x 50 appears 100 to the right of the frame's left edge.
  const double sx = frame.width() / image->image.width();
  const double sy = frame.height() / image->image.height();
  return QRectF(frame.x() + word.box.x() * sx, frame.y() + word.box.y() * sy, word.box.width() * sx,
                word.box.height() * sy);
}

std::optional<size_t> ImagePeekOverlay::wordAt(QPointF p) const {
  for (size_t i = 0; i < words_.size(); ++i) {
    // Two pixels of slack on each side make small words easier to hit. Where the enlarged boxes
    // overlap, the earlier word wins.
    if (wordFrame(words_[i]).adjusted(-2, -2, 2, 2).contains(p)) return i;
  }
  return std::nullopt;
}

QString ImagePeekOverlay::selectedText() const {
  if (!selectionFirst_ || !selectionLast_) return {};
  return wordsText(words_, *selectionFirst_, *selectionLast_);
}

void ImagePeekOverlay::placeBar() {
  bar_->move((width() - bar_->width()) / 2, height() - 18 - bar_->height());
}

void ImagePeekOverlay::animateTo(double target, int ms) {
  animation_->stop();
  // Starting from the current value lets a close in mid-opening turn back without a jump.
  animation_->setStartValue(progress_);
  animation_->setEndValue(target);
  animation_->setDuration(ms);
  // A slightly underdamped spring opening, an ease-out closing.
  QEasingCurve curve(target > progress_ ? QEasingCurve::OutBack : QEasingCurve::OutCubic);
  if (target > progress_) curve.setOvershoot(0.6);
  animation_->setEasingCurve(curve);
  animation_->start();
}

void ImagePeekOverlay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A second show event must not restart the opening, nor may one during the closing.
  if (appeared_ || closing_) return;
  appeared_ = true;
  setFocus(Qt::OtherFocusReason);
  animateTo(1, kAppearMs);
}

void ImagePeekOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBar();
}

void ImagePeekOverlay::step(int delta) {
  const auto& state = model_.imagePeek();
  if (!state || state->images.size() < 2) return;
  // Nothing is redrawn here; the model's change signal leads to refresh().
  model_.setImagePeek(state->stepped(delta));
}

void ImagePeekOverlay::close() {
  if (closing_) return;
  closing_ = true;
  appeared_ = false;
  animateTo(0, kCloseMs);
  QPointer<AppModel> model(&model_);
  // The timer lasts as long as the closing animation, so the state is cleared about when the image
  // is back in its place. It hangs on the model and captures nothing of the overlay, so it still
  // fires if the overlay is destroyed first.
  QTimer::singleShot(kCloseMs, &model_, [model] {
    if (model) model->setImagePeek(std::nullopt);
  });
}

namespace {

// Super is the command key here: Super+C copies, as do Ctrl+Shift+C and the desktop's own keys
// (Ctrl+C, Ctrl+Insert). The app's copy action would copy the pane's selection instead.
bool isCopyKey(const QKeyEvent& key) {
  if (key.matches(QKeySequence::Copy)) return true;
  // The keypad flag is ignored but the rest must match exactly, so Super+Shift+C is not a copy
  // key.
  const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
  return key.key() == Qt::Key_C && (mods == Qt::MetaModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier));
}

}  // namespace

bool ImagePeekOverlay::eventFilter(QObject* watched, QEvent* event) {
  // Qt offers a key press to the native window object first and to the focused widget afterwards.
  // Taking only the widget's turn keeps one press from stepping twice.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // With no words selected the copy keys fall through to the switch, which lets them pass on.
  // Returning true keeps a handled key from the widget it was meant for.
  if (isCopyKey(*key) && !selectedText().isEmpty()) {
    QGuiApplication::clipboard()->setText(selectedText());
    return true;
  }
  switch (key->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Space: close(); return true;
    case Qt::Key_Left: step(-1); return true;
    case Qt::Key_Right: step(+1); return true;
    default: return false;
  }
}

void ImagePeekOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Fully open, the alpha is 255 * 0.62, rounded to 158.
  p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(255 * kBackdropOpacity * std::clamp(progress_, 0.0, 1.0)))));
  const PeekImage* image = shown();
  if (!image) return;
  const QRectF frame = imageFrame();
  const double t = std::clamp(progress_, 0.0, 1.0);
  const double radius = 2 + 8 * t;
  // A soft shadow below the image, stronger as it arrives.
  for (int i = 6; i >= 1; --i) {
    // Layers are painted from the widest inwards, growing the frame by 12 pixels at i = 6 and by 2
    // at i = 1, so they pile up darkest next to the image.
    const double spread = 36.0 * i / 6;
    p.setPen(Qt::NoPen);
    // When fully open the alpha goes from 7 for the outermost layer to 16 for the innermost.
    p.setBrush(QColor(0, 0, 0, static_cast<int>(0.5 * 255 * t / 6 / (1 + i * 0.3))));
    p.drawRoundedRect(frame.translated(0, 12).adjusted(-spread / 3, -spread / 3, spread / 3, spread / 3), radius + spread / 3,
                      radius + spread / 3);
  }
  QPainterPath clip;
  clip.addRoundedRect(frame, radius, radius);
  // Set after the shadow, which lies outside the frame; the selection marks below are clipped
  // along with the image.
  p.setClipPath(clip);
  p.drawImage(frame, image->image);
  if (selectionFirst_ && selectionLast_) {
    // A drag may run backwards, so the ends are put in order first.
    const auto [first, last] = std::minmax(*selectionFirst_, *selectionLast_);
    for (size_t i = first; i <= last && i < words_.size(); ++i) {
      p.fillRect(wordFrame(words_[i]).adjusted(-2, -1, 2, 1), QColor(64, 132, 255, 110));
    }
  }
}

void ImagePeekOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (imageFrame().contains(event->position())) {
    // A press on a word starts a selection with both ends there. Elsewhere on the image it clears
    // the selection and, if zoomed in, begins a pan. A press outside the image closes the viewer.
    selectionFirst_ = selectionLast_ = wordAt(event->position());
    selecting_ = selectionFirst_.has_value();
    if (!selecting_ && zoom_ > 1) dragFrom_ = event->position();
    update();
    return;
  }
  close();
}

void ImagePeekOverlay::mouseMoveEvent(QMouseEvent* event) {
  const auto word = wordAt(event->position());
  setCursor(word ? Qt::IBeamCursor : Qt::ArrowCursor);
  if (selecting_) {
    // Over a gap between words the last end is kept, so the selection does not flicker.
    if (word && word != selectionLast_) {
      selectionLast_ = word;
      update();
    }
    return;
  }
  if (!dragFrom_) return;
  // Each move adds only the distance since the previous one, hence the update of `dragFrom_` right
  // after.
  pan_ += event->position() - *dragFrom_;
  dragFrom_ = event->position();
  update();
}

void ImagePeekOverlay::mouseReleaseEvent(QMouseEvent*) {
  dragFrom_.reset();
  selecting_ = false;
}

void ImagePeekOverlay::wheelEvent(QWheelEvent* event) {
  // One usual wheel notch is 120 units and zooms by 1.25, so two give 1.5625. Purely sideways
  // scrolling gives 0 and is left alone.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return;
  setZoom(zoom_ * std::pow(1.25, steps), event->position());
  event->accept();
}

void ImagePeekOverlay::setZoom(double zoom, QPointF anchor) {
  const double next = std::clamp(zoom, 1.0, kMaxZoom);
  if (next == zoom_) return;
  // The point under the pointer stays where it is.
  const QPointF centre = baseFrame().center() + pan_;
  // Scaling by k about the anchor moves the centre by (centre - anchor) * (k - 1). With the centre
  // at 500, the pointer at 400 and zoom going from 1 to 2, the centre moves to 600; the point once
  // 100 left of it is now 200 left, still at 400. `zoom_` must still hold the old value here.
  pan_ += (centre - anchor) * (next / zoom_ - 1);
  zoom_ = next;
  // Back at 1 the image returns to the middle, whatever pan had built up.
  if (zoom_ == 1) pan_ = QPointF();
  update();
}

void followImagePeek(AppModel& model, QObject* context, std::function<void(QWidget*)> place) {
  // Shared, so that every copy of the handler sees the same slot. The QPointer inside empties
  // itself if the window deletes the overlay.
  auto overlay = std::make_shared<QPointer<ImagePeekOverlay>>();
  QObject::connect(&model, &AppModel::imagePeekChanged, context, [&model, overlay, place] {
    if (!model.imagePeek()) {
      if (*overlay) {
        // Taken out of the window before the deletion is queued.
        place(nullptr);
        (*overlay)->deleteLater();
        *overlay = nullptr;
      }
      return;
    }
    if (*overlay) {
      (*overlay)->refresh();
      return;
    }
    *overlay = new ImagePeekOverlay(model);
    place(*overlay);
  });
}

void openImagePeek(PanelHostView* view, const ResolvedImage& clicked) {
  auto session = view ? view->session.lock() : nullptr;
  AppModel* model = AppModel::shared();
  if (!session || !model) return;
  QWidget* window = view->window();
  std::vector<PeekImage> images;
  for (ResolvedImage& image : resolvedImages(*session)) {
    const QPointF topLeft = view->surfaceView()->mapTo(window, image.rect.topLeft());
    // A fresh id per opening means the text is read anew each time, even for the same picture.
    images.push_back({QUuid::createUuid(), std::move(image.image), QRectF(topLeft, image.rect.size())});
  }
  // The clicked image is passed on only as its rectangle, mapped just like those in the list so
  // that the two can be compared.
  const QPointF clickedTopLeft = view->surfaceView()->mapTo(window, clicked.rect.topLeft());
  if (auto state = makeImagePeek(std::move(images), QRectF(clickedTopLeft, clicked.rect.size()))) {
    model->setImagePeek(std::move(state));
  }
}

}  // namespace orvanel
