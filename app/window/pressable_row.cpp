/*
 * Presents widgets that are also PressableRow to assistive technology as buttons, with one press
 * action that runs the row's own press() while the row is visible and enabled.
 */
#include "window/pressable_row.hpp"

#include <QAccessibleWidget>
#include <QWidget>

namespace orvanel {

namespace {

class RowAccessible final : public QAccessibleWidget {
 public:
  explicit RowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

  QStringList actionNames() const override { return {pressAction()}; }

  void doAction(const QString& name) override {
    if (name != pressAction() || !widget()->isVisible() || !widget()->isEnabled()) return;
    // Looked up again: the row may be going away while the interface is still cached.
    if (auto* row = dynamic_cast<PressableRow*>(object())) row->press();
  }

  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* rowInterface(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  // Null for other objects lets Qt ask its remaining factories.
  if (!widget || !dynamic_cast<PressableRow*>(object)) return nullptr;
  return new RowAccessible(widget);
}

}  // namespace

PressableRow::PressableRow() {
  // A local static is initialised once, so the first row installs the factory and later rows do
  // not add it again.
  static const bool installed = [] {
    QAccessible::installFactory(&rowInterface);
    return true;
  }();
  (void)installed;
}

}  // namespace orvanel
