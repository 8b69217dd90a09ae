// The Win32 UI thread: posted closures in order from any thread, the loop's
// end with a status from any thread, restart, and the end of the session.
#include "platform/windows/ui_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orv::win {
namespace {

TEST(Win32Ui, ClosuresFromSeveralThreadsRunOnTheUiThreadInEachThreadsOrder) {
  Win32Ui ui;
  Win32AppControl app(ui);
  constexpr int kThreads = 4;
  // More than a thread's message queue holds (10,000): one wake-up message
  // stands for any number of closures.
  constexpr int kPosts = 5000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_thread{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        ui.post([&, t, i] {
          if (!ui.on_ui_thread()) ++off_thread;
          seen[t].push_back(i);
        });
      }
      // Posted after this thread's last closure: runs after it.
      ui.post([&] {
        if (++done == kThreads) app.quit(0);
      });
    });
  }
  EXPECT_EQ(ui.run(), 0);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(off_thread, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPosts)) << "thread " << t;
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  EXPECT_FALSE(app.restart_requested());
}

TEST(Win32Ui, APostFromTheUiThreadRunsAfterTheCurrentClosure) {
  Win32Ui ui;
  Win32AppControl app(ui);
  std::vector<std::string> order;
  ui.post([&] {
    ui.post([&] {
      order.push_back("inner");
      app.quit(0);
    });
    order.push_back("outer");
  });
  ui.post([&] { order.push_back("second"); });
  EXPECT_EQ(ui.run(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "second", "inner"}));
}

TEST(Win32Ui, OnUiThreadIsFalseElsewhere) {
  Win32Ui ui;
  EXPECT_TRUE(ui.on_ui_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = ui.on_ui_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST(Win32AppControl, QuitFromAWorkerEndsTheLoopWithItsStatus) {
  Win32Ui ui;
  Win32AppControl app(ui);
  std::thread worker;
  ui.post([&] { worker = std::thread([&] { app.quit(7); }); });
  EXPECT_EQ(ui.run(), 7);
  worker.join();
  EXPECT_EQ(app.exit_status(), 7);
  EXPECT_FALSE(app.restart_requested());
}

TEST(Win32AppControl, QuitBeforeTheLoopEndsItAsSoonAsItRuns) {
  Win32Ui ui;
  Win32AppControl app(ui);
  app.quit(3);
  EXPECT_EQ(ui.run(), 3);
}

TEST(Win32AppControl, RestartEndsTheLoopWithStatusZeroAndAsksForTheRestart) {
  Win32Ui ui;
  Win32AppControl app(ui);
  std::thread worker([&] { app.restart(); });
  EXPECT_EQ(ui.run(), 0);
  worker.join();
  EXPECT_EQ(app.exit_status(), 0);
  EXPECT_TRUE(app.restart_requested());
}

TEST(Win32AppControl, TheSessionsEndRunsTheShutdownInsideTheMessageAndEndsTheLoopWithZero) {
  Win32Ui ui;
  Win32AppControl app(ui);
  // A status asked for earlier gives way to the session's end.
  app.quit(5);
  EXPECT_EQ(ui.run(), 5);
  bool shutdown_ran_on_ui = false;
  int shutdowns = 0;
  app.on_session_end([&] {
    shutdown_ran_on_ui = ui.on_ui_thread();
    ++shutdowns;
  });
  // What Windows does at log-off: it asks, then tells, each top-level window,
  // and may end the process once WM_ENDSESSION returns.
  LRESULT query = 0;
  LRESULT ended = -1;
  int shutdowns_when_returned = -1;
  std::thread session([&] {
    query = ::SendMessageW(ui.window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    ended = ::SendMessageW(ui.window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    shutdowns_when_returned = shutdowns;
  });
  EXPECT_EQ(ui.run(), 0);
  session.join();
  EXPECT_EQ(query, TRUE);
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(shutdowns_when_returned, 1) << "the shutdown ran before WM_ENDSESSION returned";
  EXPECT_TRUE(shutdown_ran_on_ui);
  EXPECT_EQ(app.exit_status(), 0);
}

TEST(Win32Ui, APoliteCloseEndsTheLoopWithZeroAndKeepsTheWindow) {
  Win32Ui ui;
  std::thread closer([&] { ::PostMessageW(ui.window(), WM_CLOSE, 0, 0); });
  EXPECT_EQ(ui.run(), 0);
  closer.join();
  // The shutdown after the loop may still post to the UI thread.
  ASSERT_TRUE(::IsWindow(ui.window()));
  Win32AppControl app(ui);
  bool ran = false;
  ui.post([&] {
    ran = true;
    app.quit(2);
  });
  EXPECT_EQ(ui.run(), 2);
  EXPECT_TRUE(ran);
}

TEST(Win32AppControl, ACancelledSessionEndKeepsTheProgramRunning) {
  Win32Ui ui;
  Win32AppControl app(ui);
  int shutdowns = 0;
  app.on_session_end([&] { ++shutdowns; });
  std::thread session([&] {
    ::SendMessageW(ui.window(), WM_QUERYENDSESSION, 0, 0);
    // Another program refused: Windows tells every window the session goes on.
    ::SendMessageW(ui.window(), WM_ENDSESSION, FALSE, 0);
    app.quit(4);
  });
  EXPECT_EQ(ui.run(), 4);
  session.join();
  EXPECT_EQ(shutdowns, 0);
  EXPECT_EQ(app.exit_status(), 4);
}

}  // namespace
}  // namespace orv::win
