// Theme text from imported files and the clipboard: the reader takes any bytes, and what it reads
// survives a write and a second read unchanged.
#include <QString>

#include <cstddef>
#include <cstdint>

#include "appearance/kel_theme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString name = QStringLiteral("fuzzed");
  if (auto scheme = orvanel::KelTheme::parse(text, name)) {
    const auto again = orvanel::KelTheme::parse(orvanel::KelTheme::exportScheme(*scheme), name);
    if (!again || !(*again == *scheme)) __builtin_trap();
  }
  return 0;
}
