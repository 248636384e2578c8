#include "window/chrome_theme.hpp"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVariantAnimation>
#include <QWindow>

#include <sys/random.h>

#include <array>
#include <cstdint>

// The icons are compiled into the library; this reference keeps them linked in.
static void initWindowIcons() { Q_INIT_RESOURCE(window_icons); }

namespace orvanel {

namespace ChromeTheme {

namespace {
bool& stillFlag() {
  static bool still = qEnvironmentVariable("ORVANEL_STILL_CHROME") == QLatin1String("1");
  return still;
}
}  // namespace

int spaceIndex(int index) { return ((index % kSpaceCount) + kSpaceCount) % kSpaceCount; }

std::pair<QColor, QColor> spaceColors(int index) {
  static const std::array<std::array<float, 6>, kSpaceCount> table = {{
      {1.00f, 0.72f, 0.42f, 0.95f, 0.44f, 0.38f},
      {0.45f, 0.78f, 0.98f, 0.35f, 0.48f, 0.92f},
      {0.78f, 0.56f, 0.98f, 0.52f, 0.36f, 0.90f},
      {0.55f, 0.88f, 0.62f, 0.25f, 0.62f, 0.50f},
      {0.99f, 0.83f, 0.45f, 0.93f, 0.62f, 0.30f},
      {0.72f, 0.78f, 0.86f, 0.45f, 0.52f, 0.64f},
  }};
  const auto& e = table[static_cast<size_t>(spaceIndex(index))];
  return {QColor::fromRgbF(e[0], e[1], e[2]), QColor::fromRgbF(e[3], e[4], e[5])};
}

QLinearGradient spaceGradient(int index, const QRectF& rect) {
  const auto [first, second] = spaceColors(index);
  QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
  gradient.setColorAt(0, first);
  gradient.setColorAt(1, second);
  return gradient;
}

QColor faded(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

QColor textAt(const QColor& textColor, double opacity) { return faded(textColor, 0.92 * opacity); }

bool isStill() { return stillFlag(); }
void setStill(bool still) { stillFlag() = still; }

const QImage& noiseTexture() {
  static const QImage image = [] {
    constexpr int kSide = 256;
    std::array<uint64_t, kSide * kSide> values{};
    auto* bytes = reinterpret_cast<char*>(values.data());
    size_t have = 0;
    while (have < sizeof values) {
      const ssize_t got = getrandom(bytes + have, sizeof values - have, 0);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return QImage();  // no grain rather than a predictable one
      }
      have += static_cast<size_t>(got);
    }
    QImage grey(kSide, kSide, QImage::Format_Grayscale8);
    for (int y = 0; y < kSide; ++y) {
      uchar* line = grey.scanLine(y);
      for (int x = 0; x < kSide; ++x) line[x] = static_cast<uchar>(values[static_cast<size_t>(y * kSide + x)] & 0xff);
    }
    grey.setDevicePixelRatio(2);
    return grey;
  }();
  return image;
}

void paintGrain(QPainter& painter, const QRect& rect, double opacity) {
  if (isStill() || noiseTexture().isNull()) return;
  static const QPixmap tile = QPixmap::fromImage(noiseTexture());
  painter.save();
  painter.setOpacity(opacity);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.setCompositionMode(QPainter::CompositionMode_Overlay);
  painter.drawTiledPixmap(rect, tile);
  painter.restore();
}

void paintFloatingPanel(QPainter& painter, const QRectF& rect, double radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(0.14f, 0.13f, 0.15f, 0.98f));
  painter.drawRoundedRect(rect, radius, radius);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.09f), 1));
  painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.restore();
}

namespace {

// Scrolling slides rows under a pointer that stays put, and no pointer event says so: the rows
// would keep the hover (and a row its peek) of the one the pointer was on before. A move of the
// pointer to where it already is lets the window work out what it is over now, as a real one does.
void followPointerAfterScroll(QScrollArea& scroll, QWidget* content) {
  const QPoint global = QCursor::pos();
  QWidget* hit = QApplication::widgetAt(global);
  QWindow* window = content->window()->windowHandle();
  // Not while a button is held (that move would be a drag) or a menu has the pointer, and only
  // over the visible part of this list.
  const bool overList = hit && content->isAncestorOf(hit) &&
                        scroll.viewport()->rect().contains(scroll.viewport()->mapFromGlobal(global));
  if (!window || !overList || QGuiApplication::mouseButtons() != Qt::NoButton || QApplication::activePopupWidget()) {
    return;
  }
  const QPointF local = window->mapFromGlobal(QPointF(global));
  QMouseEvent move(QEvent::MouseMove, local, local, QPointF(global), Qt::NoButton, Qt::NoButton,
                   QGuiApplication::keyboardModifiers());
  QGuiApplication::sendEvent(window, &move);
}

}  // namespace

void revealAfterLayout(QScrollArea& scroll, std::function<QWidget*()> target, int turns) {
  QMetaObject::invokeMethod(&scroll, [&scroll, target = std::move(target), turns]() mutable {
    if (turns > 1) return revealAfterLayout(scroll, std::move(target), turns - 1);
    QWidget* w = target();
    if (!w) return;
    // Where the rows will be, not where they were: layouts still waiting run first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    scroll.ensureWidgetVisible(w, 0, 0);
  }, Qt::QueuedConnection);
}

void makeClearScroll(QScrollArea& scroll, QWidget* content) {
  scroll.setFrameShape(QFrame::NoFrame);
  scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll.setWidgetResizable(true);
  // The list is worked by the pointer; a click on one of its rows leaves the keyboard in the pane.
  scroll.setFocusPolicy(Qt::NoFocus);
  QPalette clear = scroll.palette();
  clear.setColor(QPalette::Window, Qt::transparent);
  clear.setColor(QPalette::Base, Qt::transparent);
  for (QWidget* w : {static_cast<QWidget*>(&scroll), scroll.viewport(), content}) {
    w->setPalette(clear);
    w->setAutoFillBackground(false);
  }
  scroll.setWidget(content);
  // After the turn that scrolled: a list being shown or laid out is not yet where it will be.
  QObject::connect(scroll.verticalScrollBar(), &QScrollBar::valueChanged, content, [&scroll, content] {
    QMetaObject::invokeMethod(content, [&scroll, content] { followPointerAfterScroll(scroll, content); },
                              Qt::QueuedConnection);
  });
}

QFont uiFont(int points, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  font.setPixelSize(points);
  font.setWeight(weight);
  return font;
}

QPixmap icon(const QString& name, int size, const QColor& color) {
  static QHash<QString, QPixmap> cache;
  const qreal ratio = 2;
  const QString key = QStringLiteral("%1/%2/%3").arg(name).arg(size).arg(color.rgba(), 8, 16);
  if (auto found = cache.constFind(key); found != cache.constEnd()) return *found;
  static const bool registered = (initWindowIcons(), true);
  (void)registered;
  QImage image(QSize(size, size) * ratio, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
  }
  image.setDevicePixelRatio(ratio);
  QPixmap pixmap = QPixmap::fromImage(image);
  cache.insert(key, pixmap);
  return pixmap;
}

void paintIcon(QPainter& painter, const QString& name, const QRectF& box, int size, const QColor& color) {
  const QRectF target(box.center().x() - size / 2.0, box.center().y() - size / 2.0, size, size);
  painter.drawPixmap(target, icon(name, size, color), QRectF(0, 0, size * 2, size * 2));
}

}  // namespace ChromeTheme

ChromeBackground::ChromeBackground(QWidget* parent) : QWidget(parent), fade_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  fade_->setDuration(kFadeMs);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    tintLevel_ = v.toDouble();
    update();
  });
}

void ChromeBackground::setBase(const QColor& base) {
  if (base_ == base) return;
  base_ = base;
  update();
}

void ChromeBackground::setSpaceIndex(std::optional<int> index) {
  if (spaceIndex_ == index) return;
  spaceIndex_ = index;
  // From one space straight to another the tint stays at full and the fade changes nothing, so
  // the new gradient needs a paint of its own.
  if (index && *index != shownIndex_) {
    shownIndex_ = *index;
    update();
  }
  const double target = index ? 1.0 : 0.0;
  fade_->stop();
  if (ChromeTheme::isStill() || !isVisible()) {
    tintLevel_ = target;
    update();
    return;
  }
  fade_->setStartValue(tintLevel_);
  fade_->setEndValue(target);
  fade_->start();
}

// The grain blended into the base colour once per colour: a resize then copies tiles instead of
// blending every pixel again. The tint goes over it, which at these opacities looks the same.
void ChromeBackground::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  if (grainTileBase_ != base_ || grainTile_.isNull()) {
    grainTileBase_ = base_;
    QImage tile(QSize(128, 128) * 2, QImage::Format_RGB32);
    tile.fill(base_);
    tile.setDevicePixelRatio(2);
    {
      QPainter t(&tile);
      ChromeTheme::paintGrain(t, QRect(0, 0, 128, 128), kGrainOpacity);
    }
    grainTile_ = QPixmap::fromImage(tile);
  }
  if (ChromeTheme::isStill()) {
    p.fillRect(event->rect(), base_);
  } else {
    p.drawTiledPixmap(event->rect(), grainTile_, event->rect().topLeft());
  }
  if (tintLevel_ > 0) {
    p.setOpacity(kTintOpacity * tintLevel_);
    p.fillRect(event->rect(), ChromeTheme::spaceGradient(shownIndex_, rect()));
  }
}

}  // namespace orvanel
