#include "pane/pane_symbols.hpp"

#include <QByteArray>
#include <QFontDatabase>
#include <QTemporaryFile>

#include <fontconfig/fontconfig.h>

#include "capi/kel.h"
#include "pane/cpu_renderer.hpp"
#include "pane/terminal_metrics.hpp"

namespace orvanel {

void preparePaneSymbols() {
  static bool done = false;
  if (done) return;
  done = true;
  size_t size = 0;
  const uint8_t* data = kel_symbols_nerd_font(&size);
  if (data && size > 0) {
    // The core keeps the font for the life of the process.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    TerminalMetrics::symbolsFontData = bytes;
    QFontDatabase::addApplicationFontFromData(bytes);
    // The GPU renderer looks for fallback fonts through fontconfig, which takes files only; the
    // file lives as long as the process.
    static QTemporaryFile file;
    if (file.open() && file.write(bytes) == bytes.size() && file.flush()) {
      FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(QFile::encodeName(file.fileName()).constData()));
    }
  }
  CPURenderer::symbolFit = &kel_nerd_constrain;
}

}  // namespace orvanel
