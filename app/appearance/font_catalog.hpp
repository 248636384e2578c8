// The fonts of the bundle and of the system that the text settings offer.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace orvanel {

namespace EmbeddedFonts {

inline constexpr std::array<const char*, 4> kFileNames{"CascadiaMono-Regular", "CascadiaMono-Bold",
                                                       "CascadiaMono-Italic", "CascadiaMono-BoldItalic"};

// Registers for this process the font files of <resources>/fonts that exist, in the order above;
// missing files are skipped silently, a failed registration is logged once. The files it
// registered.
QStringList registerFonts(const QString& resources);

}  // namespace EmbeddedFonts

namespace FontCatalog {

// Installed families whose first style is fixed-pitch, names beginning with "." left out, sorted
// by code point; built on first use and kept for the run.
const QStringList& monospaceFamilies();

// True when a family of exactly that name (any letter case) is installed or registered: no
// alias or substitution counts.
bool hasExactFamily(const QString& family);

// The family fontconfig gives for "monospace": the system's monospaced font.
QString systemMonospaceFamily();

}  // namespace FontCatalog

}  // namespace orvanel
