#include "control/control_methods.hpp"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "agents/agent_event_hub.hpp"
#include "control/control_approval.hpp"
#include "control/control_queue.hpp"
#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "pane/surface_view.hpp"
#include "platform/main_window_lookup.hpp"

namespace orvanel {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string utf8(const QString& s) { return s.toStdString(); }

MessagePackValue error(std::string_view text) { return MessagePackValue::map({{"error", text}}); }

std::optional<QString> stringKey(const MessagePackValue& map, std::string_view key) {
  auto s = map.stringAt(key);
  if (!s) return std::nullopt;
  return QString::fromStdString(*s);
}

QString expandHome(const QString& path) {
  if (path == QLatin1String("~")) return QDir::homePath();
  if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
  return path;
}

// The state a hook event puts its pane in: a state, none for no change, or the session's end.
struct EventEffect {
  std::optional<AgentState> state;
  bool endsSession = false;
};

EventEffect effectOf(const ControlRequest& r) {
  const QString& event = *r.event;
  if (event == QLatin1String("SessionStart")) {
    if (r.detail && (*r.detail == QLatin1String("compact") || *r.detail == QLatin1String("fork"))) return {};
    return {AgentState::idle};
  }
  if (event == QLatin1String("UserPromptSubmit")) return {AgentState::working};
  if (event == QLatin1String("Stop")) return {AgentState::idle};
  if (event == QLatin1String("SessionEnd")) return {std::nullopt, true};
  if (event != QLatin1String("Notification")) return {};
  if (r.detail) {
    static const QStringList kAsking = {QStringLiteral("permission_prompt"), QStringLiteral("agent_needs_input"),
                                        QStringLiteral("elicitation_dialog"), QStringLiteral("elicitation_url_dialog")};
    if (kAsking.contains(*r.detail)) return {AgentState::blocked};
    if (*r.detail == QLatin1String("agent_completed")) return {AgentState::idle};
    return {};
  }
  if (r.message && r.message->toLower().contains(QLatin1String("permission"))) return {AgentState::blocked};
  return {};
}

// The screen as its text reads, as a selection of it would copy: a letter keeps its marks, a
// wide character's second cell adds nothing, and the blank a tab left is blank. The rows the
// detector reads, one character per cell, differ from the screen wherever any of these occur.
QStringList readableRows(PanelSession& session) {
  const std::vector<QStringList>& cells = session.visibleCellRows();
  kel_render_state_t* state = session.renderState();
  QStringList rows;
  rows.reserve(static_cast<qsizetype>(cells.size()));
  for (size_t r = 0; r < cells.size(); ++r) {
    QString row;
    for (qsizetype c = 0; c < cells[r].size(); ++c) {
      // Asked of the same snapshot the cells come from: both are taken on this thread.
      if (kel_render_state_cell(state, uint32_t(r), uint32_t(c)).width == KEL_CELL_SPACER) continue;
      const QString& cell = cells[r][c];
      row += cell == QLatin1String("\t") ? QStringLiteral(" ") : cell;
    }
    while (row.endsWith(QLatin1Char(' '))) row.chop(1);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

ControlRequest ControlRequest::from(const MessagePackValue& m) {
  ControlRequest r;
  r.method = stringKey(m, "method");
  r.panel = stringKey(m, "panel");
  r.terminal = stringKey(m, "terminal");
  r.direction = stringKey(m, "direction");
  r.space = stringKey(m, "space");
  r.cwd = stringKey(m, "cwd");
  r.text = stringKey(m, "text");
  r.lines = m.integerAt("lines");
  r.worktree = m.booleanAt("worktree");
  r.command = stringKey(m, "command");
  r.until = stringKey(m, "until");
  r.timeout = m.numberAt("timeout");
  r.message = stringKey(m, "message");
  r.agent = stringKey(m, "agent");
  r.event = stringKey(m, "event");
  r.session = stringKey(m, "session");
  r.detail = stringKey(m, "detail");
  return r;
}

void ControlMethods::handle(const MessagePackValue& request, ControlResponder respond) {
  ControlRequest r = ControlRequest::from(request);
  if (!r.method) return respond(error("missing method"));
  if (*r.method == QLatin1String("wait")) return handleWait(r, std::move(respond));
  queue_.post(ControlQueue::Task([this, r = std::move(r), respond = std::move(respond)](ControlQueue::Finished finished) {
    // A question whose asker has gone is not worth the main thread's time; requests that change
    // something still run.
    const bool onlyAnswers = *r.method == QLatin1String("list") || *r.method == QLatin1String("read");
    if (onlyAnswers && !respond.connectionOpen()) return finished();
    handleOnMain(
        r,
        [respond, finished](MessagePackValue reply) {
          respond(reply);
          finished();
        },
        finished);
  }));
}

std::optional<ControlMethods::NamedPane> ControlMethods::namePanel(const std::optional<QString>& key,
                                                                  const AppModel& model) {
  if (!key || *key == QLatin1String("focused")) {
    auto terminal = model.selectedTerminal();
    if (!terminal) return std::nullopt;
    return NamedPane{terminal, terminal->focusedPanelID()};
  }
  const QString wanted = key->toLower();
  for (const auto& terminal : model.flattenedTerminals()) {
    for (const QUuid& id : terminal->panelIDs()) {
      // The first pane the key names decides, live or not.
      if (paneIdText(id).toLower().startsWith(wanted)) return NamedPane{terminal, id};
    }
  }
  return std::nullopt;
}

std::shared_ptr<PanelSession> ControlMethods::startedPanel(const NamedPane& pane) {
  auto session = surfaces_.existingSession(pane.id);
  if (session && session->surface()) return session;
  // A view already on screen, its start still to come, starts at its own size: one started at
  // a guess would keep that grid until the view next changes size.
  if (session) session->startIfNeeded();
  if (!session || !session->surface()) return startOffScreen(pane.terminal, pane.id);
  session->displayTick();
  return session;
}

std::shared_ptr<TerminalItem> ControlMethods::resolveTerminal(const std::optional<QString>& key,
                                                             const AppModel& model) {
  if (!key || *key == QLatin1String("current")) return model.selectedTerminal();
  const QString wanted = key->toLower();
  for (const auto& terminal : model.flattenedTerminals()) {
    if (paneIdText(terminal->id()).toLower().startsWith(wanted) || terminal->displayTitle().toLower().contains(wanted)) {
      return terminal;
    }
  }
  return nullptr;
}

MessagePackValue ControlMethods::listTerminals(const AppModel& model, const SurfaceRegistry& surfaces) {
  MessagePackValue::Array terminals;
  const auto& states = model.panelAgentStates();
  for (const auto& terminal : model.flattenedTerminals()) {
    MessagePackValue::Array panels;
    std::optional<AgentState> highest;
    for (const QUuid& id : terminal->panelIDs()) {
      MessagePackValue panel = MessagePackValue::map({{"id", utf8(paneIdText(id))}});
      if (const auto info = states.constFind(id); info != states.cend()) {
        panel.set("agent", utf8(info->agentID));
        panel.set("state", utf8(agentStateName(info->state)));
        highest = std::max(highest.value_or(info->state), info->state);
      }
      if (auto session = surfaces.existingSession(id)) {
        panel.set("cwd", utf8(session->workingDirectory().value_or(QString())));
        panel.set("process", utf8(session->foregroundProcessName(false)));
      }
      panels.push_back(std::move(panel));
    }
    MessagePackValue entry = MessagePackValue::map({
        {"id", utf8(paneIdText(terminal->id()))},
        {"title", utf8(terminal->displayTitle())},
        {"panels", MessagePackValue(std::move(panels))},
    });
    if (highest) entry.set("state", utf8(agentStateName(*highest)));
    terminals.push_back(std::move(entry));
  }
  return MessagePackValue::map({{"terminals", MessagePackValue(std::move(terminals))}});
}

void ControlMethods::handleOnMain(const ControlRequest& r, Reply reply, std::function<void()> release) {
  const QString& method = *r.method;

  if (method == QLatin1String("list")) return reply(listTerminals(model_, surfaces_));

  if (method == QLatin1String("read")) {
    const auto named = namePanel(r.panel, model_);
    if (!named) return reply(error("panel not found"));
    auto session = startedPanel(*named);
    const QStringList rows = readableRows(*session);
    const qsizetype n = r.lines ? static_cast<qsizetype>(std::clamp<int64_t>(*r.lines, 0, rows.size())) : rows.size();
    return reply(MessagePackValue::map({{"text", utf8(rows.mid(rows.size() - n).join(QLatin1Char('\n')))}}));
  }

  if (method == QLatin1String("send")) {
    const auto named = namePanel(r.panel, model_);
    if (!named) return reply(error("panel not found"));
    if (!r.text || r.text->isEmpty()) return reply(error("missing text"));
    // Started before the user is asked, so that its shell is up by the time the text comes.
    auto session = startedPanel(*named);
    const QByteArray bytes = r.text->toUtf8();
    QString target;
    for (const auto& terminal : model_.flattenedTerminals()) {
      const auto panes = terminal->panelIDs();
      if (std::find(panes.begin(), panes.end(), session->panelID) != panes.end()) {
        // A program sets the title: one too long to wrap would widen the alert past its buttons.
        // A name is taken as typed, so that the alert shows the controls in it for what they are.
        QString title = terminal->customTitle().value_or(terminal->displayTitle());
        if (title.size() > kMaxTargetTitle) title = title.left(kMaxTargetTitle) + QChar(0x2026);
        target = QStringLiteral("Typed into the terminal \u201C%1\u201D").arg(title);
        break;
      }
    }
    ControlApproval::shared().allows(
        *r.text,
        [this, session, bytes, reply](bool allowed) {
          if (!allowed) return reply(error("denied by user"));
          type(session, bytes, reply);
        },
        target);
    return;
  }

  if (method == QLatin1String("split")) {
    auto terminal = resolveTerminal(r.terminal, model_);
    if (!terminal) return reply(error("terminal not found"));
    model_.split(*terminal, r.direction == QLatin1String("down"));
    if (model_.selectedTerminalID() != terminal->id()) startOffScreen(terminal, terminal->focusedPanelID());
    return reply(MessagePackValue::map({{"panel", utf8(paneIdText(terminal->focusedPanelID()))}}));
  }

  if (method == QLatin1String("new")) return newTerminal(r, reply, release);

  if (method == QLatin1String("notify")) {
    if (QWidget* window = findMainWindow()) QApplication::alert(window, 0);
    return reply(MessagePackValue::map({{"ok", true}}));
  }

  if (method == QLatin1String("agent-event")) return reply(agentEvent(r));

  reply(error(utf8(QStringLiteral("unknown method ") + method)));
}

void ControlMethods::type(const std::shared_ptr<PanelSession>& session, const QByteArray& bytes, const Reply& reply) {
  const SteadyClock::time_point deadline = session->startedAt() + kStartingShellWait;
  if (!session->surface() || SteadyClock::now() >= deadline || (!session->typedInto() && session->readsInput())) {
    return typeNow(session, bytes, reply);
  }
  // Nothing tells when a terminal's settings change: they are looked at until the shell reads,
  // and after earlier text has gone on reading for a while, since the editor leaves the terminal
  // to run a line just after taking it. The pane is held five seconds at most; a pane closed has
  // no surface.
  auto* poll = new QTimer(&queue_);
  poll->setInterval(kInputPollInterval);
  auto readingSince = std::make_shared<std::optional<SteadyClock::time_point>>();
  QObject::connect(poll, &QTimer::timeout, poll, [this, poll, session, bytes, reply, deadline, readingSince] {
    const SteadyClock::time_point now = SteadyClock::now();
    if (session->surface() && now < deadline) {
      if (!session->readsInput()) return readingSince->reset();
      if (!*readingSince) *readingSince = now;
      if (session->typedInto() && now - **readingSince < kSteadyReading) return;
    }
    poll->stop();
    poll->deleteLater();
    typeNow(session, bytes, reply);
  });
  poll->start();
}

void ControlMethods::typeNow(const std::shared_ptr<PanelSession>& session, const QByteArray& bytes, const Reply& reply) {
  // A pane closed since the text was asked for types nothing: "ok" would tell the program that
  // its text went in.
  if (surfaces_.existingSession(session->panelID) != session) return reply(error("panel not found"));
  // Refused bytes were never typed: "ok" would tell the program they were.
  if (!session->sendText(bytes)) return reply(error(kInputRefused));
  reply(MessagePackValue::map({{"ok", true}}));
}

// A pane of a terminal that is not on screen gets no view until the terminal is shown, and a
// caller given its id (by a split, or the listing) could not read it, type into it or wait on it
// until then. It starts at its share of the area the panes on screen cover, which the terminal
// would get there.
std::shared_ptr<PanelSession> ControlMethods::startOffScreen(const std::shared_ptr<TerminalItem>& terminal,
                                                             const QUuid& pane) {
  QRect area;
  double scale = qApp->devicePixelRatio();
  if (auto selected = model_.selectedTerminal()) {
    for (const QUuid& id : selected->panelIDs()) {
      auto session = surfaces_.existingSession(id);
      KelSurfaceView* view = session && session->surface() ? session->surfaceView() : nullptr;
      if (!view || !view->isVisible()) continue;
      area |= QRect(view->mapTo(view->window(), QPoint(0, 0)), view->size());
      scale = view->devicePixelRatioF();
    }
  }
  QSize size = area.isEmpty() ? kOffScreenPaneSize : area.size();
  const auto& columns = terminal->columns();
  for (const PanelColumn& column : columns) {
    if (std::none_of(column.panels.begin(), column.panels.end(), [&](const Panel& p) { return p.id == pane; })) continue;
    size = QSize(size.width() / int(columns.size()), size.height() / int(column.panels.size()));
  }
  auto session = surfaces_.session(pane, terminal);
  // The saved screen it was given is there to read at once, before the next frame.
  if (session->startUnseen(size, scale)) session->displayTick();
  return session;
}

void ControlMethods::newTerminal(const ControlRequest& r, const Reply& reply, const std::function<void()>& release) {
  const std::optional<QString> command = (r.command && !r.command->isEmpty()) ? r.command : std::nullopt;
  // A shell that cannot enter its folder starts in the home folder, and a command meant for the
  // folder asked for would run there; a relative path would be taken from wherever the app runs.
  if (r.cwd && !r.cwd->isEmpty() && !r.worktree.value_or(false)) {
    const QString dir = expandHome(*r.cwd);
    if (!QDir::isAbsolutePath(dir) || !QFileInfo(dir).isDir()) return reply(error(kCwdNotFound));
  }
  auto create = [this, r, command, reply, release] {
    Folder* folder = r.space ? model_.rootFolderNamed(*r.space) : nullptr;
    // Only the terminal made here is touched, never whatever happens to be selected.
    auto answer = [reply](const std::shared_ptr<TerminalItem>& terminal) {
      if (!terminal) return reply(error("create failed"));
      MessagePackValue out = MessagePackValue::map(
          {{"terminal", utf8(paneIdText(terminal->id()))}, {"panel", utf8(paneIdText(terminal->focusedPanelID()))}});
      if (const auto& worktree = terminal->worktree()) {
        out.set("worktree", utf8(worktree->path));
        out.set("branch", utf8(worktree->branch));
      }
      reply(out);
    };
    if (r.worktree.value_or(false)) {
      // Answered once git has checked the worktree out. The model makes worktrees one at a time
      // in the order asked; the other clients' requests need not wait for git and its hooks.
      model_.createWorktreeTerminal(
          folder, [command](TerminalItem& t) {
            if (command) t.pendingCommand = command;
          },
          answer);
      if (release) release();
      return;
    }
    answer(model_.createTerminal(folder, [&](TerminalItem& t) {
      if (r.cwd) t.setPanelWorkingDir(t.focusedPanelID(), expandHome(*r.cwd));
      if (command) t.pendingCommand = command;
    }));
  };
  if (!command) return create();
  ControlApproval::shared().allows(
      *command,
      [create, reply](bool allowed) {
        if (!allowed) return reply(error("denied by user"));
        create();
      },
      r.worktree.value_or(false) ? QStringLiteral("Runs in a new terminal, in a new worktree")
                                 : QStringLiteral("Runs in a new terminal"));
}

MessagePackValue ControlMethods::agentEvent(const ControlRequest& r) {
  if (!r.agent || !r.event) return error("agent-event needs agent and event");
  AgentEventHub& hub = AgentEventHub::shared();
  const auto panel = hub.resolvePanel(r.panel, r.session, r.cwd, *r.agent, model_, surfaces_);
  if (!panel) return MessagePackValue::map({{"matched", false}});
  const EventEffect effect = effectOf(r);
  if (effect.state) {
    const AgentInfo info{*r.agent, *effect.state};
    hub.record(*panel, info, QDateTime::currentDateTime());
    model_.setAgentInfo(info, *panel);
  } else if (effect.endsSession) {
    // The shown state stays until the detector looks again without the report.
    hub.sessionEnded(*panel, r.session);
  }
  return MessagePackValue::map({{"matched", true}});
}

struct ControlMethods::Wait {
  explicit Wait(std::shared_ptr<std::atomic<int>> count) : inProgress(std::move(count)) {}
  // However it ends, answered or its client gone, the wait gives its place back.
  ~Wait() { --*inProgress; }
  std::optional<QString> panel;
  QString until;
  SteadyClock::time_point deadline;
  // Only the first check starts a pane that has not started: one whose shell cannot be made is
  // not tried again every interval.
  bool firstCheck = true;
  ControlResponder respond;
  std::shared_ptr<std::atomic<int>> inProgress;
};

void ControlMethods::handleWait(const ControlRequest& r, ControlResponder respond) {
  if (waits_->fetch_add(1) >= kMaxWaits) {
    --*waits_;
    return respond(error("too many waits"));
  }
  double seconds = r.timeout.value_or(kDefaultWaitSeconds);
  if (!std::isfinite(seconds)) seconds = kDefaultWaitSeconds;
  // A negative timeout only needs a deadline already past; a huge one would overflow the clock.
  seconds = std::clamp(seconds, -kMaxWaitSeconds, kMaxWaitSeconds);
  auto wait = std::make_shared<Wait>(waits_);
  wait->panel = r.panel;
  wait->until = r.until.value_or(QStringLiteral("blocked"));
  wait->deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
  wait->respond = std::move(respond);
  queue_.post([this, wait] { check(wait); });
}

void ControlMethods::check(const std::shared_ptr<Wait>& wait) {
  // A client that has gone gets no answer: the wait stops here.
  if (!wait->respond.connectionOpen()) return;
  const auto named = namePanel(wait->panel, model_);
  if (!named) return wait->respond(error("panel not found"));
  // The state comes from what the pane shows, or its agent's hooks: both need its shell.
  if (std::exchange(wait->firstCheck, false)) startedPanel(*named);
  const auto& states = model_.panelAgentStates();
  const auto info = states.constFind(named->id);
  const QString state = agentStateName(info == states.cend() ? AgentState::unknown : info->state);
  if (state == wait->until) return wait->respond(MessagePackValue::map({{"state", utf8(state)}}));
  if (SteadyClock::now() > wait->deadline) {
    return wait->respond(MessagePackValue::map({{"timeout", true}, {"state", utf8(state)}}));
  }
  QTimer::singleShot(kWaitPollInterval, &queue_, [this, wait] { queue_.post([this, wait] { check(wait); }); });
}

void startControlServer(AppModel& model, SurfaceRegistry& surfaces) {
  static bool started = false;
  if (started) return;
  started = true;
  static ControlQueue* queue = new ControlQueue();  // both live for the whole run
  static ControlMethods* methods = new ControlMethods(*queue, model, surfaces);
  ControlServer::shared().start(
      [](MessagePackValue request, ControlResponder respond) { methods->handle(request, std::move(respond)); });
}

}  // namespace orvanel
