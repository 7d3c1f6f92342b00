#pragma once

#include "tests/support/TestTools.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

// Programs a test starts, each without a display and in a working folder
// of the test's; the ones still running are killed when the set goes.
class TChildProcesses
{
  public:
    explicit TChildProcesses(int waitMs) : WaitMs(waitMs) {}
    ~TChildProcesses() { KillAll(); }
    TChildProcesses(const TChildProcesses&) = delete;
    TChildProcesses& operator=(const TChildProcesses&) = delete;

    // Starts a program; the test fails when it does not start in time.
    QProcess& Launch(const QString& program, const QStringList& arguments,
                     const std::string& workingFolder,
                     QProcess::ProcessChannelMode channels = QProcess::SeparateChannels)
    {
        QProcess& process = Prepare(program, arguments, workingFolder, channels);
        process.start();
        EXPECT_TRUE(process.waitForStarted(WaitMs));
        return process;
    }

    // A program ready to start, for a test that starts it itself.
    QProcess& Prepare(const QString& program, const QStringList& arguments,
                      const std::string& workingFolder,
                      QProcess::ProcessChannelMode channels = QProcess::SeparateChannels)
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(program);
        process->setArguments(arguments);
        process->setWorkingDirectory(QString::fromStdString(workingFolder));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(channels);
        Processes.push_back(std::move(process));
        return *Processes.back();
    }

    void KillAll()
    {
        for (auto& process : Processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(WaitMs);
            }
        }
    }

  private:
    int WaitMs;
    std::vector<std::unique_ptr<QProcess>> Processes;
};
