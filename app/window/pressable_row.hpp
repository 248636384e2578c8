// Rows of the sidebar take their clicks themselves instead of being QAbstractButtons, because a
// press may also start a drag, a double click renames and hovering peeks. To assistive technology
// they are still buttons, whose press action does what a click does.
#pragma once

namespace orvanel {

class PressableRow {
 public:
  virtual ~PressableRow() = default;
  // What a click on the row does.
  virtual void press() = 0;

 protected:
  // Makes sure the accessibility layer knows the rows; a QWidget must derive from this as well.
  PressableRow();
};

}  // namespace orvanel
