// The user's choice of pane renderer, stored by its raw text.
#pragma once

#include <QString>

#include <optional>

namespace orvanel {

enum class RendererBackend { metal, cpu };

inline QString rawValue(RendererBackend b) { return b == RendererBackend::metal ? QStringLiteral("metal") : QStringLiteral("cpu"); }

// Exactly "metal" or "cpu"; anything else (also another letter case) gives none.
inline std::optional<RendererBackend> rendererBackendFromRaw(const QString& raw) {
  if (raw == QStringLiteral("metal")) return RendererBackend::metal;
  if (raw == QStringLiteral("cpu")) return RendererBackend::cpu;
  return std::nullopt;
}

}  // namespace orvanel
