#pragma once

// The whole road on one host, with the real programs: an application (the
// dde-execute tool) sends bracketed commands to Pontex; Pontex uploads them
// to Portavo by FTP on a loopback port; Portavo replays them to Tarvolo over
// DDE; Tarvolo hands them to the register (the register-sim tool, on a
// pseudo-terminal) at its polls.
//
// Each program runs in a program folder of its own with a settings store of
// its own (REGISTRY_HOME) and a message-box log of its own (MSGBOX_LOG); the
// DDE folder (XDG_RUNTIME_DIR) is the one they share, as on a PC. Pontex's
// service is "PontexRoad", apart from Tarvolo's "Orvlink95", which is what
// Portavo delivers to.

#include "platform/dde/DdeClientConv.h"
#include "pontex/KeptLinesFile.h"
#include "pontex/ReceivedLines.h"
#include "tests/support/BoxLog.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FileText.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TestTools.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace road {

using L = std::vector<std::string>;

// Four programs run here, under the sanitizers too.
inline constexpr int kWaitMs = kLoadedMachineWaitMs;
inline const char* const kPontexService = "PontexRoad";

// The data of one line that register-sim printed («seq=5 data="*S1,00@..."»),
// or nothing for a line of another kind.
inline bool AnswerData(const std::string& line, std::string& data)
{
    const std::size_t at = line.find(" data=\"");
    if (line.rfind("seq=", 0) != 0 || at == std::string::npos || line.back() != '"')
        return false;
    data.clear();
    for (std::size_t i = at + 7; i + 1 < line.size(); ++i) {
        if (line[i] == '\\' && i + 2 < line.size() && line[i + 1] != 'x')
            ++i;
        data += line[i];
    }
    return true;
}

// One program of the road: its folder, settings store and box log.
struct TRoadProgram
{
    explicit TRoadProgram(std::string name) : Name(std::move(name)) {}

    std::string Name;
    std::string Dir;
    std::string Registry;
    std::string BoxLog;
    QProcess* Process = nullptr;

    std::vector<TLoggedBox> Boxes() const { return ReadBoxLog(BoxLog); }
};

class TRoad : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Tools = TestToolsFolder();
        for (const char* name : {"tarvolo", "portavo", "pontex", "register-sim", "dde-execute"})
            if (!QFile::exists(QString::fromStdString(Tools + "/" + name)))
                GTEST_SKIP() << "no " << name << " in " << Tools << ": build the programs first";
        ASSERT_TRUE(Folder.isValid());
        Root = Folder.path().toStdString();
        Run = Root + "/run";
        ASSERT_EQ(mkdir(Run.c_str(), 0700), 0);
        // The test's own DDE client (the probe of Tarvolo's service) meets
        // the programs in their folder.
        setenv("XDG_RUNTIME_DIR", Run.c_str(), 1);
        setenv("REGISTRY_HOME", (Root + "/test-registry").c_str(), 1);
        unsetenv("MSGBOX_LOG");
        unsetenv("MSGBOX_ANSWERS");
        for (TRoadProgram* program : {&Tarvolo, &Portavo, &Pontex}) {
            program->Dir = Root + "/" + program->Name;
            program->Registry = Root + "/" + program->Name + "-registry";
            program->BoxLog = Root + "/" + program->Name + "-boxes.log";
            ASSERT_EQ(mkdir(program->Dir.c_str(), 0700), 0);
            ASSERT_EQ(mkdir(program->Registry.c_str(), 0700), 0);
        }
        PortavoTmp = Root + "/portavo-tmp";
        ASSERT_EQ(mkdir(PortavoTmp.c_str(), 0700), 0);
        Port = FreeLoopbackPort();
        ASSERT_GE(Port, 1024);
    }

    void TearDown() override
    {
        // Every program still running is asked to end as a user would; the
        // set kills what does not.
        for (TRoadProgram* program : {&Pontex, &Portavo, &Tarvolo})
            if (program->Process && program->Process->state() != QProcess::NotRunning)
                Stop(*program);
        Children.KillAll();
    }

    // Writes a settings store: REGEDIT4 with one key a section.
    static void WriteStore(const std::string& registry,
                           const std::vector<std::pair<std::string, L>>& keys)
    {
        std::string text = "REGEDIT4\r\n";
        for (const auto& [key, values] : keys) {
            text += "\r\n[HKEY_LOCAL_MACHINE\\" + key + "]\r\n";
            for (const std::string& value : values)
                text += value + "\r\n";
        }
        const std::string path = registry + "/HKEY_LOCAL_MACHINE.reg";
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), 0600);
    }

    static std::string Text(const std::string& name, const std::string& value)
    {
        return "\"" + name + "\"=\"" + value + "\"";
    }

    // register-sim on a new pseudo-terminal, polling every intervalMs and
    // printing every answer, the empty ones too (Drained counts them); once
    // its line is known, Tarvolo's store names it COM1, the fiscal printer.
    void StartRegister(int intervalMs = 20)
    {
        const std::string ptyFile = Root + "/pty";
        Register =
            &Children.Launch(QString::fromStdString(Tools + "/register-sim"),
                             {"--pty", QString::fromStdString(ptyFile), "--interval",
                              QString::number(intervalMs), "--timeout", "1000", "--show-empty"},
                             Root);
        ASSERT_TRUE(WaitFor([&] { return !ReadWholeFile(ptyFile).empty(); }, kWaitMs));
        std::string slave = ReadWholeFile(ptyFile);
        while (!slave.empty() && (slave.back() == '\n' || slave.back() == '\r'))
            slave.pop_back();
        WriteStore(Tarvolo.Registry,
                   {{"Hardware\\DeviceMap\\SerialComm", {Text("COM1", slave)}},
                    {"Software\\Orvel Brana\\Tarvolo", {"\"FiscalPrinterCom\"=dword:00000001"}}});
    }

    void PresetPortavo()
    {
        WriteStore(Portavo.Registry,
                   {{"Software\\Orvel Brana\\Portavo",
                     {Text("Port", std::to_string(Port)), Text("TmpDirectory", PortavoTmp),
                      Text("DDEServerName", "Orvlink95")}}});
    }

    void PresetPontex(int ftpPort)
    {
        WriteStore(Pontex.Registry,
                   {{"Software\\Orvel Brana\\Pontex",
                     {Text("DDEServerName", kPontexService), Text("FTPServerName", "127.0.0.1"),
                      Text("FTPServerPort", std::to_string(ftpPort))}}});
    }

    QProcess& Launch(TRoadProgram& program, const QStringList& arguments = {})
    {
        QProcess& process = Children.Prepare(QString::fromStdString(Tools + "/" + program.Name),
                                             arguments, program.Dir);
        QProcessEnvironment environment = process.processEnvironment();
        environment.insert("REGISTRY_HOME", QString::fromStdString(program.Registry));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(Run));
        environment.insert("MSGBOX_LOG", QString::fromStdString(program.BoxLog));
        environment.remove("MSGBOX_ANSWERS");
        process.setProcessEnvironment(environment);
        process.start();
        EXPECT_TRUE(process.waitForStarted(kWaitMs)) << program.Name;
        program.Process = &process;
        return process;
    }

    // Tarvolo, once its service answers and it has sent "*I" to the register.
    void StartTarvolo()
    {
        const std::size_t greetings = Count("*I");
        Launch(Tarvolo, {"/DDEDEBUG"});
        ASSERT_TRUE(WaitFor(
            [] {
                platform::TDdeClientConv probe;
                if (!probe.SetLink("Orvlink95", "Orvlink95"))
                    return false;
                probe.CloseLink();
                return true;
            },
            kWaitMs));
        ASSERT_TRUE(WaitFor([&] { return Count("*I") > greetings; }, kWaitMs));
    }

    // Portavo, once it listens; a Portavo that could not listen ends, and
    // its box tells why.
    void StartPortavo()
    {
        QProcess& process = Launch(Portavo);
        ASSERT_TRUE(WaitFor(
            [&] { return LoopbackListening(Port) || process.state() == QProcess::NotRunning; },
            kWaitMs));
        ASSERT_TRUE(LoopbackListening(Port))
            << "Portavo is not listening on " << Port << ": "
            << (Portavo.Boxes().empty() ? "no box" : Portavo.Boxes().back().Text);
    }

    // Pontex, once its service is registered. (A probe conversation would
    // start an upload, so the socket's presence is the sign.)
    void StartPontex()
    {
        const std::string socket = Run + "/dde/pontexroad";
        std::filesystem::remove(socket);
        Launch(Pontex);
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socket); }, kWaitMs));
    }

    // The whole road, idle: the register polling, the three programs up.
    void StartRoad(int intervalMs = 20)
    {
        PresetPortavo();
        PresetPontex(Port);
        StartRegister(intervalMs);
        StartTarvolo();
        StartPortavo();
        StartPontex();
    }

    // SIGTERM, as a user's logout or systemd ends a program, and its end.
    void Stop(TRoadProgram& program)
    {
        ASSERT_TRUE(program.Process);
        kill(static_cast<pid_t>(program.Process->processId()), SIGTERM);
        ASSERT_TRUE(
            WaitFor([&] { return program.Process->state() == QProcess::NotRunning; }, kWaitMs))
            << program.Name << " did not end on SIGTERM";
        EXPECT_EQ(program.Process->exitStatus(), QProcess::NormalExit) << program.Name;
        EXPECT_EQ(program.Process->exitCode(), 0) << program.Name;
    }

    // One application conversation with Pontex, each text one execute; what
    // dde-execute printed.
    std::string Send(const L& texts)
    {
        QStringList arguments{kPontexService, "Pontex"};
        for (const std::string& text : texts)
            arguments << QString::fromLatin1(text.data(), static_cast<int>(text.size()));
        QProcess& tool =
            Children.Launch(QString::fromStdString(Tools + "/dde-execute"), arguments, Root);
        EXPECT_TRUE(WaitFor([&] { return tool.state() == QProcess::NotRunning; }, kWaitMs));
        return tool.readAllStandardOutput().toStdString();
    }

    static std::string Acks(std::size_t count)
    {
        std::string acks;
        for (std::size_t i = 0; i < count; ++i)
            acks += "ack 0x8000\n";
        return acks;
    }

    // Every answer the register has received so far, in order. An answer
    // that bears the same sequence number and data as the one before it is
    // the answer to a repeated frame (a register that timed out sends its
    // frame again, and the PC answers it again without processing it twice):
    // the register takes it once, and so does this list.
    const L& Answers()
    {
        if (Register) {
            Pending += Register->readAllStandardOutput().toStdString();
            std::size_t end;
            while ((end = Pending.find('\n')) != std::string::npos) {
                const std::string line = Pending.substr(0, end);
                Pending.erase(0, end + 1);
                std::string data;
                if (!AnswerData(line, data))
                    continue;
                if (line == LastAnswerLine) {
                    ++RepeatedAnswers;
                    continue;
                }
                LastAnswerLine = line;
                AllAnswers.push_back(data);
            }
        }
        return AllAnswers;
    }

    // The commands the register has received (the answers that are not
    // empty), "*I" of each Tarvolo start included.
    L Commands()
    {
        L commands;
        for (const std::string& answer : Answers())
            if (!answer.empty())
                commands.push_back(answer);
        return commands;
    }

    std::size_t Count(const std::string& command)
    {
        const L commands = Commands();
        return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
    }

    // Files Portavo holds in its temporary folder (received, not delivered).
    // The received files Portavo holds, without the record of how far each
    // one's delivery has come.
    L Waiting() const
    {
        L files;
        for (const auto& entry : std::filesystem::directory_iterator(PortavoTmp))
            if (entry.path().extension() != ".DLV")
                files.push_back(entry.path().string());
        return files;
    }

    // The lines Pontex keeps that a start of it would send, in the upload
    // file's form.
    std::string KeptByPontex() const
    {
        const TKeptFile kept = ReadKeptFile(ReadWholeFile(Pontex.Registry + "/Pontex.lines"));
        return UploadFileBytes(kept.Lines, kept.Lines.size());
    }

    // Waits until the road is empty: nothing kept by Pontex, nothing else
    // waiting in Portavo's folder, and the register given empty answers to several
    // polls since (so Tarvolo's queue is empty too). Only then may a test say
    // that no line is still on its way, or came twice.
    // Files that the design leaves in Portavo's folder are named in left.
    bool Drained(const L& left = {})
    {
        std::size_t mark = 0;
        return WaitFor(
            [&] {
                if (!KeptByPontex().empty() || Waiting() != left) {
                    mark = 0;
                    return false;
                }
                const L& answers = Answers();
                if (mark == 0)
                    mark = answers.size() + 1;
                std::size_t empty = 0;
                for (std::size_t i = mark; i < answers.size(); ++i)
                    empty = answers[i].empty() ? empty + 1 : 0;
                return empty >= 3;
            },
            kWaitMs);
    }

    // Waits until the register has received count commands after the first
    // skip; those commands.
    L CommandsAfter(std::size_t skip, std::size_t count)
    {
        WaitFor([&] { return Commands().size() >= skip + count; }, kWaitMs);
        const L commands = Commands();
        return L(commands.begin() + static_cast<long>(std::min(skip, commands.size())),
                 commands.end());
    }

    QTemporaryDir Folder;
    std::string Root;
    std::string Run;
    std::string Tools;
    std::string PortavoTmp;
    int Port = 0;
    TRoadProgram Tarvolo{"tarvolo"};
    TRoadProgram Portavo{"portavo"};
    TRoadProgram Pontex{"pontex"};
    TChildProcesses Children{kWaitMs};
    QProcess* Register = nullptr;
    std::string Pending;
    std::string LastAnswerLine;
    int RepeatedAnswers = 0;
    L AllAnswers;
};

// A receipt whose every line is known by its article: the executes an
// application sends, and the commands the register gets for them.
struct TReceipt
{
    L Executes;
    L Commands;
};

// Receipt tag: two articles, subtotal and cash, sent as two executes.
inline TReceipt MakeReceipt(const std::string& tag)
{
    return {{"[PLU," + tag + "A,1.00,1,1][PLU," + tag + "B,2.50,2,1]", "[SBT][CASH,10]"},
            {"*S1,00@C$" + tag + "A$C1B", "*S2,50@C$" + tag + "B$C2B", "*SQ", "*SQ10,00K"}};
}

// The lines Pontex keeps, and uploads, for executes: each group without its
// brackets, ended by CR LF.
inline std::string UploadText(const L& executes)
{
    std::string text;
    for (const std::string& execute : executes)
        for (std::size_t open = execute.find('['); open != std::string::npos;
             open = execute.find('[', open + 1))
            text += execute.substr(open + 1, execute.find(']', open) - open - 1) + "\r\n";
    return text;
}

inline L Concat(const std::vector<TReceipt>& receipts)
{
    L all;
    for (const TReceipt& receipt : receipts)
        all.insert(all.end(), receipt.Commands.begin(), receipt.Commands.end());
    return all;
}

} // namespace road
