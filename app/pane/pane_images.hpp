// Inline images of a pane as the pointer and the image menu see them, and what can be done with
// one: copy it, save it to Downloads, open it in the default viewer, drag it out as a PNG file.
// A pasted image becomes a PNG file whose path is typed. Main thread only.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "capi/kel_render_state.h"

class QMimeData;

namespace orvanel {

class PanelHostView;
class PanelSession;

// One image placement in surface-view points, its pixels cut to the placement's source rectangle.
struct ResolvedImage {
  uint32_t imageID = 0;
  int32_t zIndex = 0;
  QRectF rect;
  QImage image;
};

// The snapshot's placements in its order (by z-index); `padding` and the cell size in points,
// `scale` device pixels per point.
std::vector<ResolvedImage> resolvedImages(kel_render_state_t* state, double padding, double cellWidth,
                                          double cellHeight, double scale);
std::vector<ResolvedImage> resolvedImages(const PanelSession& session);
// The topmost image under a point of the surface view.
std::optional<ResolvedImage> imageAt(const PanelSession& session, QPointF p);

namespace ImageActions {

// "Orvanel Image 2026-03-05 at 14.07.09.png"
QString suggestedName(const QDateTime& when = QDateTime::currentDateTime());
void copy(const QImage& image);
// Writes the PNG under the suggested name, or that name with " 2", " 3"... before ".png" when it
// is taken: an earlier file is never replaced. The path written, or none.
std::optional<QString> writePng(const QImage& image, const QString& directory,
                                const QDateTime& when = QDateTime::currentDateTime());
// Into the user's Downloads folder.
std::optional<QString> saveToDownloads(const QImage& image);
// A PNG in the app's private temporary folder, opened in the default viewer.
bool openInViewer(const QImage& image);
// Opens a file in the desktop's default application; tests replace it.
extern std::function<bool(const QUrl&)> opener;

}  // namespace ImageActions

// A folder of the app's own under the user's runtime directory (mode 0700), made on first use;
// files older than a day are removed from it the first time in a run.
QString privateTempFolder(const QString& name);
// The clipboard's or a drop's image as a new PNG in the private "orvanel-pasted" folder
// ("image-XXXXXXXX.png"); none without image data or when it cannot be written.
std::optional<QString> writeImageToTemporaryFile(const QMimeData* data);

// Drags the image out of the pane as a PNG file.
void beginImageDrag(PanelHostView* view, const ResolvedImage& hit);

}  // namespace orvanel
