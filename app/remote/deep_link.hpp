// The app's own links (orvanel:new, orvanel://terminal?title=..., orvanel:run?cmd=..., orvanel:quick):
// parsing, and performing them against the model.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace orvanel {

class AppModel;
class TerminalItem;

struct DeepLink {
  struct NewTerminal {
    std::optional<QString> space, cwd;
    bool operator==(const NewTerminal&) const = default;
  };
  struct FocusTerminal {
    QString title;
    bool operator==(const FocusTerminal&) const = default;
  };
  struct Run {
    QString cmd;
    std::optional<QString> space;
    bool operator==(const Run&) const = default;
  };
  struct Quick {
    bool operator==(const Quick&) const = default;
  };
  std::variant<NewTerminal, FocusTerminal, Run, Quick> action;
  bool operator==(const DeepLink&) const = default;

  // None when the URL is not one of this build's links. `scheme` defaults to the build's.
  // Read from the text as given: a parsed QUrl would lower-case the action when it is the host.
  static std::optional<DeepLink> parse(const QString& url, const QString& scheme = {});
  // Parses and performs; a URL that does not parse is ignored.
  static void handle(const QString& url, AppModel& model);
  static void perform(const DeepLink& link, AppModel& model);

  // Creates a terminal in the folder the space names (top level when none does) and gives its
  // focused pane the directory and command before it starts.
  static std::shared_ptr<TerminalItem> openTerminal(AppModel& model, const std::optional<QString>& space,
                                                    const std::optional<QString>& cwd,
                                                    const std::optional<QString>& command);
  // The first terminal whose shown title or name contains the text in any case; false when none.
  static bool focusTerminal(AppModel& model, const QString& title);
};

// C0, DEL or C1: line breaks and tabs included.
bool containsControlCharacter(const QString& s);

// Toggles the quick terminal; with none registered (no windows), a new terminal in the main window.
void toggleQuickTerminal(AppModel& model);

// Asks whether to run a command that came from outside (a link or an intent). The answer
// arrives through the callback; Return does not run. Tests find the alert by its object name
// "runCommandAlert".
struct RunConfirmation {
  static QString message();
  static QString informativeText();
  static void ask(const QString& command, std::function<void(bool run)> answer);
};

}  // namespace orvanel
