// Saves a changing workspace into the folder given, as fast as it can, until killed. Each round
// makes new terminals (so new scrollback names) whose panes all say which round they belong to.
#include <QCoreApplication>
#include <QSettings>

#include "model/session_store.hpp"
#include "workspace_fakes.hpp"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  orvanel::SessionStore store(QString::fromLocal8Bit(argv[1]));
  store.load();  // as a start would: a document that does not decode is moved aside
  const QString filler = QString(200, QLatin1Char('x'));
  for (int round = 1;; ++round) {
    orvanel::testing::FakeSessions sessions;
    auto folder = std::make_shared<orvanel::Folder>(QStringLiteral("F"), 1);
    std::vector<orvanel::SidebarItem> children;
    std::vector<orvanel::SidebarItem> items{orvanel::SidebarItem::of(folder)};
    for (int t = 0; t < 3; ++t) {
      auto terminal = std::make_shared<orvanel::TerminalItem>(QStringLiteral("T%1").arg(t));
      QString text = QStringLiteral("round %1\r\n").arg(round);
      for (int line = 0; line < 1000; ++line) text += filler + QStringLiteral("\r\n");
      sessions.add(terminal->focusedPanelID(),
                   {QStringLiteral("/tmp"), (text + QStringLiteral("round %1").arg(round)).toUtf8()});
      (t == 0 ? items : children).push_back(orvanel::SidebarItem::of(terminal));
    }
    folder->setChildren(std::move(children));
    store.saveNow(items, &sessions);
  }
}
