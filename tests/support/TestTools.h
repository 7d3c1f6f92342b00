#pragma once

#include <QCoreApplication>

#include <cstdlib>
#include <string>

// The folder of the programs built beside the tests (bin/): the one ctest
// names in TEST_TOOLS_DIR, else the one next to the test's own folder.
inline std::string TestToolsFolder()
{
    const char* tools = std::getenv("TEST_TOOLS_DIR");
    if (tools && *tools)
        return tools;
    return QCoreApplication::applicationDirPath().toStdString() + "/../bin";
}
