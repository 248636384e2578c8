// In-pane search, the pane's side: the core's search runs on the pane's own serial worker thread;
// results come back to the main thread, where only the newest search may apply. Results follow
// new output at most four times a second, plus one settling search after a burst.
#pragma once

#include <QString>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capi/kel.h"
#include "pane/cpu_renderer.hpp"

namespace orvanel {

class PanelSession;

// Lines count from the first line the terminal ever had (kel_render_state_top_line's numbering),
// so a match keeps its lines while a full scrollback drops lines at the top; the end column is
// included.
struct SearchMatch {
  int64_t startLine = 0;
  int64_t startCol = 0;
  int64_t endLine = 0;
  int64_t endCol = 0;
  bool operator==(const SearchMatch&) const = default;
};

// Runs jobs one at a time, in order, on one thread of its own.
class SerialQueue {
 public:
  SerialQueue() = default;
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  void async(std::function<void()> job);
  // Returns once every job queued so far has run.
  void drain();

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The visible matches of one frame: screen rows and columns, both ends included.
std::vector<CPURenderer::SearchSpan> searchSpans(const std::vector<SearchMatch>& matches,
                                                 std::optional<size_t> focused, int64_t topLine, int rows, int cols);

// The focus once a result of `count` matches applies: the last match after a fresh search; after
// a refresh the old focus stays unless there was none or it is past the new end.
std::optional<size_t> focusAfterResult(std::optional<size_t> old, size_t count, bool fresh);

// As above, except that a refresh which still finds the focused match keeps the focus on it: once
// a full history drops lines at the top, the matches above it go and an index would slide onto
// later text.
std::optional<size_t> focusAfterResult(const std::vector<SearchMatch>& before, std::optional<size_t> old,
                                       const std::vector<SearchMatch>& after, bool fresh);

class PaneSearch {
 public:
  static constexpr size_t kMaxMatches = 20000;
  static constexpr std::chrono::milliseconds kThrottle{250};
  static constexpr int kSettleMs = 300;
  using CoreSearch = ssize_t (*)(kel_surface_t*, const char*, orvanel_search_match_s*, size_t, uint64_t*);
  // The core's search; tests count calls through a wrapper. Set before any pane searches.
  static CoreSearch& coreSearch();

  explicit PaneSearch(PanelSession& session);
  ~PaneSearch();

  // An already escaped pattern; empty clears.
  void run(const QString& pattern);
  void clear();
  // +1 or -1, wrapping; scrolls the new match into view.
  void advance(int delta);
  // Every frame: whether any row of the newest snapshot changed.
  void refresh(bool anyDirty);
  std::vector<CPURenderer::SearchSpan> visibleSpans() const;
  // Drops every result to come and waits for the running search; the surface may go after.
  void shutdown();

  const std::vector<SearchMatch>& matches() const { return matches_; }
  std::optional<size_t> focusedIndex() const { return focused_; }
  bool truncated() const { return truncated_; }
  const std::optional<QString>& pattern() const { return pattern_; }
  bool settlePending() const { return settle_.isActive(); }
  // Results that reached the pane (not dropped as stale), equal refreshes included.
  uint64_t resultsApplied() const { return resultsApplied_; }

 private:
  struct Result {
    std::optional<std::vector<SearchMatch>> matches;  // none: the core rejected the pattern
    bool truncated = false;
  };
  static Result find(CoreSearch search, kel_surface_t* surface, const std::string& utf8,
                     std::vector<orvanel_search_match_s>& scratch);
  void perform(const QString& pattern, bool fresh);
  // inFrame: called while a frame is being made, which draws the change itself.
  void apply(const QString& pattern, Result result, bool fresh, uint64_t generation, bool inFrame = false);
  void followReflow();
  void pushMirror(bool valid);
  void scrollTo(const SearchMatch& match);

  PanelSession& session_;
  std::vector<SearchMatch> matches_;
  std::optional<size_t> focused_;
  bool truncated_ = false;
  std::optional<QString> pattern_;
  std::chrono::steady_clock::time_point lastRefresh_{};
  QTimer settle_;
  uint64_t generation_ = 0;
  uint64_t resultsApplied_ = 0;
  // The width the newest search ran at: another one means the lines were rewrapped since.
  int searchedCols_ = 0;
  // Touched only by jobs on the queue once made.
  std::shared_ptr<std::vector<orvanel_search_match_s>> scratch_ =
      std::make_shared<std::vector<orvanel_search_match_s>>();
  SerialQueue queue_;
};

}  // namespace orvanel
