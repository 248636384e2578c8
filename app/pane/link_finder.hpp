// Links on a pane's screen: found in the visible rows with a URL grammar of our own (RE2), mapped
// back to the cells they cover, hit-tested and underlined. Main thread only.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace orvanel {

struct TerminalLink {
  struct Run {
    int row = 0;
    int begin = 0;  // columns begin ..< end
    int end = 0;
    bool operator==(const Run&) const = default;
  };
  QUrl url;
  QString text;
  std::vector<Run> runs;
  bool operator==(const TerminalLink&) const = default;
};

namespace LinkFinder {

// The schemes that are links, and the only ones ever opened.
const QStringList& allowedSchemes();
bool isAllowedScheme(const QUrl& url);
// Rows cell by cell, each cell its character with the marks that combine with it (the second
// cell of a wide character a space); a row of `columns` cells or more continues into the next.
std::vector<TerminalLink> links(const std::vector<QStringList>& cellRows, int columns);
// The same for rows of one character a cell.
std::vector<TerminalLink> links(const QStringList& rows, int columns);

}  // namespace LinkFinder

// Cell size and inset of a pane's surface, in view points, and its grid.
struct LinkGeometry {
  double cellWidth = 0;
  double cellHeight = 0;
  double padding = 0;
  int columns = 0;
  int rows = 0;
};

std::optional<TerminalLink> linkAt(const std::vector<TerminalLink>& links, const LinkGeometry& g, QPointF p);
// One rectangle per run, 1 point above the bottom edge of the run's cells.
std::vector<QRectF> underlineRects(const TerminalLink& link, const LinkGeometry& g);

namespace LinkSafety {
inline const QString kLookalike = QStringLiteral("Lookalike domain: this is not the name shown on screen");
std::optional<QString> caution(const QUrl& url);
}  // namespace LinkSafety

// Where a peek card of `card` size goes for a link whose first underline is `anchor`, inside a
// surface of `bounds`: below the link, or above it when it would not fit; 8 points from the edges.
QPointF peekOrigin(const QRectF& anchor, QSizeF card, const QRectF& bounds);

// Hands a URL to the desktop. Tests replace `open` to record what would have been opened.
struct UrlOpener {
  static std::function<void(const QUrl&)>& open();
  // Opens only links of an allowed scheme (compared in lower case); false when nothing opened.
  static bool openIfAllowed(const QUrl& url);
};

}  // namespace orvanel
