// The tab-title template: text with placeholders such as "{{ relative_path }} - {{ title || program }}".
#pragma once

#include <QString>
#include <QStringList>

namespace orvanel::TabTitle {

// Replaces every "{{ a || b }}" by the first non-empty of its alternatives: `title`, `program`,
// `absolute_path` (the path as given), `relative_path` or `path` (shortened: the home directory as
// "~", four or more components as "…/" and the last three). Names are trimmed and matched without
// regard to case; unknown names give nothing. An unclosed "{{" is copied with the rest unchanged.
// The result may carry white space at its ends.
QString render(const QString& templateText, const QString& title, const QString& program, const QString& path);

// The path as the template's `relative_path` shows it, for a home directory `home`.
QString shortenPath(const QString& path, const QString& home);

// The text with line breaks, other controls and bidirectional embeddings, overrides and isolates
// shown as replacement characters, so that it stays on one line and turns nothing after it around.
QString oneLine(QString text);

// The template's variables in the order the settings offer them.
const QStringList& variables();
// "Title", "Program", "Relative Path" (also for path), "Absolute Path"; any other name as given.
QString displayName(const QString& variable);

}  // namespace orvanel::TabTitle
