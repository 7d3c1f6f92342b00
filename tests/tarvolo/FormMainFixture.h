#pragma once

// What the main-window tests share: a private settings store, DDE folder,
// lock folder and message-box log in a temporary folder of their own, the
// program-wide state of a fresh start, and readers for the store and the
// box log.

#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "platform/thread/Thread.h"
#include "platform/ui/Application.h"
#include "tarvolo/CommandLine.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/ProgramState.h"
#include "tarvolo/TarvoloBitmaps.h"
#include "tests/support/BoxLog.h"
#include "tests/support/FileText.h"
#include "tests/support/PrivateFolders.h"
#include "tests/support/RegisterAnswers.h"
#include "tools/RegisterSim.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

inline const std::string kSecondInstanceText = "\xC8 gi\xE0 attiva un'altra istanza del programma";
inline const std::string kDdeErrorText =
    "Errore durante la registrazione del servizio DDE\n\n"
    "Non sar\xE0 possibile utilizzare in passivit\xE0 (stampante fiscale)\n"
    "i misuratori fiscali collegati.";
// Shown when a command needs the fiscal printer and no port is chosen.
inline const std::string kNoPortText = "ERRORE: non \xE8 ancora stata dichiarato a quale\n"
                                       "porta seriale \xE8 collegato il misuratore fiscale\n"
                                       "da utilizzare come stampante.";

// The names and values of one key's section of a store file, in file order.
inline std::vector<std::string> SectionLines(const std::string& storeFile,
                                             const std::string& section)
{
    std::vector<std::string> result;
    std::istringstream lines(ReadWholeFile(storeFile));
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inside = line == "[" + section + "]";
            continue;
        }
        if (inside && !line.empty())
            result.push_back(line);
    }
    return result;
}

// COMn is the device from now on.
inline void MapPort(int n, const std::string& device)
{
    platform::TRegistry registry;
    registry.SetRootKey(platform::RootKey::LocalMachine);
    ASSERT_TRUE(registry.OpenKey("Hardware\\DeviceMap\\SerialComm", true));
    registry.WriteString("COM" + std::to_string(n), device);
}

// A register on a new pseudo-terminal that COMn leads to; null (and the
// test failed) when none could be made. With serveSynchronised the
// register's waits run the port threads' synchronised calls, which a
// port of this process needs; a port of another process does not.
inline std::unique_ptr<TRegisterSim> RegisterOn(int n, bool serveSynchronised = true)
{
    std::string slave;
    std::string error;
    auto sim = TRegisterSim::CreatePty(slave, true, error);
    if (!sim) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    MapPort(n, slave);
    if (serveSynchronised)
        sim->SetIdleHook([] { platform::CheckSynchronize(); });
    return sim;
}

// A test of its own program folder and message-box log in a new temporary
// folder, the program-wide state of a fresh start pointing there.
class TProgramFolderTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/program-folder-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
        Dir = Root + "/program";
        std::filesystem::create_directory(Dir);
        BoxLog = Root + "/boxes.log";
        setenv("MSGBOX_LOG", BoxLog.c_str(), 1);
        unsetenv("MSGBOX_ANSWERS");
        ProgramState = TProgramState{};
        ProgramState.ProgramDirectory = Dir;
        platform::SetApplicationTitle("Tarvolo");
    }

    void TearDown() override
    {
        ProgramState = TProgramState{};
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }

    std::string Root;
    std::string Dir;
    std::string BoxLog;
};

class TFormMainEnvironment : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        Root = Folder.path().toStdString();
        ProgramDir = Root + "/program";
        ASSERT_EQ(mkdir(ProgramDir.c_str(), 0700), 0);
        BoxLog = UsePrivateProgramFolders(Root);
        ASSERT_FALSE(BoxLog.empty());
        StartWith({});
    }

    // The program-wide state as the start-up fixes it for these arguments.
    void StartWith(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all{"tarvolo"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        TCommandLine line = ParseCommandLine(all);
        ProgramState = TProgramState{};
        ProgramState.ProgramDirectory = ProgramDir;
        ProgramState.AppName = line.AppName;
        ProgramState.SettingsKey = line.SettingsKey;
        ProgramState.InstanceSuffix = line.InstanceSuffix;
        ProgramState.DdeTraceOn = line.DdeTraceOn;
    }

    std::string MachineStore() const { return Root + "/registry/HKEY_LOCAL_MACHINE.reg"; }

    // Writes settings before the program starts.
    void Preset(const std::string& key, const std::vector<std::pair<std::string, int>>& values)
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        ASSERT_TRUE(registry.OpenKey(key, true));
        for (const auto& [name, value] : values)
            registry.WriteInteger(name, value);
    }

    void PresetString(const std::string& key, const std::string& name, const std::string& value)
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        ASSERT_TRUE(registry.OpenKey(key, true));
        registry.WriteString(name, value);
    }

    int ReadSetting(const std::string& name)
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        EXPECT_TRUE(registry.OpenKey(ProgramState.SettingsKey, false));
        return registry.ReadInteger(name);
    }

    std::vector<TLoggedBox> Boxes() const { return ReadBoxLog(BoxLog); }

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const TLoggedBox& box : Boxes())
            texts.push_back(box.Text);
        return texts;
    }

    std::string ReadStringSetting(const std::string& name)
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        EXPECT_TRUE(registry.OpenKey(ProgramState.SettingsKey, false));
        return registry.ReadString(name);
    }

    // A file of the test's own folder; its path.
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        return WriteFileIn(Root, name, bytes);
    }

    QTemporaryDir Folder;
    std::string Root;
    std::string ProgramDir;
    std::string BoxLog;
};

// A main window with a register on a pseudo-terminal as its fiscal printer.
class TFormMainWithRegister : public TFormMainEnvironment
{
  protected:
    static constexpr int kRegisterWaitMs = 20000;

    void TearDown() override
    {
        Form.reset();
        Sim.reset();
        ProgramState = TProgramState{};
    }

    // COMn on a pseudo-terminal that a register drives, chosen as the
    // fiscal printer, with the other settings given.
    void WithRegister(std::vector<std::pair<std::string, int>> settings = {}, int n = 1)
    {
        Sim = RegisterOn(n);
        ASSERT_TRUE(Sim);
        settings.emplace_back("FiscalPrinterCom", n);
        Preset(ProgramState.SettingsKey, settings);
    }

    void StartForm()
    {
        Form = std::make_unique<TMainForm>();
        Form->RunFormCreated();
    }

    std::string Polled() { return PolledData(*Sim, kRegisterWaitMs); }

    // The data of the answers to the register's polls, up to the first empty
    // one; a poll left unanswered ends the list too.
    std::vector<std::string> PolledUntilEmpty(int limit = 2000)
    {
        std::vector<std::string> answers;
        for (int i = 0; i < limit; ++i) {
            const std::string answer = Polled();
            if (answer.empty() || answer == "(none)")
                break;
            answers.push_back(answer);
        }
        return answers;
    }

    std::unique_ptr<TRegisterSim> Sim;
    std::unique_ptr<TMainForm> Form;
};

// A main window with registers on pseudo-terminals behind its ports.
class TFormMainWithLines : public TFormMainEnvironment
{
  protected:
    void TearDown() override
    {
        Form.reset();
        Sims.clear();
        ProgramState = TProgramState{};
    }

    // COMn goes to a new pseudo-terminal that a register drives. While the
    // register waits for an answer, only the port threads' synchronised
    // calls are served here; posted messages wait for the test's own loop.
    TRegisterSim& Line(int n)
    {
        Sims[n] = RegisterOn(n);
        return *Sims[n];
    }

    // The name of the bitmap that COMn's lamp shows; "?" for none of them.
    std::string Lamp(int n) const
    {
        QLabel* lamps[] = {Form->Com1LedImage, Form->Com2LedImage, Form->Com3LedImage,
                           Form->Com4LedImage};
        QImage shown = lamps[n - 1]->pixmap().toImage();
        for (const char* name : {"LEDGRAY", "LEDRED", "LEDGREEN"})
            if (shown == TarvoloBitmap(name).toImage())
                return name;
        return "?";
    }

    std::unique_ptr<TMainForm> Form;
    std::map<int, std::unique_ptr<TRegisterSim>> Sims;
};

// The pages that open files: file dialogs scripted and logged, message-box
// answers dropped at the end.
class TFormMainWithFileDialogs : public TFormMainWithRegister
{
  protected:
    void SetUp() override
    {
        TFormMainWithRegister::SetUp();
        DialogLog = Root + "/dialogs.log";
        setenv("FILEDIALOG_LOG", DialogLog.c_str(), 1);
        unsetenv("FILEDIALOG_ANSWERS");
    }

    void TearDown() override
    {
        TFormMainWithRegister::TearDown();
        unsetenv("FILEDIALOG_LOG");
        unsetenv("FILEDIALOG_ANSWERS");
        unsetenv("MSGBOX_ANSWERS");
    }

    void Dialogs(const std::string& answers) { setenv("FILEDIALOG_ANSWERS", answers.c_str(), 1); }
    void Answers(const std::string& answers) { setenv("MSGBOX_ANSWERS", answers.c_str(), 1); }

    std::string DialogLog;
};

// A started main window on a fresh store, for the tests of its controls.
class TFormMainStarted : public TFormMainEnvironment
{
  protected:
    void SetUp() override
    {
        TFormMainEnvironment::SetUp();
        Form = std::make_unique<TMainForm>();
        Form->RunFormCreated();
    }

    void TearDown() override { Form.reset(); }

    std::unique_ptr<TMainForm> Form;
};
