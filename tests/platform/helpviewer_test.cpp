/*
 * Tests for opening a help file in an external viewer. Each test gets a fresh temporary folder
 * holding a small help file. The tests check that OpenHelpFile and OpenHelpFileWith report failure
 * when there is no display, no file or no viewer, and that a viewer program is started with the
 * file's path as its first argument.
 */
#include "platform/ui/AppShell.h"
#include "platform/ui/HelpViewer.h"

#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class HelpViewerTest : public ::testing::Test
{
  protected:
    // The QFile is closed by its destructor when SetUp returns, so helpFile_ names a regular,
    // complete file before any test body runs.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QFile file(dir_.filePath("Tarvolo.hlp"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("help");
        helpFile_ = file.fileName().toStdString();
    }

    QTemporaryDir dir_;
    std::string helpFile_;
};

TEST_F(HelpViewerTest, HeadlessThereIsNoViewer)
{
    if (!platform::NoDisplay())
        GTEST_SKIP() << "a display is present";
    EXPECT_FALSE(platform::OpenHelpFile(helpFile_));
}

TEST_F(HelpViewerTest, MissingFileOrViewerIsReported)
{
    const std::string missing = dir_.filePath("Missing.hlp").toStdString();
    EXPECT_FALSE(platform::OpenHelpFile(missing));
    // Even a viewer that exists is not started when the file to show is missing.
    EXPECT_FALSE(platform::OpenHelpFileWith("true", missing));
    EXPECT_FALSE(platform::OpenHelpFile(dir_.path().toStdString())); // a folder is no file
    EXPECT_FALSE(platform::OpenHelpFileWith("no-such-viewer-anywhere", helpFile_));
}

TEST_F(HelpViewerTest, ViewerIsStartedWithTheFile)
{
    // A viewer that writes down what it was asked to open.
    const QString seen = dir_.filePath("seen");
    const QString viewer = dir_.filePath("viewer");
    {
        QFile script(viewer);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes to a temporary name and then renames it, so "seen" appears only with
        // its full content and the check below never reads a partial path.
        script.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + seen + "'.tmp && mv '" + seen +
                      "'.tmp '" + seen + "'\n")
                         .toUtf8());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The watcher is set up before the viewer starts so that no change is missed; the exists check
    // before loop.exec covers a viewer that finished first.
    QFileSystemWatcher watcher({dir_.path()});
    QEventLoop loop;
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, [&] {
        if (QFile::exists(seen))
            loop.quit();
    });
    // Bounds the wait at 60 seconds so the test cannot hang when the viewer never runs.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);

    ASSERT_TRUE(platform::OpenHelpFileWith(viewer.toStdString(), helpFile_));
    if (!QFile::exists(seen))
        loop.exec();
    QFile result(seen);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll().toStdString(), helpFile_);
}

} // namespace
