/*
 * Turns the inline images of a pane's render state into pictures with their place in the view, and
 * moves images between the pane, files, the clipboard and other programs. resolvedImages does the
 * reading, imageAt picks the one under a point, and the result goes to ImageActions or
 * beginImageDrag. Whatever leaves as a file is PNG written through writeNew, which does not
 * replace a file. Previews, pasted and dragged images go to folders from privateTempFolder, whose
 * empty answer means failure and has to be stopped before a path is built from it.
 */
#include "pane/pane_images.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QLocale>
#include <QMimeData>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <QWindow>

#include "pane/cpu_renderer.hpp"
#include "pane/panel_session.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {

namespace {

// Creates the file only when no file of that name exists, so nothing is ever replaced. A
// file the disk had no room for is removed: its path would name a cut-off image.
bool writeNew(const QString& path, const QByteArray& data) {
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  // QFile buffers what it is given, so a full disk may show only at the flush; both results count.
  if (out.write(data) != data.size() || !out.flush()) {
    // QFile::remove() on the open file keeps it when closing fails, as it does on a full disk.
    out.close();
    QFile::remove(path);
    return false;
  }
  return true;
}

}  // namespace

// The cell size is given in view points and passed on in device pixels; the placement comes back
// in pixels and is divided by the scale again. At scale 2 with padding 4, an x of 40 and a width
// of 100 become 24 and 50 in the view. Images keep the order of the render state.
std::vector<ResolvedImage> resolvedImages(kel_render_state_t* state, double padding, double cellWidth,
                                          double cellHeight, double scale) {
  std::vector<ResolvedImage> out;
  if (!state) return out;
  const size_t count = kel_render_state_kitty_count(state);
  // A scale below 1, zero included, counts as 1, which also keeps the divisions below defined.
  const double s = scale > 1 ? scale : 1;
  // Pixels are read once per image, however many placements show it.
  QHash<uint32_t, QImage> read;
  for (size_t i = 0; i < count; ++i) {
    kel_image_placement_s p{};
    if (!kel_render_state_kitty_placement(state, i, &p, static_cast<float>(cellWidth * s),
                                          static_cast<float>(cellHeight * s))) {
      continue;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (!kel_render_state_kitty_image_info(state, p.id, &width, &height, nullptr) || width == 0 || height == 0) continue;
    auto known = read.find(p.id);
    if (known == read.end()) {
      QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
      // RGBA rows are a multiple of four bytes and need no padding, so a 3 by 2 image is exactly
      // 24 bytes. An image that could not be allocated or was not filled completely becomes null,
      // and the null is remembered too, so further placements of it are skipped without another
      // read.
      const size_t bytes = size_t{width} * height * 4;
      if (image.isNull() || static_cast<size_t>(image.sizeInBytes()) != bytes ||
          kel_render_state_kitty_image_rgba(state, p.id, image.bits(), bytes) != bytes) {
        image = QImage();
      }
      known = read.insert(p.id, image);
    }
    QImage image = *known;
    if (image.isNull()) continue;
    // The source rectangle is in fractions of the image, 0, 0, 1, 1 being all of it. For a width
    // of 200, src_x 0.25 and src_w 0.5 cut 100 pixels starting at 50.
    if (p.src_x != 0 || p.src_y != 0 || p.src_w != 1 || p.src_h != 1) {
      const QRect cut(static_cast<int>(width * p.src_x), static_cast<int>(height * p.src_y),
                      static_cast<int>(width * p.src_w), static_cast<int>(height * p.src_h));
      image = sharedCrop(image, cut);
      if (image.isNull()) continue;
    }
    out.push_back({p.id, p.z_index, QRectF(padding + p.x / s, padding + p.y / s, p.w / s, p.h / s), std::move(image)});
  }
  return out;
}

std::vector<ResolvedImage> resolvedImages(const PanelSession& session) {
  const CPURenderer* renderer = session.cpuRenderer();
  if (!session.renderState() || !renderer) return {};
  const PanelHostView* view = session.hostView();
  const QWindow* window = view && view->window() ? view->window()->windowHandle() : nullptr;
  // A view without a native window yet has no ratio to ask for; 2 is assumed.
  const double scale = window ? window->devicePixelRatio() : 2.0;
  const PanelSession::CellSize m = session.cellSize();
  return resolvedImages(session.renderState(), m.padding, m.width, m.height, scale);
}

// Searches from the back, so where images overlap the last one in the render state's order wins.
// The hit is moved out of the local list and stays valid apart from the session.
std::optional<ResolvedImage> imageAt(const PanelSession& session, QPointF p) {
  auto images = resolvedImages(session);
  for (auto it = images.rbegin(); it != images.rend(); ++it) {
    if (it->rect.contains(p)) return std::move(*it);
  }
  return std::nullopt;
}

namespace ImageActions {

// A variable, so the way files are opened can be replaced; openInViewer also copes with an empty
// one.
std::function<bool(const QUrl&)> opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

// The quotes keep the "a" of "at" from being read as the am/pm mark, and the dots keep colons out
// of the file name.
QString suggestedName(const QDateTime& when) {
  return QStringLiteral("Orvanel Image ") + QLocale::system().toString(when, QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss")) +
         QStringLiteral(".png");
}

void copy(const QImage& image) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setImage(image, QClipboard::Clipboard);
}

namespace {

// Empty data stands for failure, both for a null image and for one that could not be encoded.
QByteArray pngData(const QImage& image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  if (image.isNull() || !image.save(&buffer, "PNG")) return {};
  return data;
}

}  // namespace

std::optional<QString> writePng(const QImage& image, const QString& directory, const QDateTime& when) {
  const QByteArray data = pngData(image);
  // An empty directory is how privateTempFolder reports failure; QDir would take it for the
  // current directory and the image would land there.
  if (data.isEmpty() || directory.isEmpty()) return std::nullopt;
  const QString name = suggestedName(when);
  // Drops ".png" so that the number goes before the extension: "X.png" is followed by "X 2.png",
  // up to "X 999.png".
  const QString stem = name.chopped(4);
  for (int n = 1; n < 1000; ++n) {
    const QString path = QDir(directory).filePath(n == 1 ? name : QStringLiteral("%1 %2.png").arg(stem).arg(n));
    if (QFileInfo::exists(path)) continue;
    // Another program may take the name between the test and the creation. The file then exists
    // and the loop goes on to the next number.
    if (writeNew(path, data)) return path;
    if (!QFileInfo::exists(path)) return std::nullopt;  // the folder refused it; another name will not help
  }
  return std::nullopt;
}

std::optional<QString> saveToDownloads(const QImage& image) {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (downloads.isEmpty() || !QDir().mkpath(downloads)) return std::nullopt;
  return writePng(image, downloads);
}

bool openInViewer(const QImage& image) {
  const auto path = writePng(image, privateTempFolder(QStringLiteral("orvanel-preview")));
  return path && opener && opener(QUrl::fromLocalFile(*path));
}

}  // namespace ImageActions

QString privateTempFolder(const QString& name) {
  // The runtime directory is the user's own (0700); the shared /tmp would let others plant links.
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  const QString folder = QDir(base).filePath(name);
  if (!QDir().mkpath(folder)) return {};
  // Set on each call, since mkpath also succeeds for a folder that was already there with wider
  // permissions.
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  static QSet<QString> pruned;
  // Old files are cleared once per folder and run, at its first use. Files written later in the
  // run are left alone by it, so paths already typed or handed to other programs keep working.
  if (!pruned.contains(folder)) {
    pruned.insert(folder);
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    for (QDirIterator it(folder, QDir::Files); it.hasNext();) {
      const QFileInfo file(it.next());
      if (file.lastModified() < dayAgo) QFile::remove(file.filePath());
    }
  }
  return folder;
}

// PNG bytes are written as they came, without decoding; only without them is a TIFF or Qt's own
// image converted to PNG.
std::optional<QString> writeImageToTemporaryFile(const QMimeData* data) {
  if (!data) return std::nullopt;
  QByteArray png = data->data(QStringLiteral("image/png"));
  if (png.isEmpty()) {
    QImage image;
    const QByteArray tiff = data->data(QStringLiteral("image/tiff"));
    if (!tiff.isEmpty()) {
      image.loadFromData(tiff, "TIFF");
    } else if (data->hasImage()) {
      image = qvariant_cast<QImage>(data->imageData());
    }
    if (image.isNull()) return std::nullopt;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
  }
  if (png.isEmpty()) return std::nullopt;
  const QString folder = privateTempFolder(QStringLiteral("orvanel-pasted"));
  if (folder.isEmpty()) return std::nullopt;
  // Eight hexadecimal digits keep the typed path short. Should the name be taken, writeNew refuses
  // it and the answer is none.
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
  const QString path = QDir(folder).filePath(QStringLiteral("image-%1.png").arg(id));
  if (!writeNew(path, png)) return std::nullopt;
  return path;
}

void beginImageDrag(PanelHostView* view, const ResolvedImage& hit) {
  if (!view) return;
  // Other programs take a dragged file by its path, so the PNG exists before the drag starts.
  const auto path = ImageActions::writePng(hit.image, privateTempFolder(QStringLiteral("orvanel-dragged")));
  if (!path) return;
  auto* mime = new QMimeData();
  mime->setUrls({QUrl::fromLocalFile(*path)});
  // The pixels go along for targets that take an image rather than a file.
  mime->setImageData(hit.image);
  auto* drag = new QDrag(view);
  drag->setMimeData(mime);
  const QRect frame = hit.rect.toAlignedRect();
  // An image smaller than a point still gets a pixmap of at least 1 by 1, since scaling to an
  // empty size gives a null image.
  drag->setPixmap(QPixmap::fromImage(
      hit.image.scaled(frame.size().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  // Only copying is offered, so a target cannot ask to move the file. The drag owns the MIME data,
  // and Qt deletes the drag when it is over.
  drag->exec(Qt::CopyAction);
}

}  // namespace orvanel
