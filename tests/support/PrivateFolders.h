#pragma once

// A program under test keeps its settings store, its DDE and lock folder and
// its message-box log inside the test's own temporary folder (root/registry,
// root/run, root/boxes.log), with no scripted answers to its boxes.

#include <cstdlib>
#include <string>
#include <sys/stat.h>

// Points the program's folders into root; the message-box log's path, or ""
// when the runtime folder cannot be made.
inline std::string UsePrivateProgramFolders(const std::string& root)
{
    const std::string runtime = root + "/run";
    if (mkdir(runtime.c_str(), 0700) != 0)
        return {};
    setenv("REGISTRY_HOME", (root + "/registry").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string boxLog = root + "/boxes.log";
    setenv("MSGBOX_LOG", boxLog.c_str(), 1);
    unsetenv("MSGBOX_ANSWERS");
    return boxLog;
}
