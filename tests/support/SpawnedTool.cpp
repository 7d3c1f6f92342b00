/*
 * Runs a program under posix_spawn with its standard output written to a file. Optionally its
 * standard input comes from a pipe, which SendScript fills once and then closes. WaitForExit reaps
 * the child while serving synchronised calls. Stop, which Start and the destructor also call,
 * kills and reaps any child still running.
 */
#include "tests/support/SpawnedTool.h"

#include "platform/thread/Thread.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

bool TSpawnedTool::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& outputFile, bool scriptOnStdin)
{
    // Stop ends any earlier run first, so one object never tracks two children.
    Stop();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (scriptOnStdin) {
        // O_CLOEXEC keeps the write end out of the child, which could otherwise never see end of
        // input. The dup2 onto descriptor 0 gives the child a copy without that flag.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // argv needs non-const char*, so the strings are copied and kept alive until the spawn
    // returns.
    std::vector<std::string> copies{program};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn uses program as a path and does no PATH search.
    const int spawned = posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the read end, so that once the write end is closed, the child's own copy is
    // the pipe's only reader.
    if (scriptOnStdin) {
        close(pipeFds[0]);
        ScriptPipe = pipeFds[1];
    }
    if (spawned != 0)
        Pid = -1;
    return spawned == 0;
}

bool TSpawnedTool::SendScript(const std::string& script)
{
    if (ScriptPipe < 0)
        return false;
    const ssize_t written = write(ScriptPipe, script.data(), script.size());
    // Closing right after the single write gives the program end of input, so a second SendScript
    // returns false.
    close(ScriptPipe);
    ScriptPipe = -1;
    return written == static_cast<ssize_t>(script.size());
}

int TSpawnedTool::WaitForExit(int timeoutMs)
{
    if (Pid <= 0)
        return -1;
    int status = -1;
    const bool ended = platform::WaitServingSynchronize(
        [&] { return waitpid(Pid, &status, WNOHANG) == Pid; }, timeoutMs);
    if (!ended)
        return -1;
    Pid = -1;
    // A child ended by a signal also yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TSpawnedTool::Stop()
{
    if (ScriptPipe >= 0) {
        close(ScriptPipe);
        ScriptPipe = -1;
    }
    if (Pid > 0) {
        // SIGKILL, then a blocking waitpid, which reaps the child so no zombie is left.
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Pid = -1;
    }
}
