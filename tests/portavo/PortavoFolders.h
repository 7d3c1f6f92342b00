#pragma once

// What the Portavo tests share: a temporary folder of their own with the
// program folder, the temporary folder of the uploads, the private settings
// store, DDE folder and box log, and the relay client's script.

#include "tests/support/FileText.h"
#include "tests/support/PrivateFolders.h"
#include "tests/support/RelayClient.h"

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
};
