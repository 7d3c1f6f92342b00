#pragma once

// The DDE client tools (dde-execute, dde_client.py) run as child processes
// against a DDE service in the test's own process, whose loop serves it
// while they run. The service takes every topic and answers an execute by
// its text: one that begins with "busy" busy (0x4000), with "refuse" not
// taken (0), any other one taken (0x8000).
#include "platform/dde/Ddeml.h"
#include "tests/support/RelayClient.h"
#include "tests/support/TestTools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

struct ToolRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs program while this thread's loop serves the service under test, in
// the locale given (LC_ALL; empty: the test's own).
inline ToolRun RunTool(const QString& program, const QStringList& arguments,
                       const QString& locale = {})
{
    constexpr int kGuardMs = 60000;
    QProcess process;
    if (!locale.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", locale);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    QDeadlineTimer deadline(kGuardMs);
    QTimer tick;
    tick.start(20);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not end";
    }
    ToolRun run;
    if (process.error() == QProcess::FailedToStart)
        ADD_FAILURE() << "cannot start " << process.program().toStdString();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// dde-execute with these arguments.
inline ToolRun Execute(const QStringList& arguments, const QString& locale = {})
{
    return RunTool(QString::fromStdString(TestToolsFolder() + "/dde-execute"), arguments, locale);
}

// dde_client.py with these arguments.
inline ToolRun RunDdeClient(const QStringList& arguments, const QString& locale = {})
{
    return RunTool(QString::fromStdString(Python3()),
                   QStringList{QString::fromStdString(TestToolsFolder() + "/dde_client.py")}
                       << arguments,
                   locale);
}

class TDdeToolService : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        using namespace platform;
        ASSERT_TRUE(dir_.isValid());
        setenv("XDG_RUNTIME_DIR", dir_.path().toUtf8().constData(), 1);
        auto callback = [this](std::uint16_t type, std::uint16_t, HCONV, HSZ hsz1, HSZ,
                               HDDEDATA data, std::uint32_t, std::uint32_t) -> HDDEDATA {
            if (type == XTYP_CONNECT) {
                char topic[256];
                const std::uint32_t n = DdeQueryString(id_, hsz1, topic, sizeof(topic), CP_WINANSI);
                topics_.emplace_back(topic, n);
                return 1;
            }
            if (type != XTYP_EXECUTE)
                return 0;
            std::string text(DdeGetData(data, nullptr, 0, 0), '\0');
            DdeGetData(data, text.data(), static_cast<std::uint32_t>(text.size()), 0);
            executes_.push_back(text);
            if (text.rfind("busy", 0) == 0)
                return DDE_FBUSY;
            if (text.rfind("refuse", 0) == 0)
                return DDE_FNOTPROCESSED;
            return DDE_FACK;
        };
        ASSERT_EQ(DdeInitialize(&id_, callback, 0x274000, 0), DMLERR_NO_ERROR);
        HSZ name = DdeCreateStringHandle(id_, "Orvlink95", CP_WINANSI);
        ASSERT_NE(DdeNameService(id_, name, nullptr, DNS_REGISTER), 0u);
        DdeFreeStringHandle(id_, name);
    }
    void TearDown() override { platform::DdeUninitialize(id_); }

    QTemporaryDir dir_;
    std::uint32_t id_ = 0;
    std::vector<std::string> topics_;
    std::vector<std::string> executes_;
};
