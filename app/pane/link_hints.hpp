// Keyboard link hints: every link on screen gets a label of one or two letters over a dimmed
// pane; typing a label opens its link.
#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

#include "pane/link_finder.hpp"

namespace orvanel {

namespace HintLabels {
// Home row, then top row, then bottom row.
inline constexpr char kAlphabet[] = "asdfghjklqwertyuiopzxcvbnm";
// One letter each up to 26 links, else two letters each, at most 676.
QStringList labels(int count);
}  // namespace HintLabels

// Never takes the pointer: clicks reach the pane below.
class HintOverlayView final : public QWidget {
 public:
  struct Hint {
    QString label;
    QRectF rect;  // the first cell of the link's first run
    TerminalLink link;
  };
  enum class Outcome { opened, pending, dismissed };

  explicit HintOverlayView(QWidget* parent);
  void setHints(std::vector<Hint> hints);
  const std::vector<Hint>& hints() const { return hints_; }
  const QString& typed() const { return typed_; }
  // One typed key; with `opened`, `openedLink` holds the link.
  Outcome accept(const QString& key);
  const std::optional<TerminalLink>& openedLink() const { return opened_; }
  // Where a hint's badge goes: 2 points left of its cell, or at the left edge without room.
  static QRectF badgeRect(const QRectF& cell, QSizeF text);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<Hint> hints_;
  QString typed_;
  std::optional<TerminalLink> opened_;
};

}  // namespace orvanel
