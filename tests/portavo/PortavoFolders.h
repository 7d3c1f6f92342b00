#pragma once

// What the Portavo tests share: a temporary folder of their own with the
// program folder, the temporary folder of the uploads, the private settings
// store, DDE folder and box log, and the relay client's script.

#include "platform/registry/Registry.h"
#include "portavo/LoginSettings.h"
#include "tests/support/FileText.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PrivateFolders.h"
#include "tests/support/RelayClient.h"
#include "tests/support/TestTools.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <sys/stat.h>

class TPortavoFolders : public ::testing::Test
{
  protected:
    // Makes the folders; a fatal failure when one cannot be made.
    void SetUpFolders()
    {
        ASSERT_TRUE(Folder.isValid());
        Root = Folder.path().toStdString();
        ProgramDir = Root + "/program";
        TmpDir = Root + "/tmp";
        for (const std::string& dir : {ProgramDir, TmpDir})
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        BoxLog = UsePrivateProgramFolders(Root);
        ASSERT_FALSE(BoxLog.empty());
        Client = WriteRelayClient(Root);
    }

    // For a test of the real program: the folders, the tools' folder and a
    // free loopback port, with the settings that point the program at that
    // port and at the temporary folder of the uploads.
    void SetUpProgramSettings()
    {
        SetUpFolders();
        if (::testing::Test::HasFatalFailure())
            return;
        Tools = TestToolsFolder();
        Port = FreeLoopbackPort();
        ASSERT_GT(Port, 0);
        PresetString(LoginSettings::kSettingsKey, "Port", std::to_string(Port));
        PresetString(LoginSettings::kSettingsKey, "TmpDirectory", TmpDir);
    }

    // A text setting of the local machine's store, as a program reads it.
    static void PresetString(const std::string& key, const std::string& name,
                             const std::string& value)
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        ASSERT_TRUE(registry.OpenKey(key, true));
        registry.WriteString(name, value);
    }

    // A file of the test's folder with these bytes; its path.
    std::string File(const std::string& name, const std::string& bytes)
    {
        return WriteFileIn(Root, name, bytes);
    }

    QTemporaryDir Folder;
    std::string Root;
    std::string ProgramDir;
    std::string TmpDir;
    std::string BoxLog;
    std::string Client;
    std::string Tools; // where the programs are, for a test of the real one
    int Port = 0;      // the program's FTP port, for a test of the real one
};
