/*
 * Runs the search of one pane at a time, the one named by searchPanelID_, and mirrors its match
 * count, index and pattern state in the model. Beginning on another pane clears the old pane's
 * search and the mirror; queries and steps then go to the live pane found through the id. Without
 * a live pane, queries do nothing.
 */
#include "model/app_model.hpp"

#include <algorithm>

namespace orvanel {

// Puts a backslash before ASCII punctuation and symbols other than the underscore, so the query
// matches literally: "a.b_c" becomes "a\.b_c".
QString AppModel::escapeSearchQuery(const QString& query) {
  QString out;
  out.reserve(query.size() * 2);
  for (QChar c : query) {
    // Letters stay as they are, so the core's rule (upper case in the pattern: case-sensitive)
    // still sees them.
    if (c.unicode() < 0x80 && c != QLatin1Char('_') && (c.isPunct() || c.isSymbol())) {
      out.append(QLatin1Char('\\'));
    }
    out.append(c);
  }
  return out;
}

std::shared_ptr<LivePane> AppModel::searchSession() const {
  return searchPanelID_ ? surfaces_.existing(*searchPanelID_) : nullptr;
}

void AppModel::resetSearchMirror() {
  setSearchMatchCount(0);
  setSearchMatchIndex(std::nullopt);
  setSearchPatternValid(true);
  setSearchMatchTruncated(false);
}

void AppModel::beginSearch() {
  if (auto terminal = selectedTerminal()) beginSearch(terminal->focusedPanelID());
}

void AppModel::beginSearch(const QUuid& target) {
  if (searchPanelID_ != target) {
    // Must come before the id changes, since searchSession finds the old pane through it.
    if (auto session = searchSession()) session->clearSearch();
    assign(searchPanelID_, OptionalID(target), &AppModel::searchPanelIDChanged);
    resetSearchMirror();
  }
  // Raised even when the pane stays the same, so a repeated request still signals.
  ++searchFocusToken_;
  emit searchFocusTokenChanged();
}

void AppModel::dismissSearch() {
  if (auto session = searchSession()) session->clearSearch();
  assign(searchPanelID_, OptionalID(), &AppModel::searchPanelIDChanged);
  resetSearchMirror();
}

void AppModel::endSearch() {
  // Taken before dismissSearch clears the id; afterwards the pane that should get the focus back
  // could not be found.
  auto session = searchSession();
  dismissSearch();
  if (!session) return;
  const QUuid pane = session->paneIdentifier();
  for (const auto& terminal : flattenedTerminals()) {
    const auto ids = terminal->panelIDs();
    if (std::find(ids.begin(), ids.end(), pane) != ids.end()) terminal->setFocusedPanelID(pane);
  }
  session->focusHostView();
}

void AppModel::runSearch(const QString& query) {
  auto session = searchSession();
  if (!session) return;
  if (!query.isEmpty()) {
    setSearchPatternValid(true);
    session->runSearch(escapeSearchQuery(query));
    return;
  }
  session->runSearch(QString());
  resetSearchMirror();
}

void AppModel::advanceSearch(int delta) {
  auto session = searchSession();
  if (session) session->advanceSearch(delta);
  setSearchMatchIndex(session ? session->focusedSearchIndex() : std::nullopt);
}

}  // namespace orvanel
