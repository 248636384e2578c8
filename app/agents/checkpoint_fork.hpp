// Forking a pane into a fresh git worktree with a new terminal, the source pane left running: the
// whole pane (its claude conversation resumed as a fork, or a copy of its scrollback), or the
// conversation up to a chosen earlier prompt through a shortened copy of its transcript. Also the
// tests that decide which fork entries a pane's context menu offers. Main thread, except git and
// the transcript copy, which run on workers.
#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

#include "agents/transcripts.hpp"

namespace orvanel {

class AppModel;
class Folder;

// What writing a forked transcript came to.
struct ForkPrep {
  enum class Kind { ready, failed, checkpointMissing, nothingBefore };
  Kind kind = Kind::failed;
  QString newID;    // ready
  QString path;     // ready: the written file
  QString message;  // failed
};

// An entry of the pane's context menu.
struct ForkMenuEntry {
  QString title;
  std::function<void()> run;
  bool enabled = true;  // false while git has not yet said whether the pane is in a repository
};

namespace AgentForks {

inline const QString kNotInRepository =
    QStringLiteral("This pane isn't in a git repository — a fork needs one to branch from.");
inline const QString kCannotRead = QStringLiteral("Couldn't read this agent's conversation to fork it.");
inline const QString kCheckpointMissing = QStringLiteral(
    "That checkpoint is no longer in the conversation — it may have been compacted. Reopen the picker and try again.");
inline const QString kNothingBefore = QStringLiteral("There's nothing before that prompt to fork — pick a later one.");
inline const QString kCannotWrite = QStringLiteral("Couldn't write the forked conversation: ");

// The pane's transcript when the pane runs claude with a valid session its hooks reported, is
// live, has a working directory and the file exists. Looked up afresh on every call.
std::optional<QString> transcriptPath(const AppModel& model, const QUuid& panelID);
bool canForkFromCheckpoint(const AppModel& model, const QUuid& panelID);
// The pane runs claude with a valid hook-reported session; neither a live pane nor the file needed.
bool forkCarriesConversation(const AppModel& model, const QUuid& panelID);
// Whether the live pane's working directory lies in a git repository, as far as is known now:
// git's last answer for that directory, else true inside the worktree the pane's terminal was
// made for, else none. Never waits: asks git afresh on a worker and hands its answer to
// `answered` later, on the main thread. False, with no question, for a pane that is not live or
// has no directory.
std::optional<bool> canForkPane(const AppModel& model, const QUuid& panelID,
                                std::function<void(bool)> answered = {});

// A worktree "fork-N" of the pane's repository and a terminal in `folder` working in it, which
// resumes the pane's conversation as a fork or shows a copy of the pane's scrollback, taken now.
// git finds the repository and makes the worktree on a worker, in the model's worktree turn, and
// the terminal comes after it (in the top level when the folder is gone by then). Failures are
// shown in an alert; a pane without a live session does nothing.
void forkPane(AppModel& model, const QUuid& panelID, Folder* folder);
// Checks the pane and its transcript at once (alerting on failure), then finds the repository
// and writes the shortened transcript on a worker and makes the worktree and terminal after it.
// `folder` is looked up again then; a folder deleted meanwhile means the top level.
void forkFromCheckpoint(AppModel& model, const QUuid& panelID, const ForkCheckpoint& checkpoint,
                        const std::optional<QUuid>& folderID);
// Beside the transcript at `path`, under a new session id, every line before the first whose
// "uuid" is `uuid`, with `oldID` replaced by the new id; written atomically. Any thread.
ForkPrep prepareFork(const QString& path, const QString& oldID, const QString& uuid);

// The fork entries of the pane's context menu, in menu order, disabled while it is not yet known
// whether the pane is in a repository; none when it is known not to be.
std::vector<ForkMenuEntry> menuEntries(AppModel& model, const QUuid& panelID);

}  // namespace AgentForks
}  // namespace orvanel
