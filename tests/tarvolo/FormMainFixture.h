#pragma once

// What the main-window tests share: a private settings store, DDE folder,
// lock folder and message-box log in a temporary folder of their own, the
// program-wide state of a fresh start, and readers for the store and the
// box log.

#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "tarvolo/CommandLine.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/ProgramState.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One message box as the scripted back end logged it (UTF-8 texts).
struct TLoggedBox
{
    std::string Caption;
    std::string Text;
    std::string Icon;
    std::string Buttons;
};

// The string of field name in one JSON line of the box log.
inline std::string JsonField(const std::string& line, const std::string& name)
{
    std::string key = "\"" + name + "\":\"";
    std::size_t at = line.find(key);
    if (at == std::string::npos)
        return {};
    std::string value;
    for (std::size_t i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            value += line[i];
            continue;
        }
        char escaped = line[++i];
        switch (escaped) {
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'u':
            value += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
            i += 4;
            break;
        default:
            value += escaped;
        }
    }
    return value;
}

inline std::vector<TLoggedBox> ReadBoxLog(const std::string& path)
{
    std::vector<TLoggedBox> boxes;
    std::istringstream lines(ReadWholeFile(path));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            boxes.push_back({JsonField(line, "caption"), JsonField(line, "text"),
                             JsonField(line, "icon"), JsonField(line, "buttons")});
    return boxes;
}

// The texts the program shows, as the box log holds them.
inline std::string Utf8(const std::string& ansi)
{
    return platform::AnsiToUtf8(ansi);
}

inline const std::string kSecondInstanceText = "\xC8 gi\xE0 attiva un'altra istanza del programma";
inline const std::string kDdeErrorText =
    "Errore durante la registrazione del servizio DDE\n\n"
    "Non sar\xE0 possibile utilizzare in passivit\xE0 (stampante fiscale)\n"
    "i misuratori fiscali collegati.";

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

class TFormMainEnvironment : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        Root = Folder.path().toStdString();
        ProgramDir = Root + "/program";
        ASSERT_EQ(mkdir(ProgramDir.c_str(), 0700), 0);
        std::string runtime = Root + "/run";
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        setenv("REGISTRY_HOME", (Root + "/registry").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        BoxLog = Root + "/boxes.log";
        setenv("MSGBOX_LOG", BoxLog.c_str(), 1);
        unsetenv("MSGBOX_ANSWERS");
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

    QTemporaryDir Folder;
    std::string Root;
    std::string ProgramDir;
    std::string BoxLog;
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
