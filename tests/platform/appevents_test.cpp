/*
 * Checks that the window events object calls its minimise handler after each minimising of the
 * window, not during it and only once per minimising, and that it can outlive its window.
 */
#include "platform/ui/AppEvents.h"
#include "platform/ui/TrayIcon.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

template <typename Done> bool RunLoopUntil(Done done)
{
    QDeadlineTimer deadline(30000);
    // Spins the event loop in slices of up to 50 ms until the condition holds or 30 seconds pass;
    // the final check of done() decides the result.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

TEST(AppEventsTest, MinimisingTheWindowRunsOnMinimizeOnce)
{
    QWidget window;
    window.show();
    platform::TAppEvents events(window);
    int minimized = 0;
    events.SetOnMinimize([&] {
        ++minimized;
        platform::MinimizeToTray(window); // what the programs do there
    });

    window.showMinimized();
    EXPECT_EQ(minimized, 0); // not inside the state change
    ASSERT_TRUE(RunLoopUntil([&] { return minimized == 1; }));
    EXPECT_TRUE(window.isMinimized());

    // Restored, nothing; minimised again, once more.
    platform::RestoreFromTray(window);
    QCoreApplication::processEvents();
    EXPECT_EQ(minimized, 1);
    window.showMinimized();
    ASSERT_TRUE(RunLoopUntil([&] { return minimized == 2; }));
    // Ten further passes of the loop give a late duplicate call the chance to show up before the
    // count is checked.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(minimized, 2);
}

TEST(AppEventsTest, WindowMayGoFirst)
{
    auto window = std::make_unique<QWidget>();
    platform::TAppEvents events(*window);
    window.reset(); // the events object must not touch the dead window
    SUCCEED();
}

} // namespace
