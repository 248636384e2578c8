// The look shared by the settings window, the theme picker and the theme studio: their fixed
// colours, fonts and the small labels every tab repeats.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include "appearance/color_scheme.hpp"

class QWidget;

namespace orvanel::SettingsStyle {

inline QColor accent() { return QColor::fromRgbF(0.97f, 0.56f, 0.57f); }
inline QColor warning() { return QColor::fromRgbF(1.0f, 0.62f, 0.16f); }
inline QColor bytesPreview() { return QColor::fromRgbF(0.09f, 0.83f, 0.87f); }
inline QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

// A scheme colour as the views draw it: the strict reading, black for anything it cannot read.
inline QColor drawn(const QString& hex) { return colorFromHex(hex).value_or(QColor(Qt::black)); }

QFont font(double points, QFont::Weight weight = QFont::Normal);
QFont monospace(double points, QFont::Weight weight = QFont::Normal);

// An 11-point caption in the secondary style, wrapped.
QLabel* caption(const QString& text, QWidget* parent = nullptr);
// An upper-case 10-point bold section header in the secondary style.
QLabel* sectionHeader(const QString& title, QWidget* parent = nullptr);

// The dark palette the settings window and the floating panels use whatever the desktop's is.
void applyDark(QWidget& widget);

// One segment of a segmented choice (renderer, theme filter, sequence kind): the chosen one
// stands out in the accent colour, which the dark palette alone barely shows.
void segment(QAbstractButton& button);

// Tab and Shift+Tab inside a layer drawn over the panes: the keyboard moves to the layer's next
// or previous field, wrapping, and never on to the pane underneath. Always true.
bool focusNextWithin(QWidget& layer, bool next);

}  // namespace orvanel::SettingsStyle

namespace orvanel {

// The rounded dark surface of the floating panels; it keeps clicks from reaching the backdrop
// behind it.
class FloatingPanel final : public QWidget {
 public:
  static constexpr double kRadius = 18;
  explicit FloatingPanel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
};

// Plain text cut at its tail, with an ellipsis, to the width the label gets.
class TailCutLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A button drawn as chosen or not; the view holding a set of them keeps one chosen.
class SelectableButton : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }
  bool isSelected() const { return selected_; }

 protected:
  bool selected_ = false;
};

// A one-point line of white at 8 %.
QWidget* divider(QWidget* parent = nullptr, bool vertical = false);

}  // namespace orvanel

class QVBoxLayout;

namespace orvanel {

// One section of a grouped form: a header above a rounded box of rows.
class FormSection final : public QWidget {
 public:
  // An empty title gives a section without a header.
  FormSection(const QString& title, QWidget* parent = nullptr, int rowInset = 10);
  // A labelled row: the label at the leading edge, the control after it.
  QWidget* addRow(const QString& label, QWidget* control);
  void addWidget(QWidget* widget);
  QWidget* box() const { return box_; }

 private:
  QWidget* box_;
  QVBoxLayout* rows_;
  int inset_;
};

// A scroll area that holds a form; tabs scroll when their content is taller than they are.
QWidget* scrollingForm(QWidget* content, QWidget* parent = nullptr);

}  // namespace orvanel
