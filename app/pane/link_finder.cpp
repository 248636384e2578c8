#include "pane/link_finder.hpp"

#include <QDesktopServices>

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "capi/kel.h"

namespace orvanel {

namespace {

// The URL grammar. A link is either
//  - one of the allowed schemes written out, then ":" and a run of characters that may stand in
//    a URL (RFC 3986's unreserved, reserved and percent characters, and any non-ASCII letter of
//    an international name); never spaces, quotes, angle brackets, braces, "|", "\", "^" or "`";
//  - or a bare e-mail address: a local part of letters, digits and "._%+-", "@", and a host of
//    dot-separated labels that ends in a top-level name of two letters or more.
// The scheme compares without case. What the run may end with is trimmed afterwards (see
// trimTail), since a sentence around a URL puts its punctuation right after it.
constexpr const char* kUrlGrammar =
    R"((?i)\b(?:https?|ftps?|sftp|ssh|ircs?|gemini|gopher|news|magnet|mailto):[^\s<>"`{}|\\^]+)"
    R"(|[A-Za-z0-9._%+\-]+@[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)"
    R"((?:\.[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)*\.[A-Za-z]{2,})";

const RE2& grammar() {
  static const RE2 re(kUrlGrammar);
  return re;
}

// Sentence punctuation after a URL is not part of it, in any script (。 and 、 or a closing quote
// end a URL in running text as . and , do); a closing bracket is, when the URL opened it. The
// second cell of a wide character goes with the character. The end past the URL's last cell.
size_t trimTail(const std::u32string& text, const std::vector<bool>& spacer, size_t begin, size_t end) {
  auto count = [&](auto is) { return std::count_if(text.begin() + begin, text.begin() + end, is); };
  auto category = [](char32_t c) { return QChar::category(static_cast<char32_t>(c)); };
  while (end > begin) {
    size_t at = end - 1;
    while (at > begin && spacer[at]) --at;
    const char32_t last = text[at];
    bool trim = false;
    if (last < 0x80) {
      const char32_t open = last == U')' ? U'(' : last == U']' ? U'[' : 0;
      trim = last == U'.' || last == U',' || last == U':' || last == U';' || last == U'!' || last == U'?' ||
             last == U'\'' || last == U'*' ||
             (open && count([&](char32_t c) { return c == last; }) > count([&](char32_t c) { return c == open; }));
    } else {
      const QChar::Category kind = category(last);
      auto opening = [&](char32_t c) { return c >= 0x80 && category(c) == QChar::Punctuation_Open; };
      auto closing = [&](char32_t c) { return c >= 0x80 && category(c) == QChar::Punctuation_Close; };
      trim = kind == QChar::Punctuation_Other || kind == QChar::Punctuation_InitialQuote ||
             kind == QChar::Punctuation_FinalQuote || (kind == QChar::Punctuation_Close && count(closing) > count(opening));
    }
    if (!trim) break;
    end = at;
  }
  return end;
}

struct Segment {
  int row;
  size_t start;
  size_t length;
};

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A cell's width as the core measures its cluster: 2 for a wide character, whose second cell
// follows it.
bool isWide(const std::u32string& cell) {
  if (cell.empty()) return false;
  uint8_t width = 1;
  kel_cluster_width(reinterpret_cast<const uint32_t*>(cell.data()), cell.size(), &width);
  return width == 2;
}

// One paragraph cell by cell: each cell's character with the marks that combine with it.
// `spacer` marks the second cells of wide characters: they stand in the text as spaces to keep
// one entry a column, but are no part of what the text says.
struct Cells {
  std::vector<std::u32string> text;
  std::vector<bool> spacer;
  void clear() {
    text.clear();
    spacer.clear();
  }
};

void scanParagraph(const Cells& cells, const std::vector<Segment>& segments, std::vector<TerminalLink>& out) {
  const std::vector<std::u32string>& text = cells.text;
  if (std::none_of(text.begin(), text.end(), [](const std::u32string& c) { return c == U":" || c == U"@"; })) return;
  // The first character of each cell, for the trimming rules.
  std::u32string bases;
  bases.reserve(text.size());
  for (const std::u32string& c : text) bases.push_back(c.empty() ? U' ' : c.front());
  std::string utf8;
  utf8.reserve(text.size());
  std::vector<size_t> charAt;  // byte offset to cell
  charAt.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (cells.spacer[i]) continue;
    for (char32_t c : text[i]) appendUtf8(utf8, c);
    charAt.resize(utf8.size(), i);
  }
  charAt.push_back(text.size());

  re2::StringPiece input(utf8);
  re2::StringPiece match;
  size_t pos = 0;
  while (pos < utf8.size() && grammar().Match(input, pos, utf8.size(), RE2::UNANCHORED, &match, 1)) {
    const size_t byteBegin = static_cast<size_t>(match.data() - utf8.data());
    const size_t byteEnd = byteBegin + match.size();
    pos = std::max(byteEnd, byteBegin + 1);
    if (byteEnd == byteBegin) continue;
    const size_t start = charAt[byteBegin];
    // The cell of the match's last byte is taken whole (a match may end among its marks), and so
    // is the second cell of a wide character.
    size_t whole = charAt[byteEnd - 1] + 1;
    while (whole < text.size() && cells.spacer[whole]) ++whole;
    const size_t end = trimTail(bases, cells.spacer, start, whole);
    if (end <= start) continue;
    std::u32string said;
    for (size_t i = start; i < end; ++i) {
      if (!cells.spacer[i]) said += text[i];
    }
    const QString linkText = QString::fromUcs4(said.data(), static_cast<qsizetype>(said.size()));
    const qsizetype colon = linkText.indexOf(QLatin1Char(':'));
    const bool written = colon > 0 && LinkFinder::allowedSchemes().contains(linkText.left(colon).toLower());
    QUrl url;
    if (written) {
      // Something to reach after the scheme: "http://" alone is no link.
      const QString rest = linkText.mid(colon + 1);
      if (std::none_of(rest.begin(), rest.end(), [](QChar c) { return c.isLetterOrNumber(); })) continue;
      url = QUrl(linkText, QUrl::TolerantMode);
    } else {
      url = QUrl(QStringLiteral("mailto:") + linkText, QUrl::TolerantMode);
    }
    if (!url.isValid() || !LinkFinder::isAllowedScheme(url)) continue;
    TerminalLink link{url, linkText, {}};
    for (const Segment& s : segments) {
      const size_t lo = std::max(start, s.start);
      const size_t hi = std::min(s.start + s.length, end);
      if (lo < hi) link.runs.push_back({s.row, int(lo - s.start), int(hi - s.start)});
    }
    if (!link.runs.empty()) out.push_back(std::move(link));
  }
}

}  // namespace

namespace LinkFinder {

const QStringList& allowedSchemes() {
  static const QStringList schemes = {"http", "https", "mailto", "ftp",    "ftps",   "ssh",   "sftp",
                                      "irc",  "ircs",  "gemini", "gopher", "news",   "magnet"};
  return schemes;
}

bool isAllowedScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return !scheme.isEmpty() && allowedSchemes().contains(scheme);
}

std::vector<TerminalLink> links(const std::vector<QStringList>& cellRows, int columns) {
  std::vector<TerminalLink> out;
  if (columns <= 0 || cellRows.empty() || !grammar().ok()) return out;
  Cells cells;
  std::vector<Segment> segments;
  for (size_t r = 0; r < cellRows.size(); ++r) {
    const QStringList& row = cellRows[r];
    segments.push_back({static_cast<int>(r), cells.text.size(), static_cast<size_t>(row.size())});
    for (qsizetype k = 0; k < row.size(); ++k) {
      const QList<uint> cps = row[k].toUcs4();
      std::u32string cell(cps.begin(), cps.end());
      const bool spacer = k > 0 && cell == U" " && !cells.spacer.back() && isWide(cells.text.back());
      cells.text.push_back(std::move(cell));
      cells.spacer.push_back(spacer);
    }
    // A full row goes on in the next; so does one short of the last column when the next row
    // begins with a wide character, which did not fit in that column.
    const bool continues =
        r + 1 < cellRows.size() &&
        (row.size() >= columns || (row.size() == columns - 1 && !cellRows[r + 1].isEmpty() &&
                                   isWide(cellRows[r + 1].front().toStdU32String())));
    if (continues) continue;
    if (!cells.text.empty()) scanParagraph(cells, segments, out);
    cells.clear();
    segments.clear();
  }
  return out;
}

std::vector<TerminalLink> links(const QStringList& rows, int columns) {
  std::vector<QStringList> cellRows;
  cellRows.reserve(static_cast<size_t>(rows.size()));
  for (const QString& row : rows) {
    QStringList cells;
    for (uint cp : row.toUcs4()) {
      const char32_t c = cp;
      cells.push_back(QString::fromUcs4(&c, 1));
    }
    cellRows.push_back(std::move(cells));
  }
  return links(cellRows, columns);
}

}  // namespace LinkFinder

std::optional<TerminalLink> linkAt(const std::vector<TerminalLink>& links, const LinkGeometry& g, QPointF p) {
  if (!(g.cellWidth > 0) || !(g.cellHeight > 0)) return std::nullopt;
  if (p.x() < g.padding || p.y() < g.padding) return std::nullopt;
  const double col = std::trunc((p.x() - g.padding) / g.cellWidth);
  const double row = std::trunc((p.y() - g.padding) / g.cellHeight);
  if (!(col >= 0 && col < g.columns && row >= 0 && row < g.rows)) return std::nullopt;
  for (const TerminalLink& link : links) {
    for (const TerminalLink::Run& run : link.runs) {
      if (run.row == int(row) && int(col) >= run.begin && int(col) < run.end) return link;
    }
  }
  return std::nullopt;
}

std::vector<QRectF> underlineRects(const TerminalLink& link, const LinkGeometry& g) {
  std::vector<QRectF> rects;
  if (!(g.cellWidth > 0) || !(g.cellHeight > 0)) return rects;
  const double thickness = std::max(std::round(g.cellHeight * 0.05), 1.0);
  for (const TerminalLink::Run& run : link.runs) {
    rects.emplace_back(g.padding + g.cellWidth * run.begin, g.padding + g.cellHeight * (run.row + 1) - thickness - 1,
                       g.cellWidth * (run.end - run.begin), thickness);
  }
  return rects;
}

namespace LinkSafety {

std::optional<QString> caution(const QUrl& url) {
  const QString host = url.host(QUrl::FullyEncoded);
  if (host.isEmpty()) return std::nullopt;
  const QStringList labels = host.split(QLatin1Char('.'));
  const bool encoded = std::any_of(labels.begin(), labels.end(), [](const QString& l) {
    return l.startsWith(QLatin1String("xn--"), Qt::CaseInsensitive);
  });
  const bool nonAscii = std::any_of(host.begin(), host.end(), [](QChar c) { return c.unicode() > 0x7F; });
  if (encoded || host.contains(QLatin1Char('%')) || nonAscii) return kLookalike;
  return std::nullopt;
}

}  // namespace LinkSafety

QPointF peekOrigin(const QRectF& anchor, QSizeF card, const QRectF& bounds) {
  constexpr double kGap = 6;
  constexpr double kEdge = 8;
  double y = anchor.bottom() + kGap;
  if (y + card.height() > bounds.bottom()) y = anchor.top() - card.height() - kGap;
  const double x = std::min(std::max(anchor.left(), kEdge), std::max(bounds.right() - card.width() - kEdge, kEdge));
  return {x, y};
}

std::function<void(const QUrl&)>& UrlOpener::open() {
  static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return opener;
}

bool UrlOpener::openIfAllowed(const QUrl& url) {
  if (!LinkFinder::isAllowedScheme(url)) return false;
  if (open()) open()(url);
  return true;
}

}  // namespace orvanel
