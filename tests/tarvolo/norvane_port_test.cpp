// The port thread over a real pseudo-terminal, with the register simulator
// on the master side and the slave named as COM1 in a temporary settings
// store.
#include "tarvolo/NorvanePort.h"

#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "platform/thread/Thread.h"
#include "platform/ui/Application.h"
#include "tarvolo/ProgramState.h"
#include "tests/support/FakeMainWindow.h"
#include "tests/support/FakePosServer.h"
#include "tools/RegisterSim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The upper bound, in milliseconds, for every wait on the line or on synchronised calls. A passing
// test returns long before it.
constexpr int kWaitMs = 20000;

// One message box as read back from the log, with its fields taken from the JSON keys "caption",
// "text" and "icon".
struct TBox
{
    std::string Caption;
    std::string Text;
    std::string Icon;
};

class NorvanePortTest : public ::testing::Test
{
  protected:
    // Runs once for the whole suite. It makes a private folder under /tmp and points REGISTRY_HOME
    // and MSGBOX_LOG into it, so that COM1's mapping and every box the port shows go to files
    // these tests read and remove. The title set here becomes the start of the box caption checked
    // later.
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/norvane-port-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        setenv("REGISTRY_HOME", (Folder + "/registry").c_str(), 1);
        setenv("MSGBOX_LOG", (Folder + "/boxes.jsonl").c_str(), 1);
        platform::SetApplicationTitle("Tarvolo");
    }

    static void TearDownTestSuite()
    {
        // The error_code overload keeps a failed removal from throwing out of teardown.
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    void SetUp() override
    {
        // Each test starts from a default program state wired to the fake window, which records
        // lamp and paper-end calls. The box log is shared by the suite, so the count of boxes
        // already logged is noted here for NewBoxes.
        ProgramState = TProgramState{};
        ProgramState.MainWindow = &Window;
        BoxesBefore = Boxes().size();
    }

    void TearDown() override
    {
        // The port is released before the simulator, then the state is reset so no later test sees
        // this one's POS server, model or warning flag.
        Port.reset();
        Sim.reset();
        ProgramState = TProgramState{};
    }

    // Writes the device path as the COM1 value under the serial-device map in the temporary store.
    // The port finds its device there, so mapping a path that does not exist makes opening fail.
    static void MapCom1(const std::string& device)
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        ASSERT_TRUE(registry.OpenKey("Hardware\\DeviceMap\\SerialComm", true));
        registry.WriteString("COM1", device);
    }

    // Creates the pseudo-terminal with the simulator on the master side and maps COM1 to the
    // slave's path. It must run before StartPort.
    void OpenLine()
    {
        std::string slave;
        std::string error;
        Sim = TRegisterSim::CreatePty(slave, true, error);
        ASSERT_TRUE(Sim) << error;
        // The port thread's lamp and paper-end calls run here, on the main
        // thread, while the test waits for answers.
        Sim->SetIdleHook([] { platform::CheckSynchronize(); });
        MapCom1(slave);
    }

    // Builds a port on COM1 and waits until its thread has left Created, then requires Running, so
    // an open failure ends the test here. silenceMs lets tests shorten the lamp-off delay, to 500
    // or 200 ms.
    void StartPort(bool servePos = false, int silenceMs = TNorvanePort::kSilenceTimeoutMs)
    {
        Port = std::make_unique<TNorvanePort>(true, "COM1", servePos, silenceMs);
        ASSERT_TRUE(WaitServing([&] { return Port->ThreadStatus() != TNorvanePort::Created; }));
        ASSERT_EQ(Port->ThreadStatus(), TNorvanePort::Running);
    }

    void OpenAndStart(bool servePos = false, int silenceMs = TNorvanePort::kSilenceTimeoutMs)
    {
        OpenLine();
        StartPort(servePos, silenceMs);
    }

    // Waits until done returns true or kWaitMs passes, serving the calls the port thread
    // synchronises onto this thread meanwhile.
    static bool WaitServing(const std::function<bool()>& done)
    {
        return platform::WaitServingSynchronize(done, kWaitMs);
    }

    // The next answer on the line, as wire bytes ("" when none came).
    std::string NextAnswer()
    {
        const auto answer = Sim->ReadAnswer(kWaitMs);
        return answer ? Bytes(*answer) : std::string();
    }

    std::string Exchange(const std::string& data)
    {
        // Sends one frame built from data and returns its answer, or "" if none came in time.
        Sim->Send(data);
        return NextAnswer();
    }

    static std::string Bytes(const TFrame& frame)
    {
        // Copies the frame's Length bytes, so the result can hold bytes that are not text.
        return std::string(reinterpret_cast<const char*>(frame.Bytes), frame.Length);
    }

    static std::string Wire(const std::string& data, int seq)
    {
        // Builds data with sequence seq using the same TFrame the port uses, so answers can be
        // compared byte for byte.
        return Bytes(TFrame(data.data(), static_cast<int>(data.size()), seq));
    }

    // Reads the whole shared log, one JSON object per line, in the order the boxes were shown.
    static std::vector<TBox> Boxes()
    {
        std::vector<TBox> boxes;
        std::ifstream log(Folder + "/boxes.jsonl");
        std::string line;
        while (std::getline(log, line)) {
            const QJsonObject box =
                QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            boxes.push_back({box.value("caption").toString().toStdString(),
                             box.value("text").toString().toStdString(),
                             box.value("icon").toString().toStdString()});
        }
        return boxes;
    }

    std::vector<TBox> NewBoxes() const
    {
        std::vector<TBox> boxes = Boxes();
        // Drops the boxes logged before this test's SetUp, leaving only the ones it caused.
        boxes.erase(boxes.begin(), boxes.begin() + static_cast<long>(BoxesBefore));
        return boxes;
    }

    static inline std::string Folder;
    size_t BoxesBefore = 0;
    TFakeMainWindow Window;
    TFakePosServer Pos;
    std::unique_ptr<TRegisterSim> Sim;
    std::unique_ptr<TNorvanePort> Port;
};

TEST_F(NorvanePortTest, PollWithEmptyQueueGetsEmptyReply)
{
    OpenAndStart();
    Sim->SetNextSequence(5);
    // Even an empty answer carries the poll's sequence, here 5.
    EXPECT_EQ(Exchange(TRegisterSim::PollData()), Wire("", 5));
}

TEST_F(NorvanePortTest, QueuedCommandsGoOutInOrderWithTheirPollsSequence)
{
    OpenAndStart();
    ASSERT_TRUE(Port->QueueCommand("*I"));
    ASSERT_TRUE(Port->QueueCommand("*A"));
    Sim->SetNextSequence(14);
    // Each answer takes the sequence of the poll it answers, so the two commands go out as 14 and
    // then 15.
    EXPECT_EQ(Exchange(TRegisterSim::PollData()), Wire("*I", 14));
    EXPECT_EQ(Exchange(TRegisterSim::PollData()), Wire("*A", 15));
    EXPECT_EQ(Exchange(TRegisterSim::PollData()), Wire("", 0));
}

TEST_F(NorvanePortTest, RepeatedFrameGetsSameBytesAndTakesNoCommand)
{
    OpenAndStart();
    Port->QueueCommand("*A");
    Port->QueueCommand("*B");
    const std::string first = Exchange(TRegisterSim::PollData());
    EXPECT_EQ(first, Wire("*A", 0));
    // Repeat sends the last frame again. The port answers with the stored bytes, and "*B" stays
    // queued until the next new poll, sequence 1.
    Sim->Repeat();
    EXPECT_EQ(NextAnswer(), first);
    EXPECT_EQ(Exchange(TRegisterSim::PollData()), Wire("*B", 1));
}

TEST_F(NorvanePortTest, FramesArrivingTogetherEachGetTheirOwnAnswer)
{
    OpenAndStart();
    Port->QueueCommand("*A");
    Port->QueueCommand("*B");
    Port->QueueCommand("*C");
    // A poll, its repetition and the next poll in one burst: the repetition
    // must not replace the pending answer, and no command may be lost.
    const std::string poll0 = Wire(TRegisterSim::PollData(), 0);
    const std::string poll1 = Wire(TRegisterSim::PollData(), 1);
    // The three frames go out in one write, so the port receives them together.
    Sim->SendBytes(poll0 + poll0 + poll1);
    EXPECT_EQ(NextAnswer(), Wire("*A", 0));
    EXPECT_EQ(NextAnswer(), Wire("*A", 0));
    EXPECT_EQ(NextAnswer(), Wire("*B", 1));
    Sim->SetNextSequence(2);
    EXPECT_EQ(Exchange(TRegisterSim::PollData()), Wire("*C", 2));
}

TEST_F(NorvanePortTest, BadChecksumLongFrameAndNoiseGetNoAnswer)
{
    OpenAndStart();
    Port->QueueCommand("*A");
    Sim->SendCorrupt(TRegisterSim::PollData());
    // A 58-byte data frame with eight more bytes inserted runs past the frame size limit.
    std::string tooLong = Wire(std::string(58, 'x'), 1);
    tooLong.insert(20, "overflow");
    Sim->SendBytes(tooLong);
    Sim->SendBytes(std::string("noise\x01\x02\xFF\x04", 9));
    // Had any of these been answered, its answer would come first.
    Sim->SetNextSequence(9);
    EXPECT_EQ(Exchange(TRegisterSim::PollData()), Wire("*A", 9));
}

TEST_F(NorvanePortTest, SynchronousIdleBytesAreIgnored)
{
    OpenAndStart();
    Port->QueueCommand("*A");
    // Idle bytes go before the frame and after each of its bytes, the end byte included.
    std::string sprinkled = "\x16\x16";
    for (char c : Wire(TRegisterSim::PollData(), 3)) {
        sprinkled += c;
        sprinkled += '\x16';
    }
    Sim->SendBytes(sprinkled);
    EXPECT_EQ(NextAnswer(), Wire("*A", 3));
}

TEST_F(NorvanePortTest, BellAndPaperEndFrameRaiseThePaperEndSignal)
{
    // The warning is switched on before the port is created, as every ProgramState setting in
    // these tests is.
    ProgramState.PaperEndWarning = true;
    OpenAndStart();
    Port->QueueCommand("*A");
    // A lone bell outside any frame raises the signal by itself. The window sees it only once this
    // thread serves synchronised calls.
    Sim->Bell();
    ASSERT_TRUE(WaitServing([&] { return Window.PaperEnds == 1; }));
    // The signal is raised before the answer goes out; the frame is no poll.
    EXPECT_EQ(Exchange(TRegisterSim::PaperEndData()), Wire("", 0));
    // The paper-end frame raised the signal a second time.
    EXPECT_EQ(Window.PaperEnds, 2);
    // The paper-end frame took no command, so "*A" still waits and goes out with the next poll,
    // sequence 1.
    EXPECT_EQ(Exchange(TRegisterSim::PollData()), Wire("*A", 1));
}

TEST_F(NorvanePortTest, PaperEndIsSilentWhenTheWarningIsOff)
{
    OpenAndStart();
    Sim->Bell();
    EXPECT_EQ(Exchange(TRegisterSim::PaperEndData()), Wire("", 0));
    EXPECT_EQ(Window.PaperEnds, 0);
}

TEST_F(NorvanePortTest, LampOnAtFirstValidFrameAndOffAfterSilence)
{
    // The silence is shortened to 500 ms so the lamp goes off within the wait.
    OpenAndStart(false, 500);
    using Led = TFakeMainWindow::TLedChange;
    // The corrupt frame leaves the lamp alone. Only the valid poll after it turns the lamp on,
    // giving exactly one change, {1, true}.
    Sim->SendCorrupt(TRegisterSim::PollData());
    const std::string answer = Exchange(TRegisterSim::PollData());
    EXPECT_EQ(Window.LedChanges, (std::vector<Led>{{1, true}}));
    ASSERT_TRUE(WaitServing([&] { return Window.LedChanges.size() == 2; }));
    EXPECT_EQ(Window.LedChanges.back(), (Led{1, false}));
    // After the silence a repetition still gets the old answer.
    Sim->Repeat();
    EXPECT_EQ(NextAnswer(), answer);
    EXPECT_EQ(Window.LedChanges.back(), (Led{1, true}));
}

TEST_F(NorvanePortTest, PosServerPortAnswersStarPWhenAsked)
{
    // Each pass builds and releases its own line and port, because the fixture's TearDown runs
    // only once per test.
    for (const bool servePos : {false, true}) {
        SCOPED_TRACE(servePos ? "POS-server port" : "fiscal-printer port");
        OpenAndStart(servePos);
        // PollData(true) marks the poll as asking for POS. Only a port created with servePos
        // answers it with "*P", and a plain poll gets an empty answer on either port.
        EXPECT_EQ(Exchange(TRegisterSim::PollData(true)), Wire(servePos ? "*P" : "", 0));
        EXPECT_EQ(Exchange(TRegisterSim::PollData(false)), Wire("", 1));
        Port.reset();
        Sim.reset();
    }
}

TEST_F(NorvanePortTest, ArticleReplyAtThePriceLevelAskedFor)
{
    // The price list holds 120, 110, 0, 90 and 80 by level index. The reply is the description
    // padded to 18 characters, a ten-digit price, then six more characters.
    Pos.AddArticle(TFakePosServer::Article("      800123456", "ACQUA FRIZZANTE", 'A',
                                           {120, 110, 0, 90, 80}, 1, 2));
    ProgramState.ThreadServerPos = &Pos;
    OpenAndStart(true);
    const std::string article = TRegisterSim::ArticleData("      800123456");
    EXPECT_EQ(Exchange(article), Wire("ACQUA FRIZZANTE   0000000120AB0000", 0));
    // Request "2" selects index 1, so the next reply carries 110.
    EXPECT_EQ(Exchange(TRegisterSim::PriceLevelData("2")), Wire("", 1));
    EXPECT_EQ(Exchange(article), Wire("ACQUA FRIZZANTE   0000000110AB0000", 2));
    // Level 2 has no price: the first one goes out.
    Exchange(TRegisterSim::PriceLevelData("3"));
    EXPECT_EQ(Exchange(article), Wire("ACQUA FRIZZANTE   0000000120AB0000", 4));
    // A code the server does not know gets the empty answer, sequence 5.
    EXPECT_EQ(Exchange(TRegisterSim::ArticleData("UNKNOWN")), Wire("", 5));
    // The sale frame is handed to the server, tagged with this port's number 1, and answered
    // empty.
    EXPECT_EQ(Exchange(TRegisterSim::SaleData('N', "1 ACQUA")), Wire("", 6));
    ASSERT_EQ(Pos.History().size(), 1u);
    EXPECT_EQ(Pos.History()[0].SourcePort, 1);
}

TEST_F(NorvanePortTest, Kr315dcTreatsArticleFrameAsPoll)
{
    Pos.AddArticle(TFakePosServer::Article("C1", "CAFFE", 'A', {100}));
    ProgramState.ThreadServerPos = &Pos;
    // With this model set, an article frame is answered as a poll. The queued command goes out
    // first, the next frame gets an empty answer, and no lookup reaches the server.
    ProgramState.EcrModel = TEcrModel::KR315DC;
    OpenAndStart(true);
    Port->QueueCommand("*A");
    EXPECT_EQ(Exchange(TRegisterSim::ArticleData("C1")), Wire("*A", 0));
    EXPECT_EQ(Exchange(TRegisterSim::ArticleData("C1")), Wire("", 1));
    EXPECT_EQ(Pos.LookupCount(), 0);
}

TEST_F(NorvanePortTest, PortThatCannotBeOpenedShowsItsBoxAndKeepsCommands)
{
    MapCom1(Folder + "/no-such-device");
    // The map points at a missing path, so opening fails during construction. The status is
    // OpenFailed at once, without StartPort.
    Port = std::make_unique<TNorvanePort>(true, "COM1", false);
    EXPECT_EQ(Port->ThreadStatus(), TNorvanePort::OpenFailed);
    const std::vector<TBox> boxes = NewBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The caption is the application title set for the suite followed by the name of the failed
    // call. The expected text is written in the platform's ANSI encoding and converted to UTF-8,
    // the form the JSON log holds.
    EXPECT_EQ(boxes[0].Caption, "Tarvolo (CreateFile Error)");
    EXPECT_EQ(boxes[0].Text,
              platform::AnsiToUtf8(
                  "La porta seriale COM1 non \xE8 disponibile;\npotrebbe non essere configurata "
                  "correttamente nel sistema\no potrebbe essere gi\xE0 in uso in altre "
                  "applicazioni.\n\nIl programma non potr\xE0 riconoscere misuratori fiscali\n"
                  "collegati a questa porta seriale."));
    // The program goes on: the port keeps what is queued and never sends it.
    EXPECT_TRUE(Port->QueueCommand("*I"));
    Port.reset();
}

TEST_F(NorvanePortTest, QueueCommandRefusesTextsThatDoNotFitAndAFullQueue)
{
    MapCom1(Folder + "/no-such-device");
    Port = std::make_unique<TNorvanePort>(true, "COM1", false);
    // 58 characters is the longest text accepted, and 59 is refused.
    EXPECT_TRUE(Port->QueueCommand(std::string(58, 'x')));
    EXPECT_FALSE(Port->QueueCommand(std::string(59, 'x')));
    // Printable ASCII only: no byte of the frame's own, nothing above 0x7E.
    for (const char* text : {"*S\x04X", "*\x03", "*\x1F", "*\x7F", "*\xE8", "*\x16"})
        EXPECT_FALSE(Port->QueueCommand(text)) << text;
    // Blank, '!' and '~' sit at the edges of the accepted range.
    EXPECT_TRUE(Port->QueueCommand(" !~"));
    // The list fails on its second text. Two texts are queued at this point (the 58 x's and "
    // !~"), so the loop adds capacity minus two and fills the queue exactly. That only works if
    // the refused list added nothing.
    EXPECT_FALSE(Port->QueueCommands({"*A", "*\x04", "*B"}));
    for (int i = 2; i < TNorvanePort::kCommandQueueCapacity; ++i)
        ASSERT_TRUE(Port->QueueCommand("*I")) << i;
    EXPECT_FALSE(Port->QueueCommand("*I"));
}

TEST_F(NorvanePortTest, QueueCommandsTakesAListWholeOrNotAtAll)
{
    MapCom1(Folder + "/no-such-device");
    Port = std::make_unique<TNorvanePort>(true, "COM1", false);
    // One text too long: nothing of the list goes in.
    EXPECT_FALSE(Port->QueueCommands({"*A", std::string(59, 'x'), "*B"}));
    // Capacity minus two texts go in as one list, leaving exactly two places.
    std::vector<std::string> list(TNorvanePort::kCommandQueueCapacity - 2, "*I");
    EXPECT_TRUE(Port->QueueCommands(list));
    // Two places are left: a list of three is refused, one of two fits.
    EXPECT_FALSE(Port->QueueCommands({"*1", "*2", "*3"}));
    EXPECT_TRUE(Port->QueueCommands({"*1", "*2"}));
    EXPECT_FALSE(Port->QueueCommand("*I"));
    // An empty list is accepted even with the queue full.
    EXPECT_TRUE(Port->QueueCommands({}));
}

TEST_F(NorvanePortTest, LongTextIsRefusedNotCut)
{
    OpenAndStart();
    // A 61-character text is refused. The empty answer that follows shows no cut piece of it was
    // queued.
    EXPECT_FALSE(Port->QueueCommand("*" + std::string(60, 'L')));
    EXPECT_EQ(Exchange(TRegisterSim::PollData()), Wire("", 0));
}

TEST_F(NorvanePortTest, StopCompletesWhileThreadWaitsInsideLampCall)
{
    ProgramState.ThreadServerPos = &Pos;
    OpenAndStart(true);
    // The article lookup runs just before the lamp call; the test thread does
    // not serve synchronised calls until it stops the port.
    Sim->Send(TRegisterSim::ArticleData("X"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Pos.LookupCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(Pos.LookupCount(), 1);
    // StopAndWait must return with status Ended even though the port thread is blocked in that
    // call.
    Port->StopAndWait();
    EXPECT_EQ(Port->ThreadStatus(), TNorvanePort::Ended);
    // Exactly one lamp change reaches the window by the end of the stop.
    EXPECT_EQ(Window.LedChanges.size(), 1u);
    Port.reset();
}

// The thread reads no more: not one byte more went onto the line for that
// long, so the buffers both ways are full.
bool NoRoomFor(int fd, std::chrono::milliseconds period)
{
    // Keeps trying to write one idle byte, which the port ignores, until the period ends. Any byte
    // that goes through means there was room, and the function returns false. Between tries it
    // serves synchronised calls so the port thread is not held waiting on this thread.
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) {
        const char idle = 0x16;
        if (write(fd, &idle, 1) == 1)
            return false;
        platform::CheckSynchronize();
        std::this_thread::yield();
    }
    return true;
}

TEST_F(NorvanePortTest, RegisterThatNeverReadsDoesNotHoldTheStop)
{
    OpenAndStart();
    // The register sends polls and never reads the answers: once the line's
    // buffers are full the port thread waits to write, and stops reading.
    const int fd = Sim->Fd();
    // Non-blocking mode makes a full line report EAGAIN instead of blocking the test thread.
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    std::string polls;
    // 64 polls with sequences 0 to 63 are written round and round. sent % polls.size() resumes in
    // the middle of the buffer where a short write stopped.
    for (int seq = 0; seq < 64; ++seq) {
        const std::string data = TRegisterSim::PollData();
        TFrame frame(data.data(), static_cast<int>(data.size()), seq);
        polls.append(reinterpret_cast<const char*>(frame.Bytes), frame.Length);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    size_t sent = 0;
    bool full = false;
    while (!full && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n =
            write(fd, polls.data() + sent % polls.size(), polls.size() - sent % polls.size());
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (errno == EAGAIN)
            full = NoRoomFor(fd, std::chrono::milliseconds(200));
        platform::CheckSynchronize();
    }
    ASSERT_TRUE(full);
    // Times the stop alone, after the line is full.
    const auto before = std::chrono::steady_clock::now();
    Port->StopAndWait();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(Port->ThreadStatus(), TNorvanePort::Ended);
    // Not even one write's time-out (5 s) was waited for.
    EXPECT_LT(took, std::chrono::seconds(4));
    // Ending the wait for room is no failure to report.
    for (const TBox& box : NewBoxes())
        EXPECT_NE(box.Caption, "TNorvanePort Tx() - WaitForSingleObject");
}

TEST_F(NorvanePortTest, VanishedPortBacksOffShowsOneBoxAndStillStops)
{
    // A 200 ms silence lets the lamp go off well within the wait.
    OpenAndStart(false, 200);
    EXPECT_EQ(Exchange(TRegisterSim::PollData()), Wire("", 0));
    // Closing the simulator's side makes the port's waits fail, and FailureCount counts those
    // failures.
    Sim->CloseLine();
    ASSERT_TRUE(WaitServing([&] { return Port->FailureCount() >= 4; }));
    // Backing off, the thread fails a few times a second, not in a spin.
    EXPECT_LT(Port->FailureCount(), 20);
    ASSERT_TRUE(WaitServing([&] { return Window.LedChanges.size() == 2; }));
    // After the silence following the close, the last lamp change is off.
    EXPECT_FALSE(Window.LedChanges.back().On);
    Port->StopAndWait();
    EXPECT_EQ(Port->ThreadStatus(), TNorvanePort::Ended);
    // However many failures happened, exactly one box with the wait-failure caption is shown.
    int waitBoxes = 0;
    for (const TBox& box : NewBoxes())
        waitBoxes += box.Caption == "TNorvanePort::Execute() - WaitForMultipleObject";
    EXPECT_EQ(waitBoxes, 1);
}

} // namespace
