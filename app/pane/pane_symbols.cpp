#include "pane/pane_symbols.hpp"

#include <QByteArray>
#include <QFontDatabase>

#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "capi/kel.h"
#include "pane/cpu_renderer.hpp"
#include "pane/terminal_metrics.hpp"

namespace orvanel {

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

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
    // The GPU renderer looks for fallback fonts through fontconfig, which takes files only. A file
    // with no name, open for the life of the process: one in the temporary folder was left there
    // by every run that did not end cleanly.
    const int fd = ::memfd_create("orvanel-symbols", MFD_CLOEXEC);
    if (fd >= 0 && writeAll(fd, data, size)) {
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str()));
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  CPURenderer::symbolFit = &kel_nerd_constrain;
  CPURenderer::emojiFont = &kel_color_emoji_font;
  CPURenderer::showsAsEmoji = &kel_shows_as_emoji;
  CPURenderer::spriteMask = &kel_sprite_mask;
}

}  // namespace orvanel
