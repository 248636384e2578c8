// What control requests mean: the request keys, the methods list, read, send, split, new, notify,
// wait and agent-event, how a request names a pane or a terminal, and the replies.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "control/control_server.hpp"
#include "control/message_pack.hpp"

namespace orvanel {

class AppModel;
class ControlQueue;
class PanelSession;
class SurfaceRegistry;
class TerminalItem;

// A decoded request: a key that is missing or of another kind than its own counts as absent.
struct ControlRequest {
  std::optional<QString> method, panel, terminal, direction, space, cwd, text, command, until, message, agent, event,
      session, detail;
  std::optional<int64_t> lines;
  std::optional<bool> worktree;
  std::optional<double> timeout;  // a float, or an integer taken as a float

  static ControlRequest from(const MessagePackValue& map);
};

class ControlMethods {
 public:
  using Reply = std::function<void(MessagePackValue reply)>;

  // A wait ends by this many seconds at the latest; a timeout that is no finite number means the
  // default.
  static constexpr double kDefaultWaitSeconds = 300;
  static constexpr double kMaxWaitSeconds = 600;
  // Characters of a terminal's title named in the approval alert.
  static constexpr qsizetype kMaxTargetTitle = 60;
  // The answer to a send whose text the pane refused: its program has left the input before it
  // unread (the pane's input budget is spent), or its shell has ended.
  // `new` with a cwd that is no folder, or no absolute path once "~" is expanded.
  static constexpr std::string_view kCwdNotFound = "cwd not found";
  static constexpr std::string_view kInputRefused = "input refused: the pane is not reading its input";
  static constexpr std::chrono::milliseconds kWaitPollInterval{300};
  // Waits in progress at once, from all clients. Each looks at its pane every interval for up to
  // ten minutes: a client that sent a hundred thousand of them on one connection held the main
  // thread for seconds at a time. One past the bound is refused at once.
  static constexpr int kMaxWaits = 1024;
  // How long text for a pane whose shell has just started waits for the shell to read its
  // input, counted from its start: a shell that never seems to still gets the text after this.
  static constexpr std::chrono::milliseconds kStartingShellWait{5000};
  // How often the starting shell's terminal is looked at meanwhile, and how long it must have
  // been reading.
  static constexpr std::chrono::milliseconds kInputPollInterval{10};
  static constexpr std::chrono::milliseconds kSteadyReading{100};
  // The area a terminal's panes share when no pane on screen shows what it is.
  static constexpr QSize kOffScreenPaneSize{1280, 768};

  ControlMethods(ControlQueue& queue, AppModel& model, SurfaceRegistry& surfaces)
      : queue_(queue), model_(model), surfaces_(surfaces) {}

  // On the reader thread: answers "missing method" at once, starts a wait, or queues the method
  // for the main thread in arrival order. Never waits for the result.
  void handle(const MessagePackValue& request, ControlResponder respond);
  // On the main thread: one method other than wait. `reply` is called once, later when the user
  // is asked for approval or git makes a worktree. `release`, when given, is called once the
  // method no longer needs the requests after it to wait (at the latest with the reply).
  void handleOnMain(const ControlRequest& request, Reply reply, std::function<void()> release = {});

  // The pane a `panel` key names, and its terminal: absent or "focused" is the selected
  // terminal's focused pane, else the first pane in sidebar order whose identifier starts with
  // the key, in any case. None when the key names no pane of the sidebar.
  struct NamedPane {
    std::shared_ptr<TerminalItem> terminal;
    QUuid id;
  };
  static std::optional<NamedPane> namePanel(const std::optional<QString>& key, const AppModel& model);
  // A `terminal` key: absent or "current" is the selected terminal, else the first in sidebar
  // order whose identifier starts with the key or whose title contains it, in any case.
  static std::shared_ptr<TerminalItem> resolveTerminal(const std::optional<QString>& key, const AppModel& model);
  static MessagePackValue listTerminals(const AppModel& model, const SurfaceRegistry& surfaces);

 private:
  struct Wait;
  void handleWait(const ControlRequest& request, ControlResponder respond);
  void check(const std::shared_ptr<Wait>& wait);
  void newTerminal(const ControlRequest& request, const Reply& reply, const std::function<void()>& release);
  // The session of the named pane. One whose shell has not started (its terminal not
  // shown since launch) starts now, off screen, as showing it would: a pane the listing names is
  // one a caller can read, type into and wait on.
  std::shared_ptr<PanelSession> startedPanel(const NamedPane& pane);
  std::shared_ptr<PanelSession> startOffScreen(const std::shared_ptr<TerminalItem>& terminal, const QUuid& pane);
  MessagePackValue agentEvent(const ControlRequest& request);
  // Types approved text into the pane and answers, once its shell is ready for it. The requests
  // after it wait meanwhile, as for the approval, so that every client's replies keep their order.
  void type(const std::shared_ptr<PanelSession>& session, const QByteArray& bytes, const Reply& reply);
  void typeNow(const std::shared_ptr<PanelSession>& session, const QByteArray& bytes, const Reply& reply);

  ControlQueue& queue_;
  AppModel& model_;
  SurfaceRegistry& surfaces_;
  std::shared_ptr<std::atomic<int>> waits_ = std::make_shared<std::atomic<int>>(0);
};

// Starts the control socket with its methods on the main thread, once, right after the model and
// the pane layer are set up; both outlive the run.
void startControlServer(AppModel& model, SurfaceRegistry& surfaces);

}  // namespace orvanel
