/*
 * Both functions answer from a static cache of their own, keyed by panel id, and pass the core
 * function to ask into one shared helper. An entry holds while the output generation and the
 * surface handle both stay the same; a change in either makes the next call ask the core again.
 */
#include "pane/pane_probe.hpp"

#include <QHash>
#include <QUuid>

#include "capi/kel.h"
#include "pane/panel_session.hpp"

namespace orvanel {

namespace {

struct Probe {
  uint64_t generation = PanelSession::kNever;
  const kel_surface_t* surface = nullptr;
  QString value;
};

QString cached(QHash<QUuid, Probe>& cache, PanelSession& session, char* (*ask)(kel_surface_t*)) {
  if (!session.surface()) return {};
  Probe& probe = cache[session.panelID];
  if (probe.generation == session.outputGeneration() && probe.surface == session.surface()) return probe.value;
  probe.generation = session.outputGeneration();
  probe.surface = session.surface();
  // A null answer is kept as an empty string, so it too is not asked again before the generation
  // or surface changes.
  probe.value.clear();
  if (char* text = ask(session.surface())) {
    probe.value = QString::fromUtf8(text);
    kel_text_free(text);
  }
  return probe.value;
}

// Entries of closed panes are few and small; they are dropped when the cache grows.
void trim(QHash<QUuid, Probe>& cache) {
  if (cache.size() > 4096) cache.clear();
}

}  // namespace

QString paneWorkingDirectory(PanelSession& session) {
  static QHash<QUuid, Probe> cache;
  trim(cache);
  return cached(cache, session, kel_surface_working_dir);
}

QString paneProcessName(PanelSession& session) {
  static QHash<QUuid, Probe> cache;
  trim(cache);
  return cached(cache, session, kel_surface_foreground_process_name);
}

}  // namespace orvanel
