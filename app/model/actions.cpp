/*
 * Builds the fixed table of user commands, each with an id, a title, a category, an optional
 * default chord, an enabled test and a run function. The table is made on the first call to
 * Actions::all and then shared, so lookups hand out pointers into it. Commands on the workspace go
 * to AppModel, while those that need windows, the clipboard or search go through ActionHost. The
 * run functions look up their target again, since a caller may run an action without asking its
 * enabled test first. Categories also convert to and from the text that names them.
 */
#include "model/actions.hpp"

#include "model/app_model.hpp"
#include "model/live_pane.hpp"

namespace orvanel {

namespace {

using Category = TerminalAction::Category;
using Enabled = std::function<bool(const AppModel&, const ActionHost&)>;
using Run = std::function<void(AppModel&, ActionHost&)>;

bool always(const AppModel&, const ActionHost&) { return true; }
bool hasTerminalTest(const AppModel& model, const ActionHost&) { return Actions::hasTerminal(model); }
// The quick terminal having the keyboard turns this off even while a search session is open, so
// Find Next and Find Previous do not step that session from there.
bool searchActive(const AppModel&, const ActionHost& host) { return host.hasSearchSession() && !host.quickTerminalIsKey(); }
// Any root entry counts, even a folder with no terminal in it.
bool hasSpaces(const AppModel& model, const ActionHost&) { return !model.items().empty(); }

// The selection may be empty or name a terminal that has left the tree; selectedTerminal() then
// gives null and nothing moves.
void focus(AppModel& model, PanelDirection direction) {
  if (auto terminal = model.selectedTerminal()) terminal->focusPanel(direction);
}

// The direction is captured by value because the returned function lives in the table long after
// this call ends.
Run focusRun(PanelDirection direction) {
  return [direction](AppModel& model, ActionHost&) { focus(model, direction); };
}

std::vector<TerminalAction> build() {
  // A null chord leaves the action without a default shortcut, as for Pop Out Panel. Ids, titles
  // and chords are read as Latin-1, so a character outside it would come out wrong here.
  auto make = [](const char* id, const char* title, Category category, const char* chord, Enabled enabled, Run run) {
    return TerminalAction{QString::fromLatin1(id), QString::fromLatin1(title), category,
                          chord ? Shortcut::parse(QString::fromLatin1(chord)) : std::nullopt, std::move(enabled),
                          std::move(run)};
  };
  std::vector<TerminalAction> t;
  // 29 entries pushed by hand plus the 9 numbered spaces make 38. The number only spares
  // reallocations; the vector still grows if more are added.
  t.reserve(38);
  t.push_back(make("terminal.new", "New Terminal", Category::terminal, "cmd+t", always,
                   [](AppModel& m, ActionHost&) { m.createTerminal(); }));
  t.push_back(make("folder.new", "New Folder", Category::terminal, "shift+cmd+n", always,
                   [](AppModel& m, ActionHost&) { m.createFolder(); }));
  t.push_back(make("terminal.quick", "Quick Terminal", Category::terminal, "opt+cmd+t", always,
                   [](AppModel&, ActionHost& h) { h.toggleQuickTerminal(); }));
  t.push_back(make("terminal.close", "Close Terminal", Category::terminal, "shift+cmd+w", hasTerminalTest,
                   [](AppModel& m, ActionHost&) {
                     // Closing goes by id, so the model looks the terminal up itself.
                     if (const auto id = m.selectedTerminalID()) m.closeTerminal(*id);
                   }));
  t.push_back(make("pane.splitRight", "Split Right", Category::panes, "cmd+d", hasTerminalTest,
                   [](AppModel& m, ActionHost&) { m.splitRightInSelected(); }));
  t.push_back(make("pane.splitDown", "Split Down", Category::panes, "shift+cmd+d", hasTerminalTest,
                   [](AppModel& m, ActionHost&) { m.splitDownInSelected(); }));
  // In the main window it closes a pane; in any other window (settings, a popped-out pane) the
  // window itself, and the main window too when no terminal is selected.
  t.push_back(make("pane.close", "Close Panel", Category::panes, "cmd+w", always, [](AppModel& m, ActionHost& h) {
    // The action stays enabled without a terminal because the same chord must still close a
    // settings window.
    const KeyWindow key = h.keyWindow();
    if (key == KeyWindow::none) return;
    if (key == KeyWindow::main && m.selectedTerminalID()) {
      m.closeFocusedPanel();
    } else {
      h.closeKeyWindow();
    }
  }));
  t.push_back(make("pane.focusLeft", "Focus Left", Category::panes, "opt+cmd+left", hasTerminalTest, focusRun(PanelDirection::left)));
  t.push_back(make("pane.focusRight", "Focus Right", Category::panes, "opt+cmd+right", hasTerminalTest, focusRun(PanelDirection::right)));
  t.push_back(make("pane.focusUp", "Focus Up", Category::panes, "opt+cmd+up", hasTerminalTest, focusRun(PanelDirection::up)));
  t.push_back(make("pane.focusDown", "Focus Down", Category::panes, "opt+cmd+down", hasTerminalTest, focusRun(PanelDirection::down)));
  t.push_back(make("pane.next", "Next Panel", Category::panes, "cmd+]", hasTerminalTest, focusRun(PanelDirection::next)));
  t.push_back(make("pane.previous", "Previous Panel", Category::panes, "cmd+[", hasTerminalTest, focusRun(PanelDirection::previous)));
  t.push_back(make("pane.popOut", "Pop Out Panel", Category::panes, nullptr, hasTerminalTest, [](AppModel& m, ActionHost& h) {
    auto terminal = m.selectedTerminal();
    if (!terminal) return;
    // A pane that never started is not popped out.
    if (m.surfaces().existing(terminal->focusedPanelID())) h.popOut(terminal->focusedPanelID());
  }));
  t.push_back(make("pane.fork", "Fork to Worktree", Category::panes, nullptr, hasTerminalTest, [](AppModel& m, ActionHost& h) {
    auto terminal = m.selectedTerminal();
    if (!terminal) return;
    // The folder pointer is borrowed: the shared pointer behind it is a temporary that ends with
    // this statement, so a host that works on later must not rely on it staying valid.
    h.forkPane(terminal->focusedPanelID(), m.rootFolder(terminal->id()).get());
  }));
  t.push_back(make("view.commandBar", "Command Bar", Category::view, "cmd+k", always,
                   [](AppModel& m, ActionHost&) { m.setCommandBarVisible(!m.isCommandBarVisible()); }));
  t.push_back(make("view.theme", "Theme Picker", Category::view, "shift+cmd+t", always, [](AppModel& m, ActionHost&) {
    // While the theme studio has a seed, the chord neither opens nor closes the picker.
    if (m.themeStudioSeed()) return;
    m.setThemePickerVisible(!m.isThemePickerVisible());
  }));
  t.push_back(make("view.linkHints", "Link Hints", Category::view, "shift+cmd+u", hasTerminalTest,
                   [](AppModel& m, ActionHost& h) {
                     // Either target will do: a floating pane with the keyboard, or a live session
                     // in the selected terminal's focused pane.
                     if (h.keyFloatingPane() || m.focusedSession()) h.startLinkHints();
                   }));
  t.push_back(make("view.sidebar", "Toggle Sidebar", Category::view, "cmd+s", always,
                   [](AppModel& m, ActionHost&) { m.setSidebarCollapsed(!m.isSidebarCollapsed()); }));
  t.push_back(make("view.fontBigger", "Increase Font Size", Category::view, "cmd+=", always,
                   [](AppModel& m, ActionHost&) { m.adjustFontSize(1); }));
  t.push_back(make("view.fontSmaller", "Decrease Font Size", Category::view, "cmd+-", always,
                   [](AppModel& m, ActionHost&) { m.adjustFontSize(-1); }));
  t.push_back(make("view.fontReset", "Reset Font Size", Category::view, "cmd+0", always, [](AppModel& m, ActionHost&) {
    // setFontSize only changes the property and signals it; applyFont then brings the panes and
    // the stored settings along, so it must come second. 13 is also the model's starting size.
    m.setFontSize(13);
    m.applyFont();
  }));
  t.push_back(make("edit.copy", "Copy", Category::edit, "cmd+c", hasTerminalTest,
                   [](AppModel& m, ActionHost& h) {
                     // The shared pointer keeps the floating pane alive while it copies.
                     if (auto pane = h.keyFloatingPane()) {
                       pane->copySelection();
                     } else {
                       m.copySelection();
                     }
                   }));
  t.push_back(make("edit.paste", "Paste", Category::edit, "cmd+v", hasTerminalTest,
                   [](AppModel& m, ActionHost& h) {
                     // Unlike copy, both cases go to the host, which picks the pane; the test here
                     // only makes sure there is one.
                     if (h.keyFloatingPane() || m.focusedSession()) h.paste();
                   }));
  t.push_back(make("edit.find", "Find in Terminal", Category::edit, "cmd+f", hasTerminalTest,
                   [](AppModel&, ActionHost& h) { h.beginSearch(); }));
  t.push_back(make("edit.findNext", "Find Next", Category::edit, "cmd+g", searchActive,
                   [](AppModel&, ActionHost& h) { h.advanceSearch(1); }));
  t.push_back(make("edit.findPrevious", "Find Previous", Category::edit, "shift+cmd+g", searchActive,
                   [](AppModel&, ActionHost& h) { h.advanceSearch(-1); }));
  t.push_back(make("space.next", "Next Space", Category::spaces, "shift+cmd+]", hasSpaces,
                   [](AppModel& m, ActionHost&) { m.selectAdjacentRootItem(1); }));
  t.push_back(make("space.previous", "Previous Space", Category::spaces, "shift+cmd+[", hasSpaces,
                   [](AppModel& m, ActionHost&) { m.selectAdjacentRootItem(-1); }));
  // Keys count from 1 and root items from 0, so cmd+3 runs selectRootItem(2). n is captured by
  // value, since the loop variable is gone when the action runs. These stay enabled whatever the
  // sidebar holds, so the index may lie past its last entry.
  for (int n = 1; n <= 9; ++n) {
    t.push_back(TerminalAction{QStringLiteral("space.%1").arg(n), QStringLiteral("Space %1").arg(n), Category::spaces,
                               Shortcut::parse(QStringLiteral("cmd+%1").arg(n)), always,
                               [n](AppModel& m, ActionHost&) { m.selectRootItem(n - 1); }});
  }
  return t;
}

}  // namespace

// categoryFromRawValue compares against these same strings, so changing one also changes which
// text is recognised.
QString categoryRawValue(TerminalAction::Category category) {
  switch (category) {
    case Category::terminal: return QStringLiteral("Terminal");
    case Category::panes: return QStringLiteral("Panes");
    case Category::spaces: return QStringLiteral("Spaces");
    case Category::view: return QStringLiteral("View");
    case Category::edit: return QStringLiteral("Edit");
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}

const std::vector<TerminalAction::Category>& allCategories() {
  // A new category must be added here by hand as well, or categoryFromRawValue will not find it.
  static const std::vector<Category> all = {Category::terminal, Category::panes, Category::spaces, Category::view,
                                            Category::edit};
  return all;
}

// The match is exact, case included: "Panes" gives Category::panes, "panes" gives none.
std::optional<TerminalAction::Category> categoryFromRawValue(const QString& raw) {
  for (Category c : allCategories()) {
    if (categoryRawValue(c) == raw) return c;
  }
  return std::nullopt;
}

namespace Actions {

const std::vector<TerminalAction>& all() {
  // A local static is initialised once, even with concurrent first calls, and the const table
  // never changes afterwards, so references and pointers to its entries stay valid until the
  // program exits.
  static const std::vector<TerminalAction> table = build();
  return table;
}

// Scans in table order and returns a pointer the caller must not delete; an unknown id gives null.
const TerminalAction* action(const QString& id) {
  for (const TerminalAction& a : all()) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Tests only that an id is selected, not that the tree still holds that terminal, which is why run
// functions check selectedTerminal() for null.
bool hasTerminal(const AppModel& model) { return model.selectedTerminalID().has_value(); }

}  // namespace Actions

}  // namespace orvanel
