#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt wants a private runtime folder; a test run on a bare machine gets
    // one of its own for its lifetime (tests that need their own set it).
    std::string runtime;
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        char pattern[] = "/tmp/test-runtime-XXXXXX";
        if (mkdtemp(pattern)) {
            runtime = pattern;
            setenv("XDG_RUNTIME_DIR", pattern, 1);
        }
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (!runtime.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
    }
    return result;
}
