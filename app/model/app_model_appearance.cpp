// The appearance members of the model: each stores its setting at once and tells the pane layer,
// which pushes it to the core, the engine defaults and every live pane.
#include <QDateTime>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <cmath>

#include "appearance/white_space.hpp"
#include "model/app_model.hpp"
#include "platform/app_build.hpp"

namespace orvanel {

namespace {

// The feature list split at ",", each piece trimmed, empty pieces dropped.
QStringList featurePieces(const QString& features) {
  QStringList out;
  // SkipEmptyParts drops the gap in "a,,b"; the check after trimming drops the blank piece in "a,
  // ,b".
  for (const QString& piece : features.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString trimmed = trimmedSpaces(piece);
    if (!trimmed.isEmpty()) out << trimmed;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fonts

void AppModel::adjustFontSize(float step) {
  // The sum is clamped, so steps past either limit stay at the limit. The font is applied and
  // stored even then.
  setFontSize(std::clamp(fontSize_ + step, kMinFontSize, kMaxFontSize));
  applyFont();
}

// Works from the font members, so setters have to run before it. All six values are written
// together, whichever of them changed.
void AppModel::applyFont() {
  emit fontsApplied();
  defaults_.setValue(QStringLiteral("fontSize"), fontSize_);
  defaults_.setValue(QStringLiteral("fontFamily"), fontFamily_);
  defaults_.setValue(QStringLiteral("fontFamilyBold"), fontFamilyBold_);
  defaults_.setValue(QStringLiteral("fontFamilyItalic"), fontFamilyItalic_);
  defaults_.setValue(QStringLiteral("fontFamilyBoldItalic"), fontFamilyBoldItalic_);
  defaults_.setValue(QStringLiteral("fontFeatures"), fontFeatures_);
}

// Sets the three families first and applies once, so listeners to fontsApplied do not see a
// half-changed set.
void AppModel::setFontStyleFamilies(const QString& bold, const QString& italic, const QString& boldItalic) {
  setFontFamilyBold(trimmedSpaces(bold));
  setFontFamilyItalic(trimmedSpaces(italic));
  setFontFamilyBoldItalic(trimmedSpaces(boldItalic));
  applyFont();
}

bool AppModel::ligaturesEnabled() const {
  const QStringList pieces = featurePieces(fontFeatures_);
  // Inner spaces are ignored, so "calt = 0" counts as off too. The lambda takes its piece by value
  // because remove edits it. An empty feature list means ligatures are on.
  return std::none_of(pieces.begin(), pieces.end(),
                      [](QString piece) { return piece.remove(QLatin1Char(' ')) == QLatin1String("calt=0"); });
}

void AppModel::setLigaturesEnabled(bool enabled) {
  QStringList pieces = featurePieces(fontFeatures_);
  // Each piece starting with "calt" goes first, so switching back and forth cannot pile up
  // entries. Turning off "liga=1, calt=1" gives "liga=1, calt=0"; turning it on again gives
  // "liga=1", since ligaturesEnabled takes a missing entry as on.
  pieces.removeIf([](const QString& piece) { return piece.startsWith(QLatin1String("calt")); });
  if (!enabled) pieces << QStringLiteral("calt=0");
  setFontFeatures(trimmedSpaces(pieces.join(QStringLiteral(", "))));
  applyFont();
}

// ---------------------------------------------------------------------------------------------
// Icon, window colours, renderer and switches

void AppModel::setAppIcon(AppIcon icon) {
  assign(appIcon_, icon, &AppModel::appIconChanged);
  defaults_.setValue(QStringLiteral("appIcon"), rawValue(icon));
  // Comes after the assignment because applyAppIcon takes the icon from appIcon_, not from an
  // argument.
  applyAppIcon();
}

void AppModel::applyAppIcon() {
  const QString resources = AppBuild::resourcesPath();
  QImage image = applicationIconImage(appIcon_, AppBuild::isCanary(), resources);
  // None puts back the app's own icon, which here is the original image the desktop entry names.
  if (image.isNull()) image = appIconImage(AppIcon::original, resources);
  // Window icons and QPixmap need a QGuiApplication. Under a plain QCoreApplication, or with no
  // application object, this step is skipped and only the signal goes out.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QGuiApplication::setWindowIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
  }
  emit appIconApplied();
}

// Puts the four colours back to their defaults, then removes their keys instead of writing the
// defaults, so the settings hold no colour of the user's own afterwards.
void AppModel::resetAppearance() {
  setChromeColor(Theme::chrome());
  setTextColor(Qt::black);
  setSelectionColor(Qt::white);
  setBorderColor(Theme::accentBorder());
  for (const char* key : {"chromeColor", "textColor", "selectionColor", "borderColor"}) {
    defaults_.remove(QLatin1String(key));
  }
}

void AppModel::setRendererBackend(RendererBackend backend) {
  assign(rendererBackend_, backend, &AppModel::rendererBackendChanged);
  defaults_.setValue(QStringLiteral("rendererBackend"), rawValue(backend));
}

void AppModel::setCursorBlink(bool on) {
  assign(cursorBlink_, on, &AppModel::cursorBlinkChanged);
  defaults_.setValue(QStringLiteral("cursorBlink"), on);
  emit cursorBlinkApplied();
}

// The range check alone would not catch NaN: each comparison with it is false, so std::clamp would
// hand it back unchanged. Infinity needs no special case and ends at the longest interval. The
// value stored is the clamped one, not the one passed in.
void AppModel::setCursorBlinkInterval(double seconds) {
  // NaN is not a length of time; it takes the shortest.
  const double clamped =
      std::isnan(seconds) ? kMinBlinkInterval : std::clamp(seconds, kMinBlinkInterval, kMaxBlinkInterval);
  assign(cursorBlinkInterval_, clamped, &AppModel::cursorBlinkIntervalChanged);
  defaults_.setValue(QStringLiteral("cursorBlinkInterval"), clamped);
  emit cursorBlinkApplied();
}

void AppModel::setSplitUsesCurrentPath(bool on) {
  assign(splitUsesCurrentPath_, on, &AppModel::splitUsesCurrentPathChanged);
  defaults_.setValue(QStringLiteral("splitUsesCurrentPath"), on);
}

void AppModel::setCopyOnSelect(bool on) {
  assign(copyOnSelect_, on, &AppModel::copyOnSelectChanged);
  defaults_.setValue(QStringLiteral("copyOnSelect"), on);
}

// ---------------------------------------------------------------------------------------------
// Colour schemes

void AppModel::applyColorScheme(const ColorScheme& scheme) {
  // Changes the scheme in use but does not store its name. Saving and deleting a user scheme write
  // the "colorScheme" key themselves after calling this.
  setColorScheme(scheme);
  emit colorSchemeApplied();
}

std::optional<ColorScheme> AppModel::schemeNamed(const QString& name) const {
  // Prebuilt schemes are searched first and win if a user scheme has the same name. The loop goes
  // over pointers, so neither list is copied.
  for (const auto* list : {&ColorScheme::prebuilt(), &userSchemes_}) {
    const auto found = std::find_if(list->begin(), list->end(), [&](const ColorScheme& s) { return s.name == name; });
    if (found != list->end()) return *found;
  }
  return std::nullopt;
}

// The settings hold a name, not the colours, so the scheme is looked up again here. With no name
// stored, or one that no longer matches a scheme, the result is kel.
ColorScheme AppModel::persistedScheme() const {
  const QVariant stored = defaults_.value(QStringLiteral("colorScheme"));
  if (!stored.isValid()) return ColorScheme::kel();
  return schemeNamed(stored.toString()).value_or(ColorScheme::kel());
}

void AppModel::openThemeStudio(const ColorScheme& scheme) {
  setThemeStudioSeed(scheme);
  setThemePickerVisible(false);
  setCommandBarVisible(false);
}

// Returns the name itself if it is free, else the first free numbered one: with "Night" and "Night
// 2" taken, "Night" becomes "Night 3". The excluded name counts as free, so a scheme being edited
// can keep its own.
QString AppModel::uniqueSchemeName(const QString& name, const std::optional<QString>& excluding) const {
  QSet<QString> taken;
  for (const ColorScheme& s : ColorScheme::prebuilt()) taken.insert(s.name);
  for (const ColorScheme& s : userSchemes_) taken.insert(s.name);
  if (excluding) taken.remove(*excluding);
  if (!taken.contains(name)) return name;
  // Needs no upper bound: the set of taken names is finite, so some number is free.
  for (int n = 2;; ++n) {
    const QString candidate = name + QLatin1Char(' ') + QString::number(n);
    if (!taken.contains(candidate)) return candidate;
  }
}

// Adds the scheme, or overwrites the one named by replacing in its old place in the list, then
// makes it the current scheme. A rename onto a taken name gets a number: saving "A" as "B" while
// "B" exists gives "B 2" at the position of "A".
void AppModel::saveUserScheme(const ColorScheme& scheme, const std::optional<QString>& replacing) {
  QString trimmed = trimmedSpaces(scheme.name);
  if (trimmed.isEmpty()) trimmed = kDefaultUserSchemeName;
  // Looks in the member, not in the edited copy. Before setUserSchemes it therefore finds the old
  // records, and after it the new ones.
  auto byName = [this](const QString& name) {
    return std::find_if(userSchemes_.begin(), userSchemes_.end(), [&](const ColorScheme& s) { return s.name == name; });
  };
  ColorSchemes list = userSchemes_;
  // Kept as an index because the match is found in userSchemes_ but written to the copy, where the
  // same position holds the same record.
  std::optional<size_t> replaced;
  if (replacing) {
    if (auto it = byName(*replacing); it != userSchemes_.end())
      replaced = static_cast<size_t>(it - userSchemes_.begin());
  }
  const QString finalName = uniqueSchemeName(trimmed, replacing);
  ColorScheme record = scheme;
  record.name = finalName;
  record.source = SchemeSource::custom;
  if (!replaced) {
    if (auto it = byName(finalName); it != userSchemes_.end())
      replaced = static_cast<size_t>(it - userSchemes_.begin());
  }
  if (replaced) {
    list[*replaced] = record;
  } else {
    list.push_back(record);
  }
  // The member has to be replaced first: persistUserSchemes encodes it, and the lookup by
  // finalName below relies on the new record being in it.
  setUserSchemes(list);
  persistUserSchemes();
  applyColorScheme(*byName(finalName));
  defaults_.setValue(QStringLiteral("colorScheme"), finalName);
}

void AppModel::persistUserSchemes() {
  defaults_.setValue(QStringLiteral("userSchemes"), encodeColorSchemes(userSchemes_));
}

void AppModel::deleteUserScheme(const ColorScheme& scheme) {
  // Copied because the reference may point into the list that setUserSchemes replaces, and the
  // name is needed again after that.
  const QString name = scheme.name;
  ColorSchemes list = userSchemes_;
  std::erase_if(list, [&](const ColorScheme& s) { return s.name == name; });
  setUserSchemes(list);
  persistUserSchemes();
  // Deleting the scheme in use falls back to kel and stores that name, so the settings do not go
  // on naming a scheme that is gone.
  if (colorScheme_.name == name) {
    applyColorScheme(ColorScheme::kel());
    defaults_.setValue(QStringLiteral("colorScheme"), ColorScheme::kel().name);
  }
}

// A stored list that does not decode as a whole keeps the records that do, and the stored value
// itself is copied aside before the next save can overwrite it.
void AppModel::readUserSchemes(QSettings& d) {
  const QString key = QStringLiteral("userSchemes");
  // Without a stored list the member is left as it is.
  if (!d.contains(key)) return;
  const QVariant stored = d.value(key);
  DecodedSchemes decoded = decodeColorSchemes(stored.toByteArray());
  setUserSchemes(decoded.schemes);
  if (decoded.complete) return;
  // Until a save replaces it, the same value is read at every start: one copy of it is enough.
  const QString prefix = key + QStringLiteral("-corrupt-");
  for (const QString& existing : d.childKeys()) {
    // Copies are matched by value, not by their time stamp, so a restart with the same damaged
    // list finds the earlier copy and writes no other.
    if (existing.startsWith(prefix) && d.value(existing) == stored) {
      qWarning("orvanel: stored user schemes were partly unreadable; kept %zu, the stored value is saved as %s",
               decoded.schemes.size(), qPrintable(existing));
      return;
    }
  }
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString backup = prefix + stamp;
  // The stamp is exact only to the second. If that key is taken, "-2", "-3" and so on are tried,
  // so an earlier copy is not overwritten.
  for (int n = 2; d.contains(backup); ++n) backup = prefix + stamp + QLatin1Char('-') + QString::number(n);
  d.setValue(backup, stored);
  qWarning("orvanel: stored user schemes were partly unreadable; kept %zu, the stored value is saved as %s",
           decoded.schemes.size(), qPrintable(backup));
}

}  // namespace orvanel
