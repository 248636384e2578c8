// Link detection, hover geometry, the peek card, the caution rule, hint labels and hint keys,
// and the opener's scheme gate; no core needed.
#include <QKeyEvent>
#include <QLabel>
#include <QSet>
#include <QWidget>

#include <tuple>

#include <gtest/gtest.h>

#include "pane/link_finder.hpp"
#include "pane/link_hints.hpp"
#include "pane/link_hover.hpp"

namespace orvanel {
namespace {

using Run = TerminalLink::Run;

struct FinderCase {
  const char* name;
  QStringList rows;
  // Width of the grid. It decides whether a row is full and so whether a URL may go on in the next
  // row; 0 must yield no links.
  int columns;
  // url, text, runs of each expected link, in order
  std::vector<std::tuple<QString, QString, std::vector<Run>>> links;
};

TEST(LinkFinderTest, FindsWhatTheGrammarAllowsAndMapsItToCells) {
  // The length has to equal the 34 columns given in the case that uses it, since a full row is
  // what lets the URL go on. There, 30 characters come from columns 4 to 34 and "bbb/end" adds
  // columns 0 to 7 of row 1. Change the text and the width together.
  const QString wrapped1 = QStringLiteral("see https://example.com/aaaaaaaaaa");  // 34 characters
  const std::vector<FinderCase> cases = {
      {"visit", {"Visit https://example.com/docs"}, 80,
       {{"https://example.com/docs", "https://example.com/docs", {{0, 6, 30}}}}},
      {"wrapped full-width row joins the next",
       {wrapped1, "bbb/end and more"},
       34,
       {{"https://example.com/aaaaaaaaaabbb/end", "https://example.com/aaaaaaaaaabbb/end", {{0, 4, 34}, {1, 0, 7}}}}},
      {"a real line end short of the width does not join",
       {"https://example.com/a", "bbb"},
       80,
       {{"https://example.com/a", "https://example.com/a", {{0, 0, 21}}}}},
      {"mailto written out", {"mail mailto:me@example.org now"}, 80,
       {{"mailto:me@example.org", "mailto:me@example.org", {{0, 5, 26}}}}},
      {"bare e-mail becomes mailto", {"write to me@example.org."}, 80,
       {{"mailto:me@example.org", "me@example.org", {{0, 9, 23}}}}},
      {"bare host is no link", {"go to www.example.com today"}, 80, {}},
      {"file scheme is no link", {"file:///etc/passwd"}, 80, {}},
      {"other schemes are no links", {"javascript:alert(1) data:text/html,x vnc://host"}, 80, {}},
      {"upper-case scheme", {"HTTPS://EXAMPLE.COM/X"}, 80, {{"https://example.com/X", "HTTPS://EXAMPLE.COM/X", {{0, 0, 21}}}}},
      {"sentence punctuation and an unopened bracket are trimmed",
       {"(see https://example.com/a_(b), and https://x.org/y.)"},
       80,
       {{"https://example.com/a_(b)", "https://example.com/a_(b)", {{0, 5, 30}}},
        {"https://x.org/y", "https://x.org/y", {{0, 36, 51}}}}},
      {"the scheme alone is no link", {"http:// and ssh://git@host"}, 80,
       {{"ssh://git@host", "ssh://git@host", {{0, 12, 26}}}}},
      {"one column a character, outside the BMP too", {"\u4e2d\U0001F600 https://a.cn"}, 80,
       {{"https://a.cn", "https://a.cn", {{0, 3, 15}}}}},
      {"a wide character's second cell is no space in the URL", {"go http://\u4e2d \u6587 .example/p x"}, 80,
       {{"http://xn--fiq228c.example/p", "http://\u4e2d\u6587.example/p", {{0, 3, 24}}}}},
      {"a space after a wide character's second cell still ends the URL",
       {"http://a.cn/\u4e2d  next"}, 80, {{"http://a.cn/\u4e2d", "http://a.cn/\u4e2d", {{0, 0, 14}}}}},
      {"a wide character that did not fit in the last column carries the URL on",
       {"see https://a.cn/xx", "\u4e2d \u6587 /end x"}, 20,
       {{"https://a.cn/xx\u4e2d\u6587/end", "https://a.cn/xx\u4e2d\u6587/end", {{0, 4, 19}, {1, 0, 8}}}}},
      {"a row one short of the width ends before a narrow character", {"see https://a.cn/xx", "yy/end"}, 20,
       {{"https://a.cn/xx", "https://a.cn/xx", {{0, 4, 19}}}}},
      {"sentence punctuation and quotes of other scripts end a URL too",
       {"\u8a73 \u7d30 https://example.com/docs\u3002  \u201chttps://q.example.com/x\u201d"}, 80,
       {{"https://example.com/docs", "https://example.com/docs", {{0, 4, 28}}},
        {"https://q.example.com/x", "https://q.example.com/x", {{0, 32, 55}}}}},
      {"a full-width closing bracket is the URL's only when it opened it",
       {"\uff08 https://a.cn/x\uff09  https://a.cn/w\uff08 x\uff09 "}, 80,
       {{"https://a.cn/x", "https://a.cn/x", {{0, 2, 16}}},
        {"https://a.cn/w\uff08x\uff09", "https://a.cn/w\uff08x\uff09", {{0, 19, 38}}}}},
      {"no columns, no links", {"https://example.com"}, 0, {}},
  };
  for (const FinderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TerminalLink> found = LinkFinder::links(c.rows, c.columns);
    // Stops the test on a wrong count, because the loop below indexes both lists by the same i and
    // would otherwise read past the shorter one.
    ASSERT_EQ(found.size(), c.links.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].url.toString(), std::get<0>(c.links[i]));
      EXPECT_EQ(found[i].text, std::get<1>(c.links[i]));
      // Runs count columns, not characters of the text. In the "second cell" case the text has 19
      // characters, but its two wide ones take two columns each, so the run is 21 columns long,
      // from 3 to 24.
      EXPECT_EQ(found[i].runs, std::get<2>(c.links[i]));
    }
  }
}

// Rows as the pane reads them, cell by cell: a cell may hold a character and its marks.
TEST(LinkFinderTest, MarksOnACellBelongToTheLinkAndKeepItsColumns) {
  // Each argument becomes one cell, so a letter and its combining mark stay together in a single
  // entry.
  auto cells = [](std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* c : list) out << QString::fromUtf8(c);
    return out;
  };
  // Gives every code point a cell of its own. Going through UCS-4 keeps a character outside the
  // BMP whole, where stepping over the QString would split it into two surrogates.
  auto spelled = [](const char* text) {
    QStringList out;
    for (uint cp : QString::fromUtf8(text).toUcs4()) {
      const char32_t c = cp;
      out << QString::fromUcs4(&c, 1);
    }
    return out;
  };
  const struct {
    const char* name;
    QStringList row;
    const char* text;  // the link text
    TerminalLink::Run run;
  } cases[] = {
      // A host read without its accent is another host; the card and the opener must see café.
      {"an accent on a host letter", spelled("go https://caf") + cells({"e\u0301"}) + spelled(".example.com/x now"),
       "https://cafe\u0301.example.com/x", {0, 3, 29}},
      {"an accent on the last letter", spelled("https://a.example/caf") + cells({"e\u0301"}) + spelled(" next"),
       "https://a.example/cafe\u0301", {0, 0, 22}},
      // U+2714 U+FE0F is wide only with its selector; its second cell is no space in the URL.
      {"a wide emoji cluster inside the path",
       spelled("see https://a.example/") + cells({"\u2714\uFE0F", " "}) + spelled("/ok"), "https://a.example/\u2714\uFE0F/ok",
       {0, 4, 27}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector makes this QStringList one row of cells. Passed bare, as in the test above, a
    // QStringList is a list of whole rows.
    const std::vector<TerminalLink> found = LinkFinder::links(std::vector<QStringList>{c.row}, 80);
    ASSERT_EQ(found.size(), 1u);
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(found[0].text, text);
    EXPECT_EQ(found[0].runs, std::vector<TerminalLink::Run>{c.run});
    EXPECT_EQ(found[0].url, QUrl(text, QUrl::TolerantMode));
  }
  // Depends on the accented host staying first in the table. Calling front() is fine here, since
  // the assertion in the loop ends the test unless each case found exactly one link.
  const TerminalLink accented = LinkFinder::links(std::vector<QStringList>{cases[0].row}, 80).front();
  EXPECT_NE(accented.url.host(), QStringLiteral("cafe.example.com"));
  EXPECT_TRUE(LinkSafety::caution(accented.url)) << "a host that is not plain ASCII gets the caution";
}

TEST(LinkGeometryTest, HitTestAndUnderline) {
  const TerminalLink link{QUrl("https://a.b"), "https://a.b", {{2, 6, 17}}};
  // Cells 10 wide and 18 high, padding of 6, 80 columns and 24 rows. The expected points and
  // rectangles below are worked out from these numbers.
  const LinkGeometry g{10, 18, 6, 80, 24};
  auto at = [&](double x, double y) { return linkAt({link}, g, QPointF(x, y)).has_value(); };
  // The middle of row 2, which spans y 42 to 60.
  const double rowY = 6 + 18 * 2 + 9;
  EXPECT_FALSE(at(3, rowY));                      // inside the padding
  // x is 171, and (171 - 6) / 10 falls in column 16. The run ends before column 17, so the next
  // check, one cell further on, must miss.
  EXPECT_TRUE(at(6 + 10 * 16 + 5, rowY));         // last column of the run
  EXPECT_FALSE(at(6 + 10 * 17 + 5, rowY));        // one column to the right
  EXPECT_FALSE(at(6 + 10 * 8, 6 + 18 * 24 + 1));  // below the grid
  EXPECT_FALSE(linkAt({link}, LinkGeometry{}, QPointF(50, 50)).has_value());

  const std::vector<QRectF> thin = underlineRects(link, g);
  ASSERT_EQ(thin.size(), 1u);
  // Left edge 6 + 10 * 6 = 66, width 11 cells of 10. Row 2 ends at y 60, and the line one point
  // thick starts at 58, which leaves one point free beneath it.
  EXPECT_EQ(thin[0], QRectF(66, 6 + 18 * 3 - 1 - 1, 110, 1));
  // The thickness follows the cell height: 1 at a height of 18, 2 at 40.
  EXPECT_EQ(underlineRects(link, LinkGeometry{10, 40, 6, 80, 24})[0].height(), 2);
}

TEST(LinkPeekTest, PlacementBelowAboveAndInsideTheEdges) {
  const QRectF bounds(0, 0, 800, 400);
  const QSizeF card(200, 46);
  // Below the link, 6 points under its underline.
  EXPECT_EQ(peekOrigin(QRectF(100, 50, 80, 1), card, bounds), QPointF(100, 57));
  // The last row: above the link.
  EXPECT_EQ(peekOrigin(QRectF(100, 390, 80, 1), card, bounds), QPointF(100, 390 - 46 - 6));
  // Near the right edge: pushed left to end 8 points inside.
  EXPECT_EQ(peekOrigin(QRectF(700, 50, 80, 1), card, bounds).x(), 800 - 200 - 8);
  // Never less than 8 from the left, even when the card is wider than the surface.
  EXPECT_EQ(peekOrigin(QRectF(2, 50, 80, 1), card, bounds).x(), 8);
  // Keeping 8 points free on the right would put this card at 800 - 900 - 8 = -108, so the left
  // margin has to win over the right one.
  EXPECT_EQ(peekOrigin(QRectF(300, 50, 80, 1), QSizeF(900, 46), bounds).x(), 8);
}

TEST(LinkPeekTest, CautionTableAndCardSize) {
  struct Case {
    const char* url;
    bool caution;
  };
  const Case cases[] = {
      {"https://example.com/x", false},
      {"https://xn--80ak6aa92e.com/", true},
      {"https://mail.xn--e1afmkfd.org/", true},
      {"https://\u0430pple.com/", true},  // Cyrillic a: encoded to xn--
      {"https://%D0%B0pple.com/", true},  // percent-encoded Cyrillic a
      {"mailto:me@example.org", false},  // no host
  };
  QWidget surface;
  // Declared after the surface it is built on, so it is destroyed before it.
  LinkPeekView card(&surface);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const QUrl url(QString::fromUtf8(c.url), QUrl::TolerantMode);
    EXPECT_EQ(LinkSafety::caution(url).has_value(), c.caution);
    const QSize size = card.present(TerminalLink{url, c.url, {{0, 0, 1}}}, 784);
    // The caution line makes the card 15 points taller, 61 instead of 46. The same card is
    // presented for each case, so a plain URL after a cautioned one must bring the height back
    // down.
    EXPECT_EQ(size.height(), c.caution ? 61 : 46);
    EXPECT_GE(size.width(), LinkPeekView::kMinWidth);
    // The surface is not shown in this test, so isVisible() would be false for every case;
    // isHidden() tells whether the label itself was hidden.
    EXPECT_EQ(card.cautionLabel()->isHidden(), !c.caution);
  }
  // Without a host both lines show the absolute string.
  card.present(TerminalLink{QUrl("mailto:me@example.org"), "me@example.org", {{0, 0, 1}}}, 784);
  EXPECT_EQ(card.hostLabel()->text(), QStringLiteral("mailto:me@example.org"));
  EXPECT_EQ(card.urlLabel()->text(), QStringLiteral("mailto:me@example.org"));
  // A long address: as wide as allowed, its middle elided.
  const QString longUrl = QStringLiteral("https://example.com/") + QString(300, QLatin1Char('a')) + QStringLiteral("/end");
  EXPECT_EQ(card.present(TerminalLink{QUrl(longUrl), longUrl, {{0, 0, 1}}}, 384).width(), 384);
  EXPECT_TRUE(card.urlLabel()->text().contains(QChar(0x2026)));
  EXPECT_TRUE(card.urlLabel()->text().endsWith(QStringLiteral("/end")));
}

// Labels follow the keyboard rows (a, s, d, f and so on to m), not the alphabet. Past 26 all
// labels get two letters, so none is the beginning of another. With 30, the last index is 29: 29 /
// 26 = 1 gives "s", the remainder 3 gives "f". Two letters allow 26 * 26 = 676 labels, so 700 is
// cut to that.
TEST(HintLabelsTest, OneLetterUpTo26ThenTwoLettersUpTo676) {
  struct Case {
    int count;
    int size;
    QString first;
    QString last;
  };
  const Case cases[] = {{0, 0, "", ""},       {3, 3, "a", "d"},       {26, 26, "a", "m"},
                        {27, 27, "aa", "sa"}, {30, 30, "aa", "sf"},   {700, 676, "aa", "mm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const QStringList labels = HintLabels::labels(c.count);
    ASSERT_EQ(labels.size(), c.size);
    // first() and last() need a list that is not empty.
    if (c.size == 0) continue;
    EXPECT_EQ(labels.first(), c.first);
    EXPECT_EQ(labels.last(), c.last);
    // A set drops duplicates, so an equal size shows that every label is unique.
    EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), c.size);
  }
  EXPECT_EQ(HintLabels::labels(3), (QStringList{"a", "s", "d"}));
  // The step where the first letter changes: index 25 is "am", index 26 is "sa".
  EXPECT_EQ(HintLabels::labels(27).mid(25), (QStringList{"am", "sa"}));
}

// Gives hint i the host h<i>.example, so a test can tell from the opened URL which hint was
// chosen. The loop is bound by the labels, which may be fewer than count.
std::vector<HintOverlayView::Hint> hintsFor(int count) {
  std::vector<HintOverlayView::Hint> hints;
  const QStringList labels = HintLabels::labels(count);
  for (int i = 0; i < labels.size(); ++i) {
    const QString url = QStringLiteral("https://h%1.example/").arg(i);
    hints.push_back({labels[i], QRectF(0, i * 10, 8, 10), TerminalLink{QUrl(url), url, {{i, 0, 1}}}});
  }
  return hints;
}

TEST(HintOverlayTest, AcceptNarrowsOpensAndDismisses) {
  QWidget surface;
  HintOverlayView overlay(&surface);
  overlay.setHints(hintsFor(27));
  // Only "sa" starts with "s" among 27 labels, yet one match is not enough to open: the label has
  // to be typed in full. "sa" is index 26, hence h26 below.
  EXPECT_EQ(overlay.accept("s"), HintOverlayView::Outcome::pending);
  EXPECT_EQ(overlay.typed(), "s");
  EXPECT_EQ(overlay.accept("A"), HintOverlayView::Outcome::opened);  // Shift or Caps Lock works alike
  EXPECT_EQ(overlay.openedLink()->url, QUrl("https://h26.example/"));

  overlay.setHints(hintsFor(30));
  // With 30 hints every label starts with "a" or "s", so "x" fits none; that ends the round and
  // clears what was typed.
  EXPECT_EQ(overlay.accept("x"), HintOverlayView::Outcome::dismissed);
  EXPECT_EQ(overlay.typed(), "");

  overlay.setHints(hintsFor(3));
  EXPECT_EQ(overlay.accept("d"), HintOverlayView::Outcome::opened);
}

TEST(HintOverlayTest, BadgeSitsLeftOfTheLinkOrAtThePaneEdge) {
  // A text of 14 by 13 gets a badge of 24 by 17, whose right edge stays 2 points left of the link.
  EXPECT_EQ(HintOverlayView::badgeRect(QRectF(100, 40, 8, 16), QSizeF(14, 13)), QRectF(100 - 24 - 2, 40, 24, 17));
  // The same sum gives 6 - 24 - 2 = -20, which is held at 0.
  EXPECT_EQ(HintOverlayView::badgeRect(QRectF(6, 40, 8, 16), QSizeF(14, 13)).left(), 0);
}

TEST(UrlOpenerTest, OnlyAllowedSchemesAreOpened) {
  std::vector<QUrl> opened;
  // A copy of the current handler, since open() hands out a reference that the next line assigns
  // through.
  auto saved = UrlOpener::open();
  UrlOpener::open() = [&](const QUrl& url) { opened.push_back(url); };
  const struct {
    const char* url;
    bool opens;
  } cases[] = {{"HTTPS://example.com", true},   {"gemini://x.org", true}, {"magnet:?xt=urn:btih:1", true},
               {"file:///etc/passwd", false},   {"javascript:alert(1)", false}, {"example.com", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const size_t before = opened.size();
    // Both the return value and the handler call are checked. These are EXPECTs, which do not
    // leave the function early, so the handler is put back even when a case fails.
    EXPECT_EQ(UrlOpener::openIfAllowed(QUrl(c.url)), c.opens);
    EXPECT_EQ(opened.size(), before + (c.opens ? 1 : 0));
  }
  // The lambda refers to the local vector, so it must not stay installed after this test returns.
  UrlOpener::open() = saved;
}

}  // namespace
}  // namespace orvanel
