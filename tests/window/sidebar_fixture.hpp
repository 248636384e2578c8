// A real model whose live panes are faked, and a sidebar of it shown off screen.
#pragma once

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "model/app_model.hpp"
#include "window/sidebar_view.hpp"
#include "window/terminal_row.hpp"
#include "workspace_fakes.hpp"

namespace orvanel::testing {

// Builds a model over settings kept in a temporary directory and over fake sessions, and makes the
// sidebar lazily, on the first call that needs it. Tests change the model and then go through
// sidebar() or row(), which rebuild the view before handing out its widgets. The member order
// matters: the view is destroyed before the model it shows, and the model before the settings and
// sessions it was built from.
struct SidebarFixture : ::testing::Test {
  SidebarFixture() {
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    model = std::make_unique<AppModel>(*settings, sessions);
    first = model->selectedTerminal();
  }
  // Shows a sidebar of the model, built now.
  SidebarView& sidebar() {
    if (!view) {
      view = std::make_unique<SidebarView>(*model, [this] { ++refocused; }, nullptr);
      view->resize(view->width(), 700);
      view->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // Runs on every call, so a test sees the model as it stands now, whenever the view would have
    // updated itself.
    view->rebuild();
    return *view;
  }
  TerminalRow& row(const TerminalItem& t) {
    TerminalGroup* group = sidebar().groupOf(t.id());
    EXPECT_NE(group, nullptr);
    return *group->row();
  }
  std::shared_ptr<TerminalItem> worktree(const QString& repo, const QString& branch, Folder* folder = nullptr) {
    auto t = model->createTerminal(folder);
    t->setWorktree(WorktreeInfo{repo + QStringLiteral("-") + branch, branch, repo});
    return t;
  }
  static void hover(QWidget* w, bool inside) {
    if (inside) {
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
      QApplication::sendEvent(w, &enter);
    } else {
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(w, &leave);
    }
  }
  // Does not make the view, so sidebar() or row() must have run before.
  int xIn(QWidget* w) const { return w->mapTo(view.get(), QPoint(0, 0)).x(); }

  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  FakeSessions sessions;
  std::unique_ptr<AppModel> model;
  std::shared_ptr<TerminalItem> first;
  std::unique_ptr<SidebarView> view;
  int refocused = 0;
};

}  // namespace orvanel::testing
