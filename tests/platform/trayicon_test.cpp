/*
 * Tests the tray wrapper TRxTrayIcon and the main-window helpers where no tray is available. The
 * window helpers are expected to fall back to minimising. The icon wrapper is expected to keep its
 * own state, cycle animation frames from a timer, and build its menu and double-click handling on
 * the QSystemTrayIcon it exposes through Native(). Icons are small letter pictures told apart by
 * their cacheKey.
 */
#include "platform/ui/Bitmaps.h"
#include "platform/ui/TrayIcon.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QWidget>
#include <gtest/gtest.h>

#include <vector>

using platform::TRxTrayIcon;

namespace {

QIcon Picture(const char* letters)
{
    // A separate QIcon per call, so every picture has its own cacheKey for the comparisons below.
    return QIcon(platform::LetterPixmap(letters, Qt::darkBlue, Qt::white, 16));
}

// Runs the loop until done() or a generous deadline; the timers under test
// fire from these passes.
template <typename Done> bool RunLoopUntil(Done done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents();
    return done();
}

TEST(TrayWindowTest, WithoutTrayTheWindowStartsMinimised)
{
    ASSERT_FALSE(platform::TrayAvailable()); // never a tray offscreen
    QWidget window;
    // Without a tray the window is expected to show minimised rather than hidden.
    platform::ShowMainWindowAtStart(window);
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());

    platform::RestoreFromTray(window);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());

    // Minimising without a tray must not hide the only way back.
    platform::MinimizeToTray(window);
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST(TrayIconTest, AnimationCyclesThePicturesOnEachTick)
{
    TRxTrayIcon tray;
    const QIcon still = Picture("T");
    const std::vector<QIcon> frames = {Picture("1"), Picture("2"), Picture("3")};
    tray.SetIcon(still);
    tray.SetAnimationIcons(frames);
    // An interval of 0 makes the animation timer fire on every loop pass.
    tray.SetInterval(0);
    std::vector<int> shown;
    QObject::connect(&tray, &TRxTrayIcon::FrameShown, [&](int frame) {
        shown.push_back(frame);
        // By the time FrameShown reports a frame, both the wrapper and the native icon already
        // show it.
        EXPECT_EQ(tray.ShownIcon().cacheKey(), frames[frame].cacheKey());
        EXPECT_EQ(tray.Native().icon().cacheKey(), frames[frame].cacheKey());
    });

    EXPECT_EQ(tray.ShownIcon().cacheKey(), still.cacheKey());
    // -1 means no animation frame is showing.
    EXPECT_EQ(tray.CurrentFrame(), -1);
    tray.SetAnimated(true);
    EXPECT_TRUE(tray.Animated());
    // Switching on shows frame 0 at once; ticks then advance from there.
    EXPECT_EQ(tray.CurrentFrame(), 0);
    EXPECT_EQ(tray.ShownIcon().cacheKey(), frames[0].cacheKey());

    ASSERT_TRUE(RunLoopUntil([&] { return shown.size() >= 7; }));
    // Ticks that came in after the seventh are trimmed before comparing.
    shown.resize(7);
    // With three frames the index wraps after the last: 0 shown, then 1, 2, 0, 1, 2, 0, 1.
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 0, 1, 2, 0, 1}));

    tray.SetAnimated(false);
    // Switching off puts the still icon back on both the wrapper and the native icon.
    EXPECT_EQ(tray.ShownIcon().cacheKey(), still.cacheKey());
    EXPECT_EQ(tray.Native().icon().cacheKey(), still.cacheKey());
    const std::size_t before = shown.size();
    // Twenty passes with no new frame show that the timer stopped.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), before);

    // Switched on again, it starts from the first picture.
    tray.SetAnimated(true);
    EXPECT_EQ(tray.CurrentFrame(), 0);
}

TEST(TrayIconTest, AnimationNeedsPictures)
{
    TRxTrayIcon tray;
    tray.SetIcon(Picture("T"));
    tray.SetAnimated(true);
    // Without animation pictures the request to animate is refused.
    EXPECT_FALSE(tray.Animated());

    tray.SetAnimationIcons({Picture("1")});
    tray.SetAnimated(true);
    EXPECT_TRUE(tray.Animated());
    // Clearing the pictures also switches animation off and resets the frame to -1.
    tray.SetAnimationIcons({});
    EXPECT_FALSE(tray.Animated());
    EXPECT_EQ(tray.CurrentFrame(), -1);
}

TEST(TrayIconTest, HintMenuAndDoubleClick)
{
    TRxTrayIcon tray;
    tray.SetIcon(Picture("T"));
    tray.SetHint("Tarvolo#2 \xE8");
    EXPECT_EQ(tray.Hint(), "Tarvolo#2 \xE8");
    // Hint() gives back the bytes as given; the native tooltip holds them converted to UTF-8.
    EXPECT_EQ(tray.Native().toolTip(), QString::fromUtf8("Tarvolo#2 \xC3\xA8"));

    int properties = 0;
    int close = 0;
    tray.AddMenuItem(
        "&Propriet\xE0...", [&] { ++properties; }, true);
    tray.AddMenuSeparator();
    tray.AddMenuItem("&Chiudi", [&] { ++close; });
    ASSERT_EQ(tray.Native().contextMenu(), &tray.PopupMenu());
    const QList<QAction*> actions = tray.PopupMenu().actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("&Propriet\xC3\xA0..."));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "&Chiudi");
    EXPECT_EQ(tray.PopupMenu().defaultAction(), actions[0]);
    // Triggering an action runs only its own callback.
    actions[2]->trigger();
    EXPECT_EQ(close, 1);
    EXPECT_EQ(properties, 0);

    int doubleClicks = 0;
    tray.SetOnDblClick([&] { ++doubleClicks; });
    // Single-click and context activations must not reach the double-click callback.
    emit tray.Native().activated(QSystemTrayIcon::Trigger);
    emit tray.Native().activated(QSystemTrayIcon::Context);
    EXPECT_EQ(doubleClicks, 0);
    emit tray.Native().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(doubleClicks, 1);
}

TEST(TrayIconTest, ShowWithoutTrayKeepsTheStateOnly)
{
    TRxTrayIcon tray;
    tray.SetIcon(Picture("T"));
    tray.Show();
    EXPECT_TRUE(tray.Visible());
    // Without a tray, Show only records the state; the native icon stays hidden.
    EXPECT_FALSE(tray.Native().isVisible());
    tray.Hide();
    EXPECT_FALSE(tray.Visible());
}

} // namespace
