// The per-run permission to type into panes and run commands in new terminals from the control
// socket. Asking shows a warning alert without a nested event loop; the answer arrives through
// a callback. Main thread only; the mode lives in memory and starts at `ask` with every launch.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <initializer_list>

namespace orvanel {

class ControlApproval {
 public:
  enum class Mode { ask, allowSession, denySession };

  static ControlApproval& shared();

  // Calls `answer` with true when the text may be typed or run: at once for a session-wide
  // answer, else after the user chose in the alert. `target` names where the text goes.
  void allows(const QString& text, std::function<void(bool)> answer, const QString& target = {});
  Mode mode() const { return mode_; }
  // The alert while it is up (for tests and for raising it again).
  QMessageBox* alert() const { return alert_; }

  // A text of more lines or characters than these, or with a longer run of characters without a
  // space, is shown in a scrolling view under the alert's texts rather than inside them.
  static constexpr int kInlineLines = 12;
  static constexpr qsizetype kInlineCharacters = 600;
  static constexpr qsizetype kInlineRun = 40;
  // Whether a text, as made visible, is shown inside the informative text.
  static bool fitsInline(const QString& shown);
  // The informative text of an alert for a text that fits inline.
  static QString informativeText(const QString& text);
  // Lays `widgets` out one under the other below an alert's texts and above its buttons, in the
  // text column.
  static void placeAboveButtons(QMessageBox* box, std::initializer_list<QWidget*> widgets);
  // The text with what would not show made visible: control characters as their pictures,
  // format characters (bidi controls, zero-width) as <U+XXXX>.
  static QString visible(const QString& text);
  // What the alert shows of a text: trimmed and made visible, with a return sign when the text
  // ends in a line end (it runs, not only types, what it holds).
  static QString shown(const QString& text);

  // Tests start each case at `ask`.
  void resetForTesting() { mode_ = Mode::ask; }

 private:
  Mode mode_ = Mode::ask;
  QPointer<QMessageBox> alert_;
};

}  // namespace orvanel
