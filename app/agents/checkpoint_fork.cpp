#include "agents/checkpoint_fork.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

#include "agents/agent_event_hub.hpp"
#include "model/app_model.hpp"

namespace orvanel::AgentForks {

namespace {

const QString kAgent = QStringLiteral("claude");

// The hook-reported session of a pane running claude, when it is a valid id.
std::optional<QString> conversation(const AppModel& model, const QUuid& panelID) {
  const auto info = model.panelAgentStates().constFind(panelID);
  if (info == model.panelAgentStates().cend() || info->agentID != kAgent) return std::nullopt;
  auto session = AgentEventHub::shared().sessionID(panelID);
  if (!session || !Transcripts::isValidSessionID(*session)) return std::nullopt;
  return session;
}

QString workingDirectory(const LivePane& pane) { return pane.workingDirectory().value_or(QString()); }

// What git last said of each directory: whether it lies in a repository, so that the pane menu
// never waits for it. Main thread only.
struct RepositoryAnswers {
  QHash<QString, bool> known;
  // The directories a lookup runs for, with those waiting for its answer.
  QHash<QString, std::vector<std::function<void(bool)>>> waiting;
};

RepositoryAnswers& answers() {
  static RepositoryAnswers shared;
  return shared;
}

void lookUpRepository(const QString& directory, std::function<void(bool)> answered) {
  auto& all = answers();
  const bool running = all.waiting.contains(directory);
  auto& callers = all.waiting[directory];
  if (answered) callers.push_back(std::move(answered));
  if (running) return;
  // The application, not a model: a lookup outlives the menu or model that asked for it.
  Git::inBackground(
      QCoreApplication::instance(), [directory] { return Git::topLevel(directory).has_value(); },
      [directory](bool inRepository) {
        auto& all = answers();
        all.known.insert(directory, inRepository);
        const auto callers = all.waiting.take(directory);
        for (const auto& answered : callers) answered(inRepository);
      });
}

// A worktree "fork-N", made on a worker thread; the counter moves on only when it was made.
// `undo` runs on failure before the alert, which blocks for as long as the user leaves it open.
void addForkWorktree(AppModel& model, std::function<std::optional<QString>()> findRepository,
                     std::function<void(const WorktreeInfo&)> made, std::function<void()> undo = {}) {
  AppModel* m = &model;
  m->addWorktreeInTurn(
      std::move(findRepository), [m] { return QStringLiteral("fork-%1").arg(m->worktreeCounter()); },
      [m, made = std::move(made), undo = std::move(undo)](const AppModel::WorktreeMade& result) {
        if (const auto* failure = std::get_if<QString>(&result)) {
          if (undo) undo();
          m->showWorktreeAlert(*failure);
          return;
        }
        m->setWorktreeCounter(m->worktreeCounter() + 1);
        made(std::get<WorktreeInfo>(result));
      },
      kNotInRepository);
}

// The new terminal, set up before it is selected, since selecting may start its pane at once.
// A folder deleted while git worked means the top level.
void openForkTerminal(AppModel& model, const WorktreeInfo& worktree, const std::optional<QUuid>& folderID,
                      const std::optional<QString>& scrollback, const std::optional<QString>& command) {
  const auto folder = folderID ? AppModel::findFolder(*folderID, model.items()) : nullptr;
  model.createTerminal(folder.get(), [&](TerminalItem& terminal) {
    terminal.setName(worktree.branch);
    terminal.setWorktree(worktree);
    terminal.setPanelWorkingDir(terminal.focusedPanelID(), worktree.path);
    if (scrollback) terminal.setPanelScrollback(terminal.focusedPanelID(), *scrollback);
    terminal.pendingCommand = command;
  });
  model.scheduleSave();
}

void createWorktreeForFork(AppModel& model, const QString& newID, const QString& newPath, const QString& repository,
                           const std::optional<QUuid>& folderID) {
  AppModel* m = &model;
  addForkWorktree(
      model, [repository] { return std::optional(repository); },
      [m, folderID, newID](const WorktreeInfo& worktree) {
        openForkTerminal(*m, worktree, folderID, std::nullopt, QStringLiteral("claude --resume ") + newID);
      },
      [newPath] { QFile::remove(newPath); });
}

std::shared_ptr<TerminalItem> terminalOfPane(const AppModel& model, const QUuid& panelID) {
  for (const auto& terminal : model.flattenedTerminals()) {
    const auto panes = terminal->panelIDs();
    if (std::find(panes.begin(), panes.end(), panelID) != panes.end()) return terminal;
  }
  return nullptr;
}

std::shared_ptr<Folder> rootFolderOfPane(const AppModel& model, const QUuid& panelID) {
  const auto terminal = terminalOfPane(model, panelID);
  return terminal ? model.rootFolder(terminal->id()) : nullptr;
}

// A pane inside the worktree its terminal was made for is in a repository before git says so.
bool inOwnWorktree(const AppModel& model, const QUuid& panelID, const QString& directory) {
  const auto terminal = terminalOfPane(model, panelID);
  if (!terminal || !terminal->worktree()) return false;
  const QString& path = terminal->worktree()->path;
  return directory == path || directory.startsWith(path + QLatin1Char('/'));
}

}  // namespace

std::optional<QString> transcriptPath(const AppModel& model, const QUuid& panelID) {
  const auto session = conversation(model, panelID);
  if (!session) return std::nullopt;
  const auto pane = model.surfaces().existing(panelID);
  if (!pane) return std::nullopt;
  auto path = Transcripts::transcriptPath(QDir::homePath(), workingDirectory(*pane), *session);
  if (!path || !QFileInfo(*path).isFile()) return std::nullopt;
  return path;
}

bool canForkFromCheckpoint(const AppModel& model, const QUuid& panelID) {
  return transcriptPath(model, panelID).has_value();
}

bool forkCarriesConversation(const AppModel& model, const QUuid& panelID) {
  return conversation(model, panelID).has_value();
}

std::optional<bool> canForkPane(const AppModel& model, const QUuid& panelID, std::function<void(bool)> answered) {
  const auto pane = model.surfaces().existing(panelID);
  if (!pane) return false;
  const QString directory = workingDirectory(*pane);
  // A pane whose directory is unknown is not taken to be in the app's own directory.
  if (directory.isEmpty()) return false;
  // Asked again each time, since a directory can become a repository or stop being one.
  lookUpRepository(directory, std::move(answered));
  if (const auto known = answers().known.constFind(directory); known != answers().known.cend()) return *known;
  if (inOwnWorktree(model, panelID, directory)) return true;
  return std::nullopt;
}

void forkPane(AppModel& model, const QUuid& panelID, Folder* folder) {
  const auto pane = model.surfaces().existing(panelID);
  if (!pane) return;
  std::optional<QString> command;
  std::optional<QString> scrollback;
  if (const auto session = conversation(model, panelID)) {
    command = QStringLiteral("claude --resume ") + *session + QStringLiteral(" --fork-session");
  } else if (const auto text = pane->capture().text; text && !text->isEmpty()) {
    scrollback = QString::fromUtf8(*text);
  }
  const std::optional<QUuid> folderID = folder ? std::optional(folder->id()) : std::nullopt;
  AppModel* m = &model;
  addForkWorktree(
      model, [directory = workingDirectory(*pane)] { return Git::topLevel(directory); },
      [m, folderID, scrollback, command](const WorktreeInfo& worktree) {
        openForkTerminal(*m, worktree, folderID, scrollback, command);
      });
}

void forkFromCheckpoint(AppModel& model, const QUuid& panelID, const ForkCheckpoint& checkpoint,
                        const std::optional<QUuid>& folderID) {
  const auto transcript = transcriptPath(model, panelID);
  const auto session = AgentEventHub::shared().sessionID(panelID);
  const auto pane = model.surfaces().existing(panelID);
  if (!transcript || !session || !pane) {
    model.showWorktreeAlert(kCannotRead);
    return;
  }
  struct Prepared {
    std::optional<QString> repository;
    ForkPrep prep;
  };
  // The repository is known before the copy is written, so a pane outside one leaves no copy.
  Git::inBackground(
      &model,
      [directory = workingDirectory(*pane), path = *transcript, oldID = *session, uuid = checkpoint.uuid] {
        Prepared prepared{Git::topLevel(directory), {}};
        if (prepared.repository) prepared.prep = prepareFork(path, oldID, uuid);
        return prepared;
      },
      [model = &model, folderID](const Prepared& prepared) {
        if (!prepared.repository) {
          model->showWorktreeAlert(kNotInRepository);
          return;
        }
        const ForkPrep& prep = prepared.prep;
        switch (prep.kind) {
          case ForkPrep::Kind::checkpointMissing: model->showWorktreeAlert(kCheckpointMissing); return;
          case ForkPrep::Kind::nothingBefore: model->showWorktreeAlert(kNothingBefore); return;
          case ForkPrep::Kind::failed: model->showWorktreeAlert(prep.message); return;
          case ForkPrep::Kind::ready:
            createWorktreeForFork(*model, prep.newID, prep.path, *prepared.repository, folderID);
            return;
        }
      });
}

ForkPrep prepareFork(const QString& path, const QString& oldID, const QString& uuid) {
  Transcripts::LineReader reader(path);
  const QString newID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
  const QString newPath = QFileInfo(path).absolutePath() + QLatin1Char('/') + newID + QStringLiteral(".jsonl");
  const QByteArray from = oldID.toUtf8();
  const QByteArray to = newID.toUtf8();
  // Opened with the first line to copy, so that a fork with nothing to copy leaves no trace.
  QSaveFile out(newPath);
  bool copied = false;
  auto failed = [](const QString& message) { return ForkPrep{ForkPrep::Kind::failed, {}, {}, message}; };
  while (auto line = reader.next()) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*line, &error);
    if (error.error == QJsonParseError::NoError && document.isObject() &&
        document.object().value(QLatin1String("uuid")) == QJsonValue(uuid)) {
      if (!copied) return ForkPrep{ForkPrep::Kind::nothingBefore, {}, {}, {}};
      if (!out.commit()) return failed(kCannotWrite + out.errorString());
      return ForkPrep{ForkPrep::Kind::ready, newID, newPath, {}};
    }
    if (!copied) {
      if (!out.open(QIODevice::WriteOnly)) return failed(kCannotWrite + out.errorString());
      out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      copied = true;
    }
    if (!from.isEmpty()) line->replace(from, to);
    line->append('\n');
    if (out.write(*line) != line->size()) return failed(kCannotWrite + out.errorString());
  }
  if (reader.failed()) return failed(kCannotRead);
  return ForkPrep{ForkPrep::Kind::checkpointMissing, {}, {}, {}};
}

std::vector<ForkMenuEntry> menuEntries(AppModel& model, const QUuid& panelID) {
  const auto inRepository = canForkPane(model, panelID);
  if (inRepository == false) return {};
  const bool enabled = inRepository.has_value();
  AppModel* m = &model;
  std::vector<ForkMenuEntry> entries;
  entries.push_back({forkCarriesConversation(model, panelID) ? QStringLiteral("Fork Agent Session to Worktree…")
                                                             : QStringLiteral("Fork Pane to Worktree…"),
                     [m, panelID] { forkPane(*m, panelID, rootFolderOfPane(*m, panelID).get()); }, enabled});
  if (canForkFromCheckpoint(model, panelID)) {
    entries.push_back({QStringLiteral("Fork from Checkpoint…"),
                       [m, panelID] {
                         const auto folder = rootFolderOfPane(*m, panelID);
                         m->setCheckpointFork(CheckpointForkRequest{
                             QUuid::createUuid(), panelID, folder ? std::optional(folder->id()) : std::nullopt});
                       },
                       enabled});
  }
  return entries;
}

}  // namespace orvanel::AgentForks
