#include "pane/pane_clipboard.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QSysInfo>
#include <QUrl>

#include <string_view>

#include "pane/pane_images.hpp"
#include "pane/panel_session.hpp"

namespace orvanel {

namespace {

// Characters no shell gives a meaning to anywhere in a word that starts with '/'.
bool plainlySafe(char32_t c) {
  if (c < 0x80) {
    constexpr std::string_view kPunctuation = "/._-+,:@%";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
  }
  return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Bytes a line discipline or a line editor may act on (interrupt, erase, accept the line, ...).
bool isControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// Where a file URL names this machine: no host, "localhost", or the machine's name, as some file
// managers write it. Read as a local file such a URL became "//localhost/..." and named nothing.
bool onThisMachine(const QString& host) {
  return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
         host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// A local file's path as the bytes the file system holds. A Linux name need not be UTF-8, and
// read as text its other bytes become U+FFFD and the typed path names no file; such a name is
// typed as $'...' with those bytes in octal.
QString escapedLocalPath(const QUrl& url) {
  if (!onThisMachine(url.host())) return shellEscapePath(url.toLocalFile());
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  const QString path = QString::fromUtf8(bytes);
  if (path.toUtf8() == bytes) return shellEscapePath(path);
  QString out = QStringLiteral("$'");
  for (char byte : bytes) {
    const auto c = static_cast<uint8_t>(byte);
    if (c == '\\' || c == '\'') {
      out += QLatin1Char('\\');
      out += QLatin1Char(byte);
    } else if (c >= 0x20 && c < 0x7F) {
      out += QLatin1Char(byte);
    } else {
      out += QStringLiteral("\\%1").arg(c, 3, 8, QLatin1Char('0'));
    }
  }
  out += QLatin1Char('\'');
  return out;
}

}  // namespace

QString shellEscapePath(const QString& path) {
  const QList<uint> chars = path.toUcs4();
  bool safe = !chars.isEmpty();
  bool control = false;
  for (uint c : chars) {
    safe = safe && plainlySafe(c);
    control = control || isControl(c);
  }
  if (safe) return path;
  if (!control) {
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
  }
  QString out = QStringLiteral("$'");
  for (uint c : chars) {
    if (c == '\\' || c == '\'') {
      out += QLatin1Char('\\');
      out += QChar(c);
    } else if (isControl(c)) {
      const char32_t one = c;
      for (char byte : QString::fromUcs4(&one, 1).toUtf8()) {
        out += QStringLiteral("\\%1").arg(static_cast<uint8_t>(byte), 3, 8, QLatin1Char('0'));
      }
    } else {
      const char32_t one = c;
      out += QString::fromUcs4(&one, 1);
    }
  }
  out += QLatin1Char('\'');
  return out;
}

std::optional<QString> terminalText(const QMimeData* data) {
  if (!data) return std::nullopt;
  QStringList parts;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile()) parts << escapedLocalPath(url);
    }
  }
  if (parts.isEmpty() && data->hasText()) {
    // Each text() of an X clipboard fetches the whole text again from its owner.
    const QString text = data->text();
    if (!text.isEmpty()) parts << text;
  }
  if (parts.isEmpty()) {
    // An image alone (a screenshot on the clipboard) is typed as the path of a PNG of it.
    if (auto path = writeImageToTemporaryFile(data)) return shellEscapePath(*path);
    return std::nullopt;
  }
  return parts.join(QLatin1Char(' '));
}

bool copySelectionToClipboard(kel_surface_t* surface, bool alsoSelection) {
  char* raw = kel_surface_selection_text(surface);
  if (!raw) return false;
  const QString text = QString::fromUtf8(raw);
  kel_text_free(raw);
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (text.isEmpty() || !clipboard) return false;
  clipboard->setText(text, QClipboard::Clipboard);
  if (alsoSelection && clipboard->supportsSelection()) clipboard->setText(text, QClipboard::Selection);
  return true;
}

void storeProgramClipboard(uint8_t kind, const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  if (kind == 0) {
    clipboard->setText(text, QClipboard::Clipboard);
  } else if (kind == 1 && clipboard->supportsSelection()) {
    clipboard->setText(text, QClipboard::Selection);
  }
}

bool pasteText(PanelSession& session, const QString& text) {
  if (!session.surface() || text.isEmpty()) return false;
  const QByteArray bytes = text.toUtf8();
  const bool sent = kel_surface_paste(session.surface(), bytes.constData(), static_cast<size_t>(bytes.size()));
  // Refused whole: nothing of it shows, and without a sound the user would take it for typed.
  if (!sent) QApplication::beep();
  session.render();
  return sent;
}

void pasteMimeData(PanelSession& session, const QMimeData* data) {
  if (auto text = terminalText(data)) pasteText(session, *text);
}

namespace {
bool fromSidebarRow(const QMimeData* data) { return data && data->hasFormat(kTerminalRowMimeType); }
}  // namespace

void acceptDrag(QDragMoveEvent* event) {
  // An image would be written to a file on every move of the pointer; that waits for the drop.
  const QMimeData* data = event->mimeData();
  if (fromSidebarRow(data)) {
    event->ignore();
    return;
  }
  const bool image = data && (data->hasImage() || data->hasFormat(QStringLiteral("image/png")) ||
                              data->hasFormat(QStringLiteral("image/tiff")));
  if (image || terminalText(data)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void performDrop(PanelSession* session, QDropEvent* event) {
  const auto text = fromSidebarRow(event->mimeData()) ? std::nullopt : terminalText(event->mimeData());
  if (!text) {
    event->ignore();
    return;
  }
  if (session) pasteText(*session, *text + QLatin1Char(' '));
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

}  // namespace orvanel
