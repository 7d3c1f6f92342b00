#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A command-line program run by a test: its standard output goes to a file
// and, on request, its standard input comes from a pipe that the test
// writes a script to. A program still running when the test ends it, or
// when this goes, is killed.
class TSpawnedTool
{
  public:
    TSpawnedTool() = default;
    ~TSpawnedTool() { Stop(); }
    TSpawnedTool(const TSpawnedTool&) = delete;
    TSpawnedTool& operator=(const TSpawnedTool&) = delete;

    // False when the pipe or the program could not be made.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& outputFile, bool scriptOnStdin);
    // Writes the whole script and closes the pipe, so the program reads its
    // end; false when not all of it could be written.
    bool SendScript(const std::string& script);
    // Waits for the end, serving the main thread's synchronised calls
    // meanwhile; the exit code, or -1 on a time-out or any other end.
    int WaitForExit(int timeoutMs);
    bool Started() const { return Pid > 0; }
    void Stop();

  private:
    pid_t Pid = -1;
    int ScriptPipe = -1;
};
