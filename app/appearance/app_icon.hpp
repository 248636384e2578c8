// The app icon variants and the images shown for them.
#pragma once

#include <QImage>
#include <QString>

#include <array>
#include <optional>

namespace orvanel {

// In the order the icon settings list them.
enum class AppIcon { original, ultramarine, kel };
inline constexpr std::array<AppIcon, 3> kAllAppIcons{AppIcon::original, AppIcon::ultramarine, AppIcon::kel};

QString rawValue(AppIcon icon);
// Exactly one of the raw texts; anything else (also another letter case) gives none.
std::optional<AppIcon> appIconFromRaw(const QString& raw);

// "icon-<raw>.png" in the resources folder; a null image when the folder or file is missing or
// unreadable.
QImage appIconImage(AppIcon icon, const QString& resources);

// The image with the canary build's badge over it: a yellow disc 0.3 of the width across, inset
// 0.08 of the width from the right and bottom. A null image badges the app's own icon (the
// original), or an empty square when that is missing too.
QImage badged(const QImage& image, const QString& resources);

// What the application shows for the choice: none for `original` (the app's own icon), the
// choice's image otherwise, badged in the canary build.
QImage applicationIconImage(AppIcon icon, bool canary, const QString& resources);

}  // namespace orvanel
