// Bracketed commands sent to the main window's DDE service reach the
// register on the fiscal-printer port, one per poll and in order: state kept
// between executes, the no-port box, commands the port cannot take, the
// article reload and the quit command.

#include "FormMainFixture.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/thread/Thread.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/NorvanePort.h"
#include "tests/support/FakePosServer.h"
#include "tests/support/RunLoop.h"
#include "tools/RegisterSim.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;
using L = std::vector<std::string>;

const std::string kReloadInfoText = "Durante la fase di caricamento dell'archivio\n"
                                    "non sar\xE0 possibile vendere utilizzando\n"
                                    "i misuratori fiscali collegati.";

// A main window whose POS server is a fake, so that a reload has a table.
class TFormWithPosServer : public TMainForm
{
  public:
    TFakePosServer PosServer;

  protected:
    void StartPosServer(int /*maxPlu*/) override { ProgramState.ThreadServerPos = &PosServer; }
};

// A POS server whose article load runs a nested loop, as a box does, in
// which another application's execute arrives.
class TNestingPosServer : public TPosServerLink
{
  public:
    std::function<void()> OnLoad;
    int Loads = 0;

    void GetPluData(TPluData& /*article*/) override {}
    bool AddHistory(const TFrame& /*frame*/) override { return true; }
    void LoadPluFile() override
    {
        ++Loads;
        if (OnLoad)
            OnLoad();
    }
    int32_t GetPluCount() override { return 0; }
};

class TFormWithNestingPosServer : public TMainForm
{
  public:
    TNestingPosServer PosServer;

  protected:
    void StartPosServer(int /*maxPlu*/) override { ProgramState.ThreadServerPos = &PosServer; }
};

class FormMainDdeCommands : public TFormMainWithRegister
{
  protected:
    void TearDown() override
    {
        Client.reset();
        TFormMainWithRegister::TearDown();
    }

    template <typename TForm = TMainForm> TForm& Start()
    {
        auto form = std::make_unique<TForm>();
        TForm& started = *form;
        Form = std::move(form);
        Form->RunFormCreated();
        return started;
    }

    // The register's first poll gets the start-up's "*I".
    void TakeFirstCommand() { ASSERT_EQ(Polled(1), L{"*I"}); }

    // One execute through a conversation of this process; its acknowledgement.
    unsigned Execute(const std::string& text)
    {
        if (!Client) {
            Client = std::make_unique<platform::TDdeClientConv>();
            Client->SetTimeoutMs(kWaitMs);
            EXPECT_TRUE(Client->SetLink("Orvlink95", "Orvlink95"));
        }
        const std::size_t before = Client->Acknowledgements().size();
        Client->ExecuteMacro(text, true);
        if (Client->Acknowledgements().size() == before)
            return 0xFFFF;
        return Client->Acknowledgements().back();
    }

    // The data of the answers to count polls.
    L Polled(int count)
    {
        L answers;
        for (int i = 0; i < count; ++i)
            answers.push_back(TFormMainWithRegister::Polled());
        return answers;
    }

    // Runs the loop until everything posted before this call has run.
    static void RunPosted()
    {
        bool reached = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(WaitFor([&reached] { return reached; }, kWaitMs));
    }

    std::unique_ptr<platform::TDdeClientConv> Client;
};

TEST_F(FormMainDdeCommands, ReceiptReachesTheRegisterOnePerPollInOrder)
{
    WithRegister();
    Start();
    TakeFirstCommand();
    EXPECT_EQ(Execute("[PLU,Pane,1.50,1,2][PLU,Caff\xE8,0.90,3,1][SCP1,0.40]"), 0x8000u);
    EXPECT_EQ(Execute("[SBT][CASH,10]"), 0x8000u);
    EXPECT_EQ(PolledUntilEmpty(), (L{"*S2A", "*S1,50@C$PANE$C1B", "*S0,90@C$CAFFE$C3B", "*S0,40I",
                                     "*SQ", "*SQ10,00K"}));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FormMainDdeCommands, ModelDescriptionWidthAndSubtotalCarryAcrossExecutes)
{
    WithRegister({{"KR740_I_II", 0}, {"QUORRALITE", 1}, {"FullSizeDescr", 1}});
    Start();
    TakeFirstCommand();
    // The subtotal of one execute is seen by the discount of the next.
    EXPECT_EQ(Execute("[PLU,Tagliatelle al rag\xF9 della casa,8,2,1][SBT]"), 0x8000u);
    EXPECT_EQ(Execute("[SCP2,5]"), 0x8000u);
    EXPECT_EQ(Execute("[SCP2,1]"), 0x8000u);
    EXPECT_EQ(PolledUntilEmpty(),
              (L{"*S8,00@C$TAGLIATELLE AL RAGU DELLA C$C2B", "*SQ", "*S5,00J", "*S1,00H"}));
}

TEST_F(FormMainDdeCommands, ATextThatGoesOnBehindTheBytesTakenInIsRefusedWhole)
{
    WithRegister();
    Start();
    TakeFirstCommand();
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "[SBT]";
    text += "[FREECMD,*ABCDEFGHIJKLMNOPQRSTUVWXYZ][CASH]";
    text.resize(2000, ' ');
    // Cut at the 1024th byte, a group would be carried out as another
    // command: nothing of the text is queued.
    EXPECT_EQ(Execute(text), 0u);
    EXPECT_EQ(PolledUntilEmpty(), L{});
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, Utf8("ERRORE: nessuno dei comandi ricevuti \xE8 stato inviato\n"
                                    "al misuratore fiscale.\n\nIl testo ricevuto supera i 1024 "
                                    "byte che un comando DDE pu\xF2 contenere."));
    // Within those bytes the last group may lack its "]" and still runs.
    text.resize(1024);
    EXPECT_EQ(Execute(text), 0x8000u);
    L expected(200, "*SQ");
    expected.push_back("*ABCDEFGHIJKLMN");
    EXPECT_EQ(PolledUntilEmpty(), expected);
}

TEST_F(FormMainDdeCommands, WithoutAPortEveryGroupShowsTheBoxAndQuitDoesNothing)
{
    StartWith({"/DDEDEBUG"});
    bool closed = false;
    TMainForm& form = Start();
    QObject::connect(&form, &TMainForm::Closed, [&closed] { closed = true; });
    ASSERT_EQ(form.FiscalPrinterPort, nullptr);
    form.SubtotalPressed = true;

    // Nothing of it can be carried out as the settings stand: not taken.
    EXPECT_EQ(Execute("[CASH][SBT]"), 0u);
    EXPECT_EQ(BoxTexts(), (L{Utf8(kNoPortText), Utf8(kNoPortText)}));
    EXPECT_TRUE(form.SubtotalPressed);

    EXPECT_EQ(Execute("[QUIT]"), 0u);
    RunPosted();
    EXPECT_FALSE(closed);
    EXPECT_EQ(BoxTexts().size(), 3u);
    // Text without groups shows nothing.
    EXPECT_EQ(Execute("no groups []"), 0u);
    EXPECT_EQ(BoxTexts().size(), 3u);
    for (const TLoggedBox& box : Boxes()) {
        EXPECT_EQ(box.Caption, "Tarvolo");
        EXPECT_EQ(box.Icon, "error");
        EXPECT_EQ(box.Buttons, "ok");
    }
    // Refused groups are traced all the same.
    Client.reset();
    Form.reset();
    const std::string trace = ReadWholeFile(ProgramDir + "/DDEDebug.txt");
    EXPECT_NE(trace.find("->[CASH][SBT]\r\n"), std::string::npos);
    EXPECT_NE(trace.find("->[QUIT]\r\n"), std::string::npos);
}

const std::string kRefusedHead =
    Utf8("ERRORE: nessuno dei comandi ricevuti \xE8 stato inviato\nal misuratore fiscale.\n\n");

TEST_F(FormMainDdeCommands, AnExecuteWithACommandNoFrameCarriesQueuesNothingAndNamesWhy)
{
    WithRegister();
    TMainForm& form = Start();
    TakeFirstCommand();
    const std::string tooLong = "*" + std::string(58, 'A');
    const std::string alsoTooLong = "*" + std::string(70, 'B');
    // A price that no frame holds: the rest of the receipt would print
    // without it, so none of it goes.
    form.SubtotalPressed = true;
    EXPECT_EQ(Execute("[FREECMD," + tooLong + "][CASH][SBT][PLU,Pane," + std::string(60, '9') +
                      ",1,3][FREECMD,*SK][FREECMD," + alsoTooLong + "]"),
              0u);
    EXPECT_TRUE(form.SubtotalPressed);
    EXPECT_EQ(Execute("[DRW]"), 0x8000u);
    EXPECT_EQ(PolledUntilEmpty(), L{"*SK"});
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    EXPECT_EQ(boxes[0].Icon, "error");
    EXPECT_EQ(boxes[0].Buttons, "ok");
    // In order, each with what is wrong, long ones cut for the box.
    const std::string line = "*S" + std::string(60, '9') + ",00@C$PANE$C1B";
    EXPECT_EQ(boxes[0].Text,
              kRefusedHead + tooLong + Utf8(": pi\xF9 di 58 caratteri\n") + line.substr(0, 60) +
                  Utf8("...: pi\xF9 di 58 caratteri\n") + alsoTooLong.substr(0, 60) +
                  Utf8("...: pi\xF9 di 58 caratteri\n\nUn comando pu\xF2 avere al massimo 58 "
                       "caratteri,\ntutti ASCII stampabili (da 0x20 a 0x7E)."));

    // A group too long to be read refuses its execute as well.
    EXPECT_EQ(Execute("[TXT1," + std::string(600, 'x') + "][DRW]"), 0u);
    EXPECT_EQ(PolledUntilEmpty(), L{});
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].Text, kRefusedHead + "[TXT1," + std::string(54, 'x') +
                                 Utf8("...: gruppo di pi\xF9 di 499 caratteri\n\n"
                                      "Un gruppo pu\xF2 avere al massimo 499 caratteri."));
}

TEST_F(FormMainDdeCommands, CommandsWithBytesOutsidePrintableAsciiAreRefusedAndNamed)
{
    WithRegister();
    Start();
    TakeFirstCommand();
    // An end byte inside a frame would cut it short on the line, and the
    // commands behind it would wait for good; a byte above 0x7E is no
    // character of the register. Each is named with its byte.
    EXPECT_EQ(Execute("[FREECMD,*S\x04X][VAL1\x04,CASH,1][FREECMD,*S\xE8][FREECMD,*\x7F]"
                      "[DRW]"),
              0u);
    EXPECT_EQ(PolledUntilEmpty(), L{});
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              kRefusedHead + Utf8("*S?X: carattere non ammesso 0x04\n"
                                  "*S1?T1,00K: carattere non ammesso 0x04\n"
                                  "*S\xE8: carattere non ammesso 0xE8\n"
                                  "*?: carattere non ammesso 0x7F\n\n"
                                  "Un comando pu\xF2 avere al massimo 58 caratteri,\n"
                                  "tutti ASCII stampabili (da 0x20 a 0x7E)."));
    EXPECT_EQ(boxes[0].Text.find("coda"), std::string::npos);
}

TEST_F(FormMainDdeCommands, AnExecuteThatDoesNotFitInTheQueueQueuesNothing)
{
    WithRegister();
    TMainForm& form = Start();
    // "*I" waits in the queue already; the register does not poll meanwhile.
    // Two places are left.
    for (int i = 2; i < TNorvanePort::kCommandQueueCapacity - 1; ++i)
        form.ExecuteCommand("FREECMD,*X");
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(form.FiscalPrinterPort->FreeRoom(), 2);

    // Pane and the payment would fit, Latte's two commands would not: the
    // register would close the receipt without Latte. Busy: the same again
    // later.
    form.SubtotalPressed = true;
    EXPECT_EQ(Execute("[PLU,Pane,1,1,1][PLU,Latte,1.20,1,3][CASH]"), 0x4000u);
    EXPECT_EQ(form.FiscalPrinterPort->FreeRoom(), 2);
    EXPECT_TRUE(form.SubtotalPressed);
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Icon, "error");
    EXPECT_EQ(boxes[0].Text, kRefusedHead +
                                 "*S1,00@C$PANE$C1B\n*S3A\n*S1,20@C$LATTE$C1B\n*SQK\n\n" +
                                 Utf8("La coda dei comandi della porta seriale COM1 ha posto\n"
                                      "per 2 comandi e ne servivano 4: riprovare quando la cassa\n"
                                      "avr\xE0 ricevuto i comandi in attesa."));
    // Its retry, and one group alone (an execute too), find no room either:
    // no box more while the queue lacks room.
    EXPECT_EQ(Execute("[PLU,Pane,1,1,1][PLU,Latte,1.20,1,3][CASH]"), 0x4000u);
    form.ExecuteCommand("EOD");
    EXPECT_EQ(Boxes().size(), 1u);
    // What fits still goes, and nothing of the refused ones came before it.
    form.ExecuteCommand("CASH");
    form.ExecuteCommand("DRW");
    EXPECT_EQ(Boxes().size(), 1u);
    L expected{"*I"};
    expected.insert(expected.end(), TNorvanePort::kCommandQueueCapacity - 3, "*X");
    expected.push_back("*SQK");
    expected.push_back("*SK");
    EXPECT_EQ(PolledUntilEmpty(), expected);

    // Sent again once the queue has room, the receipt goes whole.
    EXPECT_EQ(Execute("[PLU,Pane,1,1,1][PLU,Latte,1.20,1,3][CASH]"), 0x8000u);
    EXPECT_EQ(PolledUntilEmpty(), (L{"*S1,00@C$PANE$C1B", "*S3A", "*S1,20@C$LATTE$C1B", "*SQK"}));
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(FormMainDdeCommands, AnExecuteWhileAConfigurationIsSentInPartsQueuesNothing)
{
    WithRegister();
    TMainForm& form = Start();
    TakeFirstCommand();
    form.FiscalPrinterPort->SetHeld(true);
    EXPECT_EQ(Execute("[SBT][CASH]"), 0x4000u);
    form.FiscalPrinterPort->SetHeld(false);
    EXPECT_FALSE(form.SubtotalPressed);
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, kRefusedHead + "*SQ\n*SQK\n\n" +
                                 Utf8("La porta seriale COM1 sta inviando una configurazione\n"
                                      "alla cassa: riprovare al termine dell'invio."));
    EXPECT_EQ(PolledUntilEmpty(), L{});
}

TEST_F(FormMainDdeCommands, AnExecuteWhileThePortsLineIsDownIsBusyWithOneBox)
{
    WithRegister();
    TMainForm& form = Start();
    TakeFirstCommand();
    // The line vanishes, as when an adapter is pulled: what would be queued
    // now would never be sent, so the application is to send it again.
    Sim->CloseLine();
    ASSERT_TRUE(WaitFor([&form] { return !form.FiscalPrinterPort->LinkRuns(); }, kWaitMs));
    EXPECT_EQ(Execute("[SBT][CASH]"), 0x4000u);
    EXPECT_EQ(Execute("[SBT][CASH]"), 0x4000u);
    EXPECT_FALSE(form.SubtotalPressed);
    // Beside the port thread's own box of the failed reads, one box says
    // that the executes are not taken.
    const std::string linkDown =
        Utf8("ERRORE: la porta seriale COM1 del misuratore fiscale non \xE8 in funzione.\n\n"
             "I comandi ricevuti non sono stati accettati: l'applicazione\n"
             "pu\xF2 inviarli di nuovo quando la porta sar\xE0 disponibile\n"
             "(se non torna da s\xE9, al riavvio del programma).");
    const L texts = BoxTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), linkDown), 1)
        << ::testing::PrintToString(texts);
    // The register is gone: the end need not wait for its silence.
    form.EndSilenceMs = 0;
}

TEST_F(FormMainDdeCommands, ReloadRunsTheReloadWithoutItsInformationBox)
{
    WithRegister({{"ServerPos", 1}});
    auto& form = Start<TFormWithPosServer>();
    TakeFirstCommand();
    ASSERT_EQ(form.PosServer.LoadCount(), 1);
    ASSERT_TRUE(form.ShowReloadInfo);
    form.SubtotalPressed = true;

    EXPECT_EQ(Execute("[RELOADPLU][CASH]"), 0x8000u);
    EXPECT_EQ(form.PosServer.LoadCount(), 2);
    EXPECT_TRUE(form.ShowReloadInfo);
    EXPECT_FALSE(form.SubtotalPressed);
    EXPECT_EQ(PolledUntilEmpty(), L{"*SQK"});
    EXPECT_EQ(BoxTexts(), L{}) << Utf8(kReloadInfoText);
}

TEST_F(FormMainDdeCommands, AnExecuteArrivingInsideAnotherLosesNoGroupOfEither)
{
    WithRegister({{"ServerPos", 1}});
    auto& form = Start<TFormWithNestingPosServer>();
    TakeFirstCommand();
    // Another conversation sends its execute while the reload of the first
    // one waits in its nested loop.
    platform::TDdeClientConv other;
    other.SetTimeoutMs(kWaitMs);
    ASSERT_TRUE(other.SetLink("Orvlink95", "Orvlink95"));
    bool nestedAcknowledged = false;
    bool sent = false;
    form.PosServer.OnLoad = [&] {
        if (!sent)
            nestedAcknowledged = other.ExecuteMacro("[CARD][STO]]][DRW]", true);
        sent = true;
    };

    EXPECT_EQ(Execute("[SBT][RELOADPLU][CASH][CLEAR]"), 0x8000u);
    EXPECT_TRUE(nestedAcknowledged);
    EXPECT_EQ(form.PosServer.Loads, 2);
    // The first execute's commands are queued together before its reload
    // runs, so the other one's come after them, not in between.
    EXPECT_EQ(PolledUntilEmpty(), (L{"*SQ", "*SQK", "*SZZ", "*SQN", "*SG"}));
    EXPECT_TRUE(other.CloseLink());
}

TEST_F(FormMainDdeCommands, QuitClosesTheWindowOnceTheExecuteIsDone)
{
    WithRegister();
    bool closed = false;
    TMainForm& form = Start();
    QObject::connect(&form, &TMainForm::Closed, [&closed] { closed = true; });
    TakeFirstCommand();

    // The close is posted: it never runs inside the interpreter.
    form.SubtotalPressed = true;
    form.ExecuteCommand("QUIT");
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form.SubtotalPressed);
    ASSERT_TRUE(WaitFor([&closed] { return closed; }, kWaitMs));

    // Groups behind it in the same execute still run, and the execute is
    // acknowledged.
    closed = false;
    EXPECT_EQ(Execute("[QUIT][CASH]"), 0x8000u);
    ASSERT_TRUE(WaitFor([&closed] { return closed; }, kWaitMs));
    EXPECT_EQ(PolledUntilEmpty(), L{"*SQK"});
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
