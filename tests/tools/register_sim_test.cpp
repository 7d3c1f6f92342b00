// The register-sim command against a real port thread: its script language,
// its pseudo-terminal mode and its one line per answer.
#include "platform/registry/Registry.h"
#include "platform/thread/Thread.h"
#include "tarvolo/NorvanePort.h"
#include "tarvolo/ProgramState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kWaitMs = 20000;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RegisterSimTool : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/register-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        setenv("REGISTRY_HOME", (Folder + "/registry").c_str(), 1);
        setenv("MSGBOX_LOG", (Folder + "/boxes.jsonl").c_str(), 1);
        const char* tools = std::getenv("TEST_TOOLS_DIR");
        // ctest names the tools' folder; run by hand, it lies beside tests/.
        Tool = tools
                   ? std::string(tools) + "/register-sim"
                   : (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                      "bin" / "register-sim")
                         .string();
    }

    void TearDown() override
    {
        if (ScriptPipe >= 0)
            close(ScriptPipe);
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    // With a script on standard input, ScriptPipe is the end to write it to.
    void Spawn(const std::vector<std::string>& args, bool scriptOnStdin = false)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipeFds[2] = {-1, -1};
        if (scriptOnStdin) {
            ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        }
        posix_spawn_file_actions_addopen(&actions, 1, (Folder + "/out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        argv.push_back(Tool.data());
        std::vector<std::string> copies = args;
        for (auto& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&Pid, Tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (scriptOnStdin) {
            close(pipeFds[0]);
            ScriptPipe = pipeFds[1];
        }
        if (spawned != 0)
            Pid = -1;
        ASSERT_EQ(spawned, 0) << Tool;
    }

    // Waits for the tool to end, serving the port's lamp calls meanwhile.
    int WaitForExit()
    {
        int status = -1;
        if (Pid <= 0)
            return -1;
        const bool ended = platform::WaitServingSynchronize(
            [&] { return waitpid(Pid, &status, WNOHANG) == Pid; }, kWaitMs);
        if (!ended)
            return -1;
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Folder;
    std::string Tool;
    pid_t Pid = -1;
    int ScriptPipe = -1;
};

TEST_F(RegisterSimTool, ScriptOnPseudoTerminalPrintsEveryAnswer)
{
    Spawn({"--pty", Folder + "/pty", "--timeout", "500", "--script", "-"}, true);
    const std::string ptyFile = Folder + "/pty";
    ASSERT_TRUE(platform::WaitServingSynchronize(
        [&] { return ReadFile(ptyFile).find('\n') != std::string::npos; }, kWaitMs));
    std::string device = ReadFile(ptyFile);
    device.pop_back();
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        ASSERT_TRUE(registry.OpenKey("Hardware\\DeviceMap\\SerialComm", true));
        registry.WriteString("COM1", device);
    }
    ProgramState = TProgramState{};
    TNorvanePort port(true, "COM1", true);
    ASSERT_TRUE(platform::WaitServingSynchronize(
        [&] { return port.ThreadStatus() != TNorvanePort::Created; }, kWaitMs));
    ASSERT_EQ(port.ThreadStatus(), TNorvanePort::Running);
    port.QueueCommand("*I");
    // The script goes in only now, so the first poll finds "*I" queued.
    const std::string script = "# one of each\npoll\npoll B\ncorrupt\nrepeat\npaperend\nbell\n"
                               "price 2\narticle 123\nsale 1 CAFFE\nsale-s 2\nwait 1\nquit\npoll\n";
    ASSERT_EQ(write(ScriptPipe, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(ScriptPipe);
    ScriptPipe = -1;
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(ReadFile(Folder + "/out.txt"), "pty " + device +
                                                 "\n"
                                                 "seq=0 data=\"*I\"\n"
                                                 "seq=1 data=\"*P\"\n"
                                                 "# no answer to seq=2\n"
                                                 "seq=2 data=\"\"\n"
                                                 "seq=3 data=\"\"\n"
                                                 "seq=4 data=\"\"\n"
                                                 "seq=5 data=\"\"\n"
                                                 "seq=6 data=\"\"\n"
                                                 "seq=7 data=\"\"\n");
}

TEST_F(RegisterSimTool, RefusesBadCommandLines)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--polls"},
        {"--polls", "x", "/dev/null"},
        {"/dev/null", "--pty", Folder + "/pty"},
        {"--bogus", "/dev/null"},
    };
    for (const auto& args : cases) {
        Spawn(args);
        EXPECT_EQ(WaitForExit(), 2);
    }
    Spawn({"--help"});
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_NE(ReadFile(Folder + "/out.txt").find("usage: register-sim"), std::string::npos);
}

} // namespace
