// Theme files: a forgiving line reader that picks the colour keys of a [colors] table out of
// TOML-like text, and the writer of the same layout.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "appearance/color_scheme.hpp"

namespace orvanel::KelTheme {

// The 21 keys read and written: the five base colours, then the 16 ANSI colours in order.
const QStringList& recognizedKeys();

// The scheme the text describes, named `name`, its source "imported"; none when the text holds no
// recognised colour. Keys it leaves out take the default scheme's colours.
std::optional<ColorScheme> parse(const QString& text, const QString& name);

// The 23-line theme text of the scheme. Colours are written as stored, unchecked.
QString exportScheme(const ColorScheme& scheme);

}  // namespace orvanel::KelTheme
