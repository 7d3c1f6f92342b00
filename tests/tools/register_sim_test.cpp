// The register-sim command against a real port thread: its script language,
// its pseudo-terminal mode and its one line per answer.
#include "platform/registry/Registry.h"
#include "platform/thread/Thread.h"
#include "tarvolo/NorvanePort.h"
#include "tarvolo/ProgramState.h"
#include "tests/support/FileText.h"
#include "tests/support/SpawnedTool.h"
#include "tests/support/TestTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;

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
        Tool = TestToolsFolder() + "/register-sim";
    }

    void TearDown() override
    {
        Child.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    // With a script on standard input, SendScript hands it over.
    void Spawn(const std::vector<std::string>& args, bool scriptOnStdin = false)
    {
        ASSERT_TRUE(Child.Start(Tool, args, Folder + "/out.txt", scriptOnStdin)) << Tool;
    }

    // Waits for the tool to end, serving the port's lamp calls meanwhile.
    int WaitForExit() { return Child.WaitForExit(kWaitMs); }

    // Once the tool has written the slave path of its pseudo-terminal into
    // ptyFile, a port thread on it as COM1, running; the path in device.
    std::unique_ptr<TNorvanePort> PortOnTheTool(const std::string& ptyFile, bool servePos,
                                                std::string& device)
    {
        device.clear();
        if (!platform::WaitServingSynchronize(
                [&] { return ReadWholeFile(ptyFile).find('\n') != std::string::npos; }, kWaitMs))
            return nullptr;
        device = ReadWholeFile(ptyFile);
        device.pop_back();
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        if (!registry.OpenKey("Hardware\\DeviceMap\\SerialComm", true))
            return nullptr;
        registry.WriteString("COM1", device);
        ProgramState = TProgramState{};
        auto port = std::make_unique<TNorvanePort>(true, "COM1", servePos);
        if (!platform::WaitServingSynchronize(
                [&] { return port->ThreadStatus() != TNorvanePort::Created; }, kWaitMs) ||
            port->ThreadStatus() != TNorvanePort::Running)
            return nullptr;
        return port;
    }

    std::string Folder;
    std::string Tool;
    TSpawnedTool Child;
};

TEST_F(RegisterSimTool, ScriptOnPseudoTerminalPrintsEveryAnswer)
{
    Spawn({"--pty", Folder + "/pty", "--timeout", "500", "--script", "-"}, true);
    std::string device;
    const auto port = PortOnTheTool(Folder + "/pty", true, device);
    ASSERT_TRUE(port);
    port->QueueCommand("*I");
    // The script goes in only now, so the first poll finds "*I" queued.
    const std::string script = "# one of each\npoll\npoll B\ncorrupt\nrepeat\npaperend\nbell\n"
                               "price 2\narticle 123\nsale 1 CAFFE\nsale-s 2\nwait 1\nquit\npoll\n";
    ASSERT_TRUE(Child.SendScript(script));
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(ReadWholeFile(Folder + "/out.txt"), "pty " + device +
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

// Polling on its own, it prints the commands it gets and leaves out the
// empty answers, unless asked for them.
TEST_F(RegisterSimTool, PollingPrintsTheCommandsAndTheEmptyAnswersOnlyWhenAsked)
{
    for (const bool showEmpty : {false, true}) {
        SCOPED_TRACE(showEmpty);
        const std::string ptyFile = Folder + "/pty";
        std::remove(ptyFile.c_str());
        std::vector<std::string> arguments{"--pty",      ptyFile, "--polls",   "200",
                                           "--interval", "1",     "--timeout", "5000"};
        if (showEmpty)
            arguments.push_back("--show-empty");
        Spawn(arguments);
        std::string device;
        const auto port = PortOnTheTool(ptyFile, false, device);
        ASSERT_TRUE(port);
        // The register may have polled before these are queued: of 200
        // polls, two carry them, the others are empty.
        port->QueueCommand("*I");
        port->QueueCommand("*SQK");
        EXPECT_EQ(WaitForExit(), 0);
        std::istringstream output(ReadWholeFile(Folder + "/out.txt"));
        std::string line;
        ASSERT_TRUE(std::getline(output, line));
        EXPECT_EQ(line, "pty " + device);
        std::vector<std::string> commands;
        int empty = 0;
        while (std::getline(output, line)) {
            if (line.rfind("# no answer to seq=", 0) == 0)
                continue;
            ASSERT_EQ(line.rfind("seq=", 0), 0u) << line;
            const std::size_t data = line.find(" data=");
            ASSERT_NE(data, std::string::npos) << line;
            if (line.substr(data) == " data=\"\"")
                ++empty;
            else
                commands.push_back(line.substr(data));
        }
        EXPECT_EQ(commands, (std::vector<std::string>{" data=\"*I\"", " data=\"*SQK\""}));
        EXPECT_EQ(empty, showEmpty ? 198 : 0);
    }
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
    EXPECT_NE(ReadWholeFile(Folder + "/out.txt").find("usage: register-sim"), std::string::npos);
}

} // namespace
