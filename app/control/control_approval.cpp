#include "control/control_approval.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/main_window_lookup.hpp"


namespace orvanel {

ControlApproval& ControlApproval::shared() {
  static ControlApproval approval;
  return approval;
}

QString ControlApproval::visible(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const char32_t u : text.toUcs4()) {
    const auto category = QChar::category(u);
    if (u == U'\n' || u == U'\t') {
      out.append(QChar(char16_t(u)));
    } else if (u < 0x20) {
      out.append(QChar(char16_t(0x2400 + u)));  // the control pictures block
    } else if (u == 0x7f) {
      out.append(QChar(char16_t(0x2421)));
    } else if ((u >= 0x80 && u < 0xa0) || category == QChar::Other_Format || category == QChar::Separator_Line ||
               category == QChar::Separator_Paragraph) {
      out.append(QStringLiteral("<U+%1>").arg(QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0'))));
    } else {
      out.append(QString::fromUcs4(&u, 1));
    }
  }
  return out;
}

namespace {

const QString kIntro = QStringLiteral("Something is using Orvanel's control socket to run:");
const QString kOutro = QStringLiteral("Allow it for this run of Orvanel, or deny.");

}  // namespace

void ControlApproval::placeAboveButtons(QMessageBox* box, std::initializer_list<QWidget*> widgets) {
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  auto* buttons = box->findChild<QDialogButtonBox*>();
  if (!grid || !buttons) return;
  int row = grid->rowCount();
  grid->removeWidget(buttons);
  for (QWidget* widget : widgets) grid->addWidget(widget, row++, 2, 1, 1);
  grid->addWidget(buttons, row, 0, 1, grid->columnCount());
}

bool ControlApproval::fitsInline(const QString& shown) {
  if (shown.size() > kInlineCharacters || shown.count(QLatin1Char('\n')) >= kInlineLines) return false;
  // A label wraps only at spaces (not at a no-break space): a longer run would be cut off at the
  // alert's edge.
  qsizetype run = 0;
  for (const QChar c : shown) {
    const bool breaks = c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
    run = breaks ? 0 : run + 1;
    if (run > kInlineRun) return false;
  }
  return true;
}

QString ControlApproval::shown(const QString& text) {
  QString out = visible(text.trimmed());
  // A line end cut off with the trailing white space is the Return that runs what was typed:
  // without a sign of it, text that only waits at the prompt looks the same as text that runs.
  for (qsizetype i = text.size(); i > 0 && text.at(i - 1).isSpace(); --i) {
    const QChar c = text.at(i - 1);
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
      out += out.isEmpty() ? QStringLiteral("\u23CE") : QStringLiteral(" \u23CE");
      break;
    }
  }
  return out;
}

QString ControlApproval::informativeText(const QString& text) {
  return kIntro + QStringLiteral("\n\n") + shown(text) + QStringLiteral("\n\n") + kOutro;
}

void ControlApproval::allows(const QString& text, std::function<void(bool)> answer, const QString& target) {
  if (mode_ == Mode::allowSession) return answer(true);
  if (mode_ == Mode::denySession) return answer(false);

  QWidget* front = QApplication::activeWindow();
  if (!front) front = findMainWindow();
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Orvanel"),
                              QStringLiteral("Let a program type into your terminal?"), QMessageBox::NoButton, front);
  box->setObjectName(QStringLiteral("controlApproval"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  // What a program sent is shown as text, never as markup.
  box->setTextFormat(Qt::PlainText);
  const QString shownText = shown(text);
  const bool inline_ = fitsInline(shownText);
  box->setInformativeText(inline_ ? informativeText(text) : kIntro);
  if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    info->setTextFormat(Qt::PlainText);
  }
  QPushButton* once = box->addButton(QStringLiteral("Allow Once"), QMessageBox::AcceptRole);
  QPushButton* session = box->addButton(QStringLiteral("Allow for This Session"), QMessageBox::AcceptRole);
  QPushButton* deny = box->addButton(QStringLiteral("Deny"), QMessageBox::RejectRole);
  if (!inline_) {
    // A long text laid out in a label took the main thread for minutes and pushed the buttons off
    // the screen; in a view of fixed size it scrolls, and every line of it can still be read.
    auto* view = new QPlainTextEdit(box);
    view->setObjectName(QStringLiteral("controlApprovalText"));
    view->setReadOnly(true);
    // Read-only views take no keys by default; these let the keyboard scroll to the last line.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WrapAnywhere);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    view->setFont(mono);
    view->setPlainText(shownText);
    view->setFixedSize(460, 220);
    auto* outro = new QLabel(kOutro, box);
    outro->setObjectName(QStringLiteral("controlApprovalOutro"));
    outro->setTextFormat(Qt::PlainText);
    placeAboveButtons(box, {view, outro});
  }
  // The pane a program names need not be the one in front of the user.
  if (!target.isEmpty()) {
    auto* where = new QLabel(visible(target), box);
    where->setObjectName(QStringLiteral("controlApprovalTarget"));
    where->setTextFormat(Qt::PlainText);
    where->setWordWrap(true);
    placeAboveButtons(box, {where});
  }
  box->setDefaultButton(deny);
  box->setEscapeButton(deny);
  alert_ = box;

  // finished arrives for every way the alert ends; a button other than the two allows denies.
  QObject::connect(box, &QMessageBox::finished, box, [this, box, once, session, answer = std::move(answer)] {
    QAbstractButton* clicked = box->clickedButton();
    bool allowed = false;
    if (clicked == once) {
      allowed = true;
    } else if (clicked == session) {
      mode_ = Mode::allowSession;
      allowed = true;
    } else {
      mode_ = Mode::denySession;
    }
    answer(allowed);
  });
  box->show();
  box->raise();
  box->activateWindow();
}

}  // namespace orvanel
