/*
 * Registers the bundled font files with Qt and tells which fixed-pitch families there are. The
 * family list is computed once, on the first call, so bundled fonts must be registered before it
 * to appear there; the exact-family test queries Qt on each call. The system's monospaced family
 * is asked of fontconfig directly.
 */
#include "appearance/font_catalog.hpp"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include <fontconfig/fontconfig.h>

#include <algorithm>

namespace orvanel {

QStringList EmbeddedFonts::registerFonts(const QString& resources) {
  if (resources.isEmpty()) return {};
  const QDir fonts(QDir(resources).filePath(QStringLiteral("fonts")));
  QStringList registered;
  bool failed = false;
  for (const char* name : kFileNames) {
    const QString path = fonts.filePath(QLatin1String(name) + QStringLiteral(".ttf"));
    if (!QFileInfo(path).isFile()) continue;
    // A negative id means failure; the remaining files are still tried.
    if (QFontDatabase::addApplicationFont(path) < 0) {
      failed = true;
    } else {
      registered << path;
    }
  }
  if (failed) qWarning("orvanel: some bundled fonts failed to register");
  return registered;
}

const QStringList& FontCatalog::monospaceFamilies() {
  static const QStringList list = [] {
    QStringList out;
    for (const QString& family : QFontDatabase::families()) {
      if (family.startsWith(QLatin1Char('.'))) continue;
      const QStringList styles = QFontDatabase::styles(family);
      // The empty test must come first, as front() needs an element. Only the first style decides
      // for the whole family.
      if (styles.isEmpty() || !QFontDatabase::isFixedPitch(family, styles.front())) continue;
      out << family;
    }
    // By code point, so names with a capital first letter come before those with a small one.
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return out;
  }();
  return list;
}

// A font made at 12 points whose engine reports another family was a substitute; Qt's generic
// names ("Monospace") are such families too.
bool FontCatalog::hasExactFamily(const QString& family) {
  if (family.isEmpty() || !QFontDatabase::families().contains(family, Qt::CaseInsensitive)) return false;
  QFont font(family, 12);
  // Keeps Qt from merging in other fonts for missing glyphs.
  font.setStyleStrategy(QFont::NoFontMerging);
  return QFontInfo(font).family().compare(family, Qt::CaseInsensitive) == 0;
}

QString FontCatalog::systemMonospaceFamily() {
  QString family = QStringLiteral("monospace");
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
  if (!pattern) return family;
  // fontconfig expects both substitutions before a match: the first applies the configured rules
  // and aliases, the second fills in defaults.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name) {
      // The name belongs to the match, so it is copied before that is destroyed. If any step
      // fails, the generic "monospace" is returned.
      family = QString::fromUtf8(reinterpret_cast<const char*>(name));
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return family;
}

}  // namespace orvanel
