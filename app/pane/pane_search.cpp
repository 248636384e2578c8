/*
 * Searches run on a worker thread and their results are applied on the main thread. run() and
 * refresh() go through perform(), which queues find() and posts its result to apply(). A
 * generation counter, raised by each search, clear() and shutdown(), lets apply() drop results
 * that something newer has overtaken. When the width changes, followReflow() makes the same trip
 * in one synchronous call. Applied matches then feed visibleSpans() and, for the pane being
 * searched, the model.
 */
#include "pane/pane_search.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <tuple>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"

namespace orvanel {

// ---------------------------------------------------------------------------------------------
// SerialQueue

SerialQueue::~SerialQueue() {
  {
    // Set under the mutex, so the worker cannot miss it between testing its wait condition and
    // going to sleep. Jobs still queued run before the join returns, since loop() leaves only on
    // an empty queue.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // The thread starts with the first job, so a pane that never searches has none. Its loop()
    // waits for the mutex held here and then finds the job.
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  wake_.notify_one();
}

void SerialQueue::drain() {
  std::unique_lock lock(mutex_);
  // An empty queue alone is not enough: loop() takes a job off before running it, and running_
  // covers that time.
  idle_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

void SerialQueue::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping with nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    // The job runs unlocked, so async() can queue more without waiting for a long search.
    lock.unlock();
    job();
    lock.lock();
    running_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

// ---------------------------------------------------------------------------------------------
// Pure parts

std::vector<CPURenderer::SearchSpan> searchSpans(const std::vector<SearchMatch>& matches,
                                                 std::optional<size_t> focused, int64_t top, int rows, int cols) {
  std::vector<CPURenderer::SearchSpan> spans;
  if (matches.empty() || rows <= 0 || cols <= 0) return spans;
  // Skips the matches that end above the screen by binary search, which needs them in ascending
  // order of end line; the break below likewise relies on ascending start lines.
  auto it = std::lower_bound(matches.begin(), matches.end(), top,
                             [](const SearchMatch& m, int64_t line) { return m.endLine < line; });
  for (; it != matches.end(); ++it) {
    const SearchMatch& m = *it;
    if (m.startLine >= top + rows) break;
    const bool isFocused = focused && *focused == static_cast<size_t>(it - matches.begin());
    for (int64_t line = std::max(m.startLine, top); line <= std::min(m.endLine, top + rows - 1); ++line) {
      const int64_t first = line == m.startLine ? m.startCol : 0;
      const int64_t last = line == m.endLine ? m.endCol : cols - 1;
      if (first < cols && last >= first) {
        spans.push_back({static_cast<int>(line - top), static_cast<int>(first),
                         static_cast<int>(std::min<int64_t>(last, cols - 1)), isFocused});
      }
    }
  }
  return spans;
}

std::optional<size_t> focusAfterResult(std::optional<size_t> old, size_t count, bool fresh) {
  if (count == 0) return std::nullopt;
  if (fresh || !old || *old > count - 1) return count - 1;
  return old;
}

std::optional<size_t> focusAfterResult(const std::vector<SearchMatch>& before, std::optional<size_t> old,
                                       const std::vector<SearchMatch>& after, bool fresh) {
  if (!fresh && old && *old < before.size()) {
    const SearchMatch& focused = before[*old];
    auto it = std::lower_bound(after.begin(), after.end(), focused, [](const SearchMatch& a, const SearchMatch& b) {
      return std::tie(a.startLine, a.startCol) < std::tie(b.startLine, b.startCol);
    });
    // The search above compares start positions only, so a match that starts at the same place but
    // ends elsewhere must be ruled out here. Without an equal match the index rule decides.
    if (it != after.end() && *it == focused) return static_cast<size_t>(it - after.begin());
  }
  return focusAfterResult(old, after.size(), fresh);
}

// ---------------------------------------------------------------------------------------------
// PaneSearch

PaneSearch::CoreSearch& PaneSearch::coreSearch() {
  static CoreSearch search = &orvanel_surface_search_fixed;
  return search;
}

PaneSearch::PaneSearch(PanelSession& session) : session_(session) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  // The 300 ms wait outlasts the 250 ms throttle, so the refresh goes through unless another
  // search has started meanwhile.
  QObject::connect(&settle_, &QTimer::timeout, [this] { refresh(true); });
}

PaneSearch::~PaneSearch() { shutdown(); }

void PaneSearch::shutdown() {
  settle_.stop();
  // Raising the generation makes results already posted to the main thread stale; draining then
  // ensures no job still uses the surface.
  ++generation_;
  queue_.drain();
}

void PaneSearch::run(const QString& pattern) {
  if (!session_.surface() || pattern.isEmpty()) {
    clear();
    return;
  }
  lastRefresh_ = std::chrono::steady_clock::now();
  pattern_ = pattern;
  perform(pattern, true);
}

void PaneSearch::clear() {
  settle_.stop();
  ++generation_;
  pattern_.reset();
  truncated_ = false;
  if (matches_.empty() && !focused_) return;
  matches_.clear();
  focused_.reset();
  session_.wantsFullInvalidate_ = true;
  session_.render();
}

PaneSearch::Result PaneSearch::find(CoreSearch search, kel_surface_t* surface, const std::string& utf8,
                                     std::vector<orvanel_search_match_s>& scratch) {
  // One slot more than the limit: a filled extra slot shows that there were more than kMaxMatches,
  // and it is not copied to the result.
  if (scratch.size() <= kMaxMatches) scratch.assign(kMaxMatches + 1, orvanel_search_match_s{});
  uint64_t dropped = 0;
  const ssize_t n = search(surface, utf8.c_str(), scratch.data(), scratch.size(), &dropped);
  Result result;
  // A negative count leaves matches unset, which apply() treats as a rejected pattern, unlike an
  // empty list, which means nothing was found.
  if (n < 0) return result;
  const size_t count = std::min(static_cast<size_t>(n), scratch.size());
  result.truncated = count > kMaxMatches;
  std::vector<SearchMatch> matches;
  matches.reserve(std::min(count, kMaxMatches));
  const auto fixed = static_cast<int64_t>(dropped);
  for (size_t i = 0; i < std::min(count, kMaxMatches); ++i) {
    const orvanel_search_match_s& m = scratch[i];
    matches.push_back({fixed + m.start_line, m.start_col, fixed + m.end_line, m.end_col});
  }
  result.matches = std::move(matches);
  return result;
}

void PaneSearch::perform(const QString& pattern, bool fresh) {
  kel_surface_t* surface = session_.surface();
  if (!surface) return;
  const uint64_t generation = ++generation_;
  searchedCols_ = session_.lastCols();
  // The result may arrive after the session has gone, so the posted call holds it weakly and looks
  // it up again.
  std::weak_ptr<PanelSession> weak = session_.weak_from_this();
  std::string utf8 = pattern.toStdString();
  auto scratch = scratch_;
  CoreSearch search = coreSearch();
  queue_.async([weak, utf8 = std::move(utf8), pattern, surface, scratch, search, fresh, generation] {
    // The surface lives until the queue has drained (shutdown), so the handle stays good here.
    Result result = find(search, surface, utf8, *scratch);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, pattern, result = std::move(result), fresh, generation]() mutable {
          if (auto session = weak.lock(); session && session->search_) {
            session->search_->apply(pattern, std::move(result), fresh, generation);
          }
        },
        Qt::QueuedConnection);
  });
}

void PaneSearch::apply(const QString& pattern, Result result, bool fresh, uint64_t generation, bool inFrame) {
  if (generation != generation_ || !session_.surface() || !pattern_ || *pattern_ != pattern) return;
  ++resultsApplied_;
  const bool valid = result.matches.has_value();
  if (!valid) {
    pattern_.reset();
    matches_.clear();
    focused_.reset();
    truncated_ = false;
  } else {
    // An equal refresh changes nothing on screen, so it costs no redraw.
    if (!fresh && *result.matches == matches_) return;
    // Must come before the move below, as it looks up the focused match in the old list.
    focused_ = focusAfterResult(matches_, focused_, *result.matches, fresh);
    matches_ = std::move(*result.matches);
    truncated_ = result.truncated;
    // Only a fresh search scrolls; a refresh caused by new output leaves the view where the user
    // put it.
    if (fresh && focused_) scrollTo(matches_[*focused_]);
  }
  pushMirror(valid);
  session_.wantsFullInvalidate_ = true;
  if (!inFrame) session_.render();
}

void PaneSearch::pushMirror(bool valid) {
  AppModel* model = AppModel::shared();
  if (!model || model->searchPanelID() != session_.panelID) return;
  model->setSearchPatternValid(valid);
  model->setSearchMatchCount(static_cast<int>(matches_.size()));
  model->setSearchMatchIndex(focused_ ? std::optional<int>(static_cast<int>(*focused_)) : std::nullopt);
  model->setSearchMatchTruncated(truncated_);
}

void PaneSearch::advance(int delta) {
  if (matches_.empty()) return;
  const int64_t count = static_cast<int64_t>(matches_.size());
  const int64_t current = focused_ ? static_cast<int64_t>(*focused_) : count - 1;
  // The remainder of a negative number is negative in C++, hence the second step: from index 0 of
  // 5 matches, -1 gives -1, then 4.
  const size_t next = static_cast<size_t>(((current + delta) % count + count) % count);
  focused_ = next;
  scrollTo(matches_[next]);
  session_.wantsFullInvalidate_ = true;
  session_.render();
}

void PaneSearch::scrollTo(const SearchMatch& match) {
  kel_render_state_t* state = session_.renderState();
  if (!state) return;
  const int64_t history = session_.snapshotHistory_;
  const int64_t current = static_cast<int64_t>(kel_render_state_display_offset(state));
  const auto screenTop = static_cast<int64_t>(kel_render_state_top_line(state));
  const int64_t target = std::clamp<int64_t>(screenTop + session_.lastRows() / 3 - match.startLine, 0, history);
  if (target != current) {
    if (kel_surface_t* surface = session_.surface()) kel_surface_scroll(surface, static_cast<int32_t>(target - current));
    session_.takeSnapshot();
  }
  session_.render();
}

void PaneSearch::refresh(bool anyDirty) {
  if (!pattern_) return;
  // Tested before anyDirty, because a new width makes the matches' positions stale whatever the
  // rows report.
  if (session_.lastCols() != searchedCols_) {
    followReflow();
    return;
  }
  if (!anyDirty) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastRefresh_ <= kThrottle) {
    // A running timer is not restarted, so steady output cannot keep putting the settling search
    // off.
    if (!settle_.isActive()) settle_.start();
    return;
  }
  settle_.stop();
  lastRefresh_ = now;
  perform(*pattern_, false);
}

// A resize that rewraps the lines moves the text from under the matches: they are found again
// here, before the frame draws, or its highlights would stand on the old cells until the next
// refresh. Results still coming from the old layout are dropped.
void PaneSearch::followReflow() {
  kel_surface_t* surface = session_.surface();
  if (!surface) return;
  settle_.stop();
  lastRefresh_ = std::chrono::steady_clock::now();
  const uint64_t generation = ++generation_;
  searchedCols_ = session_.lastCols();
  // A buffer of its own, since a job on the worker may be using scratch_ at this moment.
  std::vector<orvanel_search_match_s> scratch;
  // A copy, because apply() may reset pattern_ while it still needs the text.
  const QString pattern = *pattern_;
  apply(pattern, find(coreSearch(), surface, pattern.toStdString(), scratch), false, generation, true);
}

namespace {

bool wideAt(kel_render_state_t* state, int row, int col) {
  constexpr size_t kCapacity = 16;
  uint32_t cluster[kCapacity];
  size_t n = kel_render_state_cell_cluster(state, uint32_t(row), uint32_t(col), cluster, kCapacity);
  // A cell without a cluster is measured by its single code point.
  if (n == 0) {
    cluster[0] = kel_render_state_cell(state, uint32_t(row), uint32_t(col)).codepoint;
    n = 1;
  }
  uint8_t width = 1;
  kel_cluster_width(cluster, std::min(n, kCapacity), &width);
  return width == 2;
}

}  // namespace

std::vector<CPURenderer::SearchSpan> PaneSearch::visibleSpans() const {
  kel_render_state_t* state = session_.renderState();
  if (matches_.empty() || !state) return {};
  // The first line in view, in the matches' own numbering: the offset counts lines scrolled back
  // from the live screen's top.
  const int64_t top = static_cast<int64_t>(kel_render_state_top_line(state)) -
                      static_cast<int64_t>(kel_render_state_display_offset(state));
  const int cols = session_.lastCols();
  auto spans = searchSpans(matches_, focused_, top, session_.lastRows(), cols);
  // A match ending on a wide character ends on its first half; the highlight takes both.
  for (CPURenderer::SearchSpan& span : spans) {
    if (span.last + 1 < cols && wideAt(state, span.line, span.last)) ++span.last;
  }
  return spans;
}

}  // namespace orvanel
