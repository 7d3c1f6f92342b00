#pragma once

// What the Pontex tests share: a private settings store, DDE and lock
// folder, message-box log and working folder in a temporary folder of their
// own; DDE clients in other processes (the dde-execute tool).

#include "platform/dde/DdeClientConv.h"
#include "platform/loop/Termination.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "pontex/KeptLinesFile.h"
#include "pontex/MainUnit.h"
#include "pontex/PontexSettings.h"
#include "pontex/ReceivedLines.h"
#include "pontex/TestFTPConnectUnit.h"
#include "tests/support/BoxLog.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FileText.h"
#include "tests/support/PrivateFolders.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TestTools.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using pontex::kPontexTitle;
using pontex::MainForm;
using pontex::TMainForm;
using pontex::TPontexFiles;
using pontex::TTestFTPConnectForm;

// Once the connection-test dialog that opens next runs modally, its title is
// noted in title and the dialog closed.
inline void CloseNextTestDialog(std::string& title)
{
    QTimer::singleShot(0, [&title] {
        if (auto* dialog = qobject_cast<TTestFTPConnectForm*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle().toStdString();
            dialog->reject();
        }
    });
}

inline constexpr int kPontexWaitMs = 30000;

class TPontexEnvironment : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        Root = Folder.path().toStdString();
        WorkDir = Root + "/work";
        ASSERT_EQ(mkdir(WorkDir.c_str(), 0700), 0);
        RegistryDir = Root + "/registry";
        BoxLog = UsePrivateProgramFolders(Root);
        ASSERT_FALSE(BoxLog.empty());
        platform::SetApplicationTerminated(false);
        platform::SetApplicationTitle(kPontexTitle);
    }

    void TearDown() override
    {
        Children.KillAll();
        Form.reset();
        platform::SetApplicationTerminated(false);
    }

    // Settings written before the program starts, under a root.
    void Preset(const std::string& name, const std::string& value,
                platform::RootKey root = platform::RootKey::LocalMachine)
    {
        platform::TRegistry registry;
        registry.SetRootKey(root);
        ASSERT_TRUE(registry.OpenKey(kPontexSettingsKey, true));
        registry.WriteString(name, value);
    }

    std::string Stored(const std::string& name,
                       platform::RootKey root = platform::RootKey::LocalMachine)
    {
        platform::TRegistry registry;
        registry.SetRootKey(root);
        if (!registry.OpenKey(kPontexSettingsKey, false) || !registry.ValueExists(name))
            return "(none)";
        return registry.ReadString(name);
    }

    bool WritePassword(const std::string& password)
    {
        platform::TRegistry registry;
        OpenPontexSettings(registry);
        return WriteFtpPassword(registry, password);
    }

    // The relay's server is this one from now on.
    void UseServer(int port) { Preset("FTPServerPort", std::to_string(port)); }

    std::string KeptLinesFile() const { return RegistryDir + "/Pontex.lines"; }
    // What a start would take from that file, in the upload file's form.
    std::string KeptForTheNextStart() const
    {
        const TKeptFile kept = ReadKeptFile(ReadWholeFile(KeptLinesFile()));
        return UploadFileBytes(kept.Lines, kept.Lines.size());
    }

    // The main window in this process, created as the program creates it.
    void StartForm()
    {
        Form = std::make_unique<TMainForm>(nullptr, TPontexFiles{WorkDir, KeptLinesFile()});
        Form->FormCreate(Form.get());
    }

    std::vector<TLoggedBox> Boxes() const { return ReadBoxLog(BoxLog); }

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const TLoggedBox& box : Boxes())
            texts.push_back(box.Text);
        return texts;
    }

    std::string Tool(const std::string& name) const
    {
        const std::string path = TestToolsFolder() + "/" + name;
        return QFile::exists(QString::fromStdString(path)) ? path : std::string();
    }

    // One conversation of the dde-execute tool, each text one execute, all
    // sent whatever the answers; what it printed. The loop runs meanwhile,
    // so a service of this process and a server of the test are served.
    std::string Send(const std::vector<std::string>& texts,
                     const std::string& service = "Orvlink95")
    {
        QStringList arguments{"--keep-going", QString::fromStdString(service), "Pontex"};
        for (const std::string& text : texts)
            arguments << QString::fromLatin1(text.data(), static_cast<int>(text.size()));
        QProcess& tool =
            Children.Launch(QString::fromStdString(Tool("dde-execute")), arguments, WorkDir);
        EXPECT_TRUE(
            WaitFor([&tool] { return tool.state() == QProcess::NotRunning; }, kPontexWaitMs));
        return tool.readAllStandardOutput().toStdString();
    }

    QTemporaryDir Folder;
    std::string Root;
    std::string WorkDir;
    std::string RegistryDir;
    std::string BoxLog;
    TChildProcesses Children{kPontexWaitMs};
    std::unique_ptr<TMainForm> Form;
};

// The upload error box's text for a message and the default server.
inline std::string UploadErrorText(const std::string& message, const std::string& port)
{
    return "ERRORE: " + message + "\nServer: 127.0.0.1 Porta: " + port;
}

// A server on loopback that takes connections (the system does, from its
// backlog) and never says a word.
class TSilentServer
{
  public:
    TSilentServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~TSilentServer() { close(fd_); }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    // 0 when no port could be had.
    int Port() const { return port_; }
    // A client's connection waits in the backlog.
    bool HasWaitingConnection() const
    {
        pollfd waiting{fd_, POLLIN, 0};
        return poll(&waiting, 1, 0) == 1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};
