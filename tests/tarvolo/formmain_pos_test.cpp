// The main window's start and shutdown of the POS server and the sales-file
// writer, on a private settings store and program folder.
#include "tarvolo/FileVen.h"
#include "tarvolo/FormWaitReloadPlu.h"
#include "tarvolo/ServerPos.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/RunLoop.h"
#include "tests/tarvolo/FormMainFixture.h"
#include "tools/RegisterSim.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/loop/MessageLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The sales files in a folder, by name.
std::vector<std::string> SalesFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".ven")
            names.push_back(entry.path().filename().string());
    return names;
}

// «DDMMYYYY<suffix>.ven» for a local time.
std::string SalesName(std::time_t when, const std::string& suffix)
{
    std::tm local{};
    localtime_r(&when, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%02d%02d%04d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900);
    return name + suffix + ".ven";
}

class FormMainPos : public TFormMainEnvironment
{
  protected:
    void TearDown() override
    {
        Form.reset();
        ProgramState = TProgramState{};
    }

    void WriteArticles(int count)
    {
        std::ofstream out(ProgramDir + "/PLU.TXT", std::ios::binary);
        for (int i = 0; i < count; ++i) {
            std::string line = "ART" + std::to_string(i);
            line.resize(20, ' ');
            line += "ARTICOLO          00000100";
            line.resize(80, '0');
            line += "A";
            line.resize(102, ' ');
            out << line << "\r\n";
        }
    }

    // Starts the window; the sales file's name is checked against the day
    // before and after the start, so a start at midnight passes too.
    void Start()
    {
        Before = std::time(nullptr);
        Form = std::make_unique<TMainForm>();
        Form->RunFormCreated();
        After = std::time(nullptr);
    }

    bool IsSalesFileOfTheStart(const std::string& name, const std::string& suffix) const
    {
        return name == SalesName(Before, suffix) || name == SalesName(After, suffix);
    }

    // Starts the program of folder, serving the registers on COM1 and
    // recording their sales through the buffer; Before is its start.
    void StartProgram(const std::string& folder,
                      QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel)
    {
        Preset(ProgramState.SettingsKey,
               {{"ServerPos", 1}, {"COM1", 1}, {"FileVEN", 1}, {"BufferFileVEN", 1}});
        Program = &Children.Prepare(QString::fromStdString(folder + "/tarvolo"), {}, ProgramDir,
                                    channels);
        Before = std::time(nullptr);
        Program->start();
        ASSERT_TRUE(Program->waitForStarted(30000));
    }

    // Ends the program as a termination signal does; the sales file of its
    // start then holds the opening record and the one sale given.
    void EndAndExpectOneSale(QProcess& program, const std::string& sale)
    {
        kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        const std::vector<std::string> files = SalesFiles(ProgramDir);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(IsSalesFileOfTheStart(files[0], ""));
        const std::string written = ReadWholeFile(ProgramDir + "/" + files[0]);
        ASSERT_EQ(written.size(), 2u * 69);
        EXPECT_EQ(written.substr(69, 2), "01");
        EXPECT_EQ(written.substr(69 + 32), sale + "\r\n");
    }

    // The register's decoded answer to one frame of data.
    static std::string Exchange(TRegisterSim& sim, const std::string& data)
    {
        sim.Send(data);
        return AnswerData(sim, 30000);
    }

    // The register polls until the start-up's command comes: the port opens
    // before the command is queued.
    static std::string FirstCommand(TRegisterSim& sim)
    {
        std::string first;
        for (int poll = 0; poll < 200 && first.empty(); ++poll)
            first = PolledData(sim, 30000);
        return first;
    }

    std::unique_ptr<TMainForm> Form;
    TChildProcesses Children{30000};
    QProcess* Program = nullptr;
    std::time_t Before = 0;
    std::time_t After = 0;
};

TEST_F(FormMainPos, StartCreatesWriterAndServerAndShutdownWritesQueuedSales)
{
    Preset(ProgramState.SettingsKey, {{"ServerPos", 1}, {"FileVEN", 1}, {"BufferFileVEN", 1}});
    PresetString(ProgramState.SettingsKey, "MaxPlu", "5");
    WriteArticles(6);
    Start();
    ASSERT_TRUE(Form->PosServer);
    EXPECT_FALSE(Form->SalesFileWriter);
    EXPECT_EQ(ProgramState.ThreadServerPos, Form->PosServer.get());
    EXPECT_EQ(Form->PosServer->ThreadStatus(), TThreadServerPos::Running);
    EXPECT_EQ(Form->PosServer->TableSize(), 5);
    // The start-up loaded the table; a reload gives the same.
    EXPECT_EQ(ProgramState.ThreadServerPos->GetPluCount(), 4);
    ProgramState.ThreadServerPos->LoadPluFile();
    EXPECT_EQ(ProgramState.ThreadServerPos->GetPluCount(), 4);

    // The writer's thread writes the header of the start.
    ASSERT_TRUE(WaitFor([&] { return !SalesFiles(ProgramDir).empty(); }));
    const std::vector<std::string> files = SalesFiles(ProgramDir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(IsSalesFileOfTheStart(files[0], ""));
    const std::string path = ProgramDir + "/" + files[0];
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(path).size() == 69u; }));

    // Buffering keeps one sale waiting; the shutdown writes it.
    const std::string sale = TRegisterSim::SaleData('S', "1 ARTICOLO");
    TFrame frame(sale.data(), static_cast<int>(sale.size()), 0);
    frame.SourcePort = 3;
    ProgramState.ThreadServerPos->AddHistory(frame);
    Form.reset();
    EXPECT_EQ(ProgramState.ThreadServerPos, nullptr);
    const std::string written = ReadWholeFile(path);
    ASSERT_EQ(written.size(), 2u * 69);
    EXPECT_EQ(written.substr(69, 2), "03");
    EXPECT_EQ(written.substr(69 + 19, 13), "S000000000000");
    EXPECT_EQ(written.substr(69 + 32), "S1 ARTICOLO" + std::string(24, ' ') + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(ProgramDir + "/Tarvolx.lck"));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FormMainPos, WithoutSalesRecordingTheServerRunsAlone)
{
    Preset(ProgramState.SettingsKey, {{"ServerPos", 1}, {"FileVEN", 0}});
    WriteArticles(3);
    Start();
    ASSERT_TRUE(Form->PosServer);
    EXPECT_EQ(ProgramState.ThreadServerPos, Form->PosServer.get());
    EXPECT_EQ(Form->PosServer->TableSize(), 10);
    EXPECT_EQ(ProgramState.ThreadServerPos->GetPluCount(), 3);
    // Sales stay with the server and are never written.
    const std::string sale = TRegisterSim::SaleData('S', "1 ARTICOLO");
    ProgramState.ThreadServerPos->AddHistory(TFrame(sale.data(), static_cast<int>(sale.size()), 0));
    Form.reset();
    EXPECT_TRUE(SalesFiles(ProgramDir).empty());
}

TEST_F(FormMainPos, WithTheServerOffThereIsNone)
{
    for (const bool kr315dc : {false, true}) {
        SCOPED_TRACE(kr315dc ? "KR315DC" : "ServerPos 0");
        if (kr315dc)
            Preset(ProgramState.SettingsKey, {{"ServerPos", 1}, {"KR315DC", 1}, {"KR740_I_II", 0}});
        Start();
        EXPECT_FALSE(Form->PosServer);
        EXPECT_FALSE(Form->SalesFileWriter);
        EXPECT_EQ(ProgramState.ThreadServerPos, nullptr);
        Form.reset();
        EXPECT_TRUE(SalesFiles(ProgramDir).empty());
    }
}

TEST_F(FormMainPos, SecondInstanceKeepsItsOwnSalesFile)
{
    StartWith({"/#2"});
    Preset(ProgramState.SettingsKey, {{"ServerPos", 1}, {"FileVEN", 1}});
    WriteArticles(1);
    Start();
    ASSERT_TRUE(Form->PosServer);
    Form.reset();
    const std::vector<std::string> files = SalesFiles(ProgramDir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(IsSalesFileOfTheStart(files[0], "#2"));
}

TEST_F(FormMainPos, LocalArticlesLeaveTheTableWithoutRoom)
{
    Preset(ProgramState.SettingsKey, {{"ServerPos", 1}, {"UseLocalPlu", 1}});
    WriteArticles(3);
    Start();
    ASSERT_TRUE(Form->PosServer);
    EXPECT_EQ(Form->PosServer->TableSize(), 0);
    EXPECT_EQ(ProgramState.ThreadServerPos->GetPluCount(), 0);
}

// The program itself with a register on a pseudo-terminal: it answers an
// article from its file, keeps a buffered sale, and writes it when a
// termination signal ends it.
TEST_F(FormMainPos, ProgramAnswersArticlesAndWritesBufferedSalesAtItsEnd)
{
    const std::string folder = TestToolsFolder();
    if (!QFile::exists(QString::fromStdString(folder + "/tarvolo")))
        GTEST_SKIP() << "no tarvolo program in " << folder;
    auto sim = RegisterOn(1, false);
    ASSERT_TRUE(sim);
    WriteArticles(3);
    ASSERT_NO_FATAL_FAILURE(StartProgram(folder));
    QProcess& program = *Program;

    EXPECT_EQ(FirstCommand(*sim), "*I");
    std::string code = "ART1";
    code.resize(15, ' ');
    EXPECT_EQ(Exchange(*sim, TRegisterSim::ArticleData(code)),
              "ARTICOLO          0000000100@@0000");
    EXPECT_EQ(Exchange(*sim, TRegisterSim::SaleData('S', "1 ARTICOLO")), "");
    After = std::time(nullptr);

    ASSERT_NO_FATAL_FAILURE(EndAndExpectOneSale(program, "S1 ARTICOLO" + std::string(24, ' ')));
    EXPECT_TRUE(Boxes().empty());
}

// A reader that holds the lock from before the start and never lets it go:
// the ports and the DDE service start all the same, and a termination signal
// ends the program a short while later. The lines it could not write, the
// header and the sale, go to standard error, and the exit code tells of
// them; the reader's lock is left alone.
TEST_F(FormMainPos, TerminationSignalEndsTheProgramWhileAReaderHoldsTheLock)
{
    const std::string folder = TestToolsFolder();
    if (!QFile::exists(QString::fromStdString(folder + "/tarvolo")))
        GTEST_SKIP() << "no tarvolo program in " << folder;
    auto sim = RegisterOn(1, false);
    ASSERT_TRUE(sim);
    WriteArticles(1);
    const std::string lock = ProgramDir + "/Tarvolx.lck";
    std::ofstream(lock) << "reading";
    ASSERT_NO_FATAL_FAILURE(StartProgram(folder, QProcess::SeparateChannels));
    QProcess& program = *Program;

    EXPECT_EQ(FirstCommand(*sim), "*I");
    platform::TDdeClientConv client;
    client.SetTimeoutMs(30000);
    EXPECT_TRUE(client.SetLink("Orvlink95", "Orvlink95"));
    client.CloseLink();
    EXPECT_EQ(Exchange(*sim, TRegisterSim::SaleData('S', "1 ARTICOLO")), "");

    kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const std::string reported = program.readAllStandardError().toStdString();
    for (const std::string& part :
         {std::string("Tarvolo: ATTENZIONE: riga non registrata nel file ") + ProgramDir + "/",
          std::string(".ven:\n00"), std::string(48, '0') + "\n",
          "S000000000000S1 ARTICOLO" + std::string(24, ' ') + "\n"})
        EXPECT_NE(reported.find(part), std::string::npos) << part << "\nin:\n" << reported;
    EXPECT_TRUE(SalesFiles(ProgramDir).empty());
    EXPECT_EQ(ReadWholeFile(lock), "reading");
}

// Both roads between two programs: register-sim, run from a script on a
// pseudo-terminal, asks the running Tarvolo for articles (an in-store code
// among them) and reports a sale, which Tarvolo writes when it ends.
TEST_F(FormMainPos, RegisterSimAndTarvoloEndToEnd)
{
    const std::string folder = TestToolsFolder();
    for (const char* name : {"tarvolo", "register-sim"})
        if (!QFile::exists(QString::fromStdString(folder + "/" + name)))
            GTEST_SKIP() << "no " << name << " program in " << folder;
    WriteArticles(2);
    {
        std::ofstream out(ProgramDir + "/PLU.TXT", std::ios::binary | std::ios::app);
        std::string line = "  2123456000000     PROSCIUTTO        00001500";
        line.resize(80, '0');
        line += "J";
        line.resize(102, ' ');
        out << line << "\n";
    }
    const std::string script = Root + "/script.txt";
    {
        std::ofstream out(script);
        out << "poll\n"
               "article \"  2123456012345\"\n"
               "article ART1\n"
               "article \"ART1           \"\n"
               "sale-s 1 PROSCIUTTO\n"
               "poll\n"
               "quit\n";
    }
    const std::string ptyFile = Root + "/pty.txt";
    QProcess& sim = Children.Prepare(QString::fromStdString(folder + "/register-sim"),
                                     {"--pty", QString::fromStdString(ptyFile), "--script",
                                      QString::fromStdString(script), "--timeout", "20000"},
                                     Root);
    sim.start();
    ASSERT_TRUE(sim.waitForStarted(30000));
    QElapsedTimer timer;
    timer.start();
    std::string slave;
    while (slave.empty() && timer.elapsed() < 30000) {
        platform::ProcessMessagesWait(20);
        // Complete once its line break is there.
        const std::string text = ReadWholeFile(ptyFile);
        if (!text.empty() && text.back() == '\n')
            slave = text.substr(0, text.size() - 1);
    }
    ASSERT_FALSE(slave.empty());
    MapPort(1, slave);
    ASSERT_NO_FATAL_FAILURE(StartProgram(folder));
    QProcess& program = *Program;

    ASSERT_TRUE(sim.waitForFinished(60000));
    EXPECT_EQ(sim.exitCode(), 0);
    std::vector<std::string> lines;
    std::istringstream output(sim.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "seq=1 data=\"PROSCIUTTO        0000001851@@0000\"");
    // Without its blanks the code is another one.
    EXPECT_EQ(lines[3], "seq=2 data=\"\"");
    EXPECT_EQ(lines[4], "seq=3 data=\"ARTICOLO          0000000100@@0000\"");
    EXPECT_EQ(lines[5], "seq=4 data=\"\"");
    After = std::time(nullptr);

    ASSERT_NO_FATAL_FAILURE(EndAndExpectOneSale(program, "S1 PROSCIUTTO" + std::string(22, ' ')));
}

TEST(WaitReloadPluForm, LooksAsDescribed)
{
    TWaitReloadPluForm form;
    EXPECT_EQ(form.objectName(), "WaitReloadPluForm");
    EXPECT_EQ(form.windowTitle(), "Tarvolo Caricamento...");
    EXPECT_EQ(form.size(), QSize(281, 56));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    ASSERT_NE(form.StaticText1, nullptr);
    EXPECT_EQ(form.StaticText1->objectName(), "StaticText1");
    EXPECT_EQ(form.StaticText1->geometry(), QRect(8, 8, 265, 41));
    EXPECT_EQ(form.StaticText1->text(), "Caricamento archivio articoli in corso... Attendere");
    EXPECT_EQ(form.StaticText1->frameShadow(), QFrame::Sunken);
    EXPECT_TRUE(form.StaticText1->wordWrap());
}

} // namespace
