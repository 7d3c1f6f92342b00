// The main window's DDE service: registered last at creation, taken down
// first at shutdown.
#include "tarvolo/FormMain.h"

#include "platform/dde/DdeService.h"
#include "platform/text/Ansi.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "tarvolo/CommandInterpreter.h"
#include "tarvolo/NorvanePort.h"
#include "tarvolo/ProgramState.h"

#include <QLineEdit>
#include <QMetaObject>

#include <cstring>

namespace {

// Only connects and executes reach the callback.
constexpr uint32_t kDdeFilter = platform::CBF_FAIL_ADVISES | platform::CBF_FAIL_POKES |
                                platform::CBF_FAIL_REQUESTS | platform::CBF_SKIP_CONNECT_CONFIRMS |
                                platform::CBF_SKIP_DISCONNECTS;
static_assert(kDdeFilter == 0x274000);

// Tarvolo takes at most this much of one execute's data.
constexpr uint32_t kMaxExecuteBytes = 1024;

void ShowDdeRegistrationError()
{
    platform::MessageBox("Errore durante la registrazione del servizio DDE\n\n"
                         "Non sar\xE0 possibile utilizzare in passivit\xE0 (stampante fiscale)\n"
                         "i misuratori fiscali collegati.",
                         platform::ApplicationTitle(), platform::MsgIcon::Information,
                         platform::MsgButtons::Ok);
}

// How much of each refused command the box shows, and how many of them.
constexpr std::size_t kShownCommandLength = 60;
constexpr std::size_t kShownCommands = 10;

// A refused text as the box can show it on one line.
std::string ShownCommand(std::string_view text)
{
    std::string shown(text.substr(0, kShownCommandLength));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    if (text.size() > kShownCommandLength)
        shown += "...";
    return shown;
}

std::string HexByte(int byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[(byte >> 4) & 0xF] + digits[byte & 0xF];
}

// Why nothing of an execute was queued: the commands that no frame can
// carry and the groups too long to be read, each with what is wrong; or,
// when all were good, the commands and the room that the queue lacked.
std::string RefusedExecuteText(const TExecuteOutcome& execute, const TNorvanePort& port,
                               int freeRoom)
{
    std::string text = "ERRORE: nessuno dei comandi ricevuti \xE8 stato inviato\n"
                       "al misuratore fiscale.\n";
    std::vector<std::string> faults;
    bool commandFault = false;
    for (const std::string& group : execute.TooLongGroups)
        faults.push_back(ShownCommand("[" + group + "]") + ": gruppo di pi\xF9 di " +
                         std::to_string(kMaxGroupText) + " caratteri");
    for (const std::string& command : execute.Commands) {
        const int byte = TNorvanePort::FirstUnprintableByte(command);
        std::string why;
        if (TNorvanePort::IsTooLongCommand(command))
            why = "pi\xF9 di " + std::to_string(TFrame::kMaxData) + " caratteri";
        if (byte >= 0)
            why +=
                (why.empty() ? "" : ", ") + std::string("carattere non ammesso ") + HexByte(byte);
        if (!why.empty()) {
            faults.push_back(ShownCommand(command) + ": " + why);
            commandFault = true;
        }
    }
    const std::vector<std::string>& listed = faults.empty() ? execute.Commands : faults;
    text += "\n";
    for (std::size_t i = 0; i < listed.size() && i < kShownCommands; ++i)
        text += (faults.empty() ? ShownCommand(listed[i]) : listed[i]) + "\n";
    if (listed.size() > kShownCommands)
        text += "... (altri " + std::to_string(listed.size() - kShownCommands) + ")\n";
    const std::string com = "COM" + std::to_string(port.PortNumber());
    if (commandFault)
        text += "\nUn comando pu\xF2 avere al massimo " + std::to_string(TFrame::kMaxData) +
                " caratteri,\ntutti ASCII stampabili (da 0x20 a 0x7E).";
    else if (!faults.empty())
        text +=
            "\nUn gruppo pu\xF2 avere al massimo " + std::to_string(kMaxGroupText) + " caratteri.";
    else if (port.Held())
        text += "\nLa porta seriale " + com +
                " sta inviando una configurazione\nalla cassa: riprovare al termine dell'invio.";
    else
        text += "\nLa coda dei comandi della porta seriale " + com + " ha posto\nper " +
                std::to_string(freeRoom) + " comandi e ne servivano " +
                std::to_string(execute.Commands.size()) +
                ": riprovare quando la cassa\navr\xE0 ricevuto i comandi in attesa.";
    return text;
}

// Sets ShowReloadInfo again however the reload ends.
class TReloadInfoOff
{
  public:
    explicit TReloadInfoOff(bool& flag) : flag_(flag) { flag_ = false; }
    ~TReloadInfoOff() { flag_ = true; }
    TReloadInfoOff(const TReloadInfoOff&) = delete;
    TReloadInfoOff& operator=(const TReloadInfoOff&) = delete;

  private:
    bool& flag_;
};

} // namespace

void TMainForm::RegisterDdeService()
{
    // The callback looks at no more than the first bytes of an execute, so
    // one longer than the transport holds still reaches it: its text may end
    // at a NUL within them, and one that goes on is refused there.
    if (!platform::DdeStartService(&DdeInstance, &TMainForm::DdeCallBack,
                                   kDdeFilter | platform::APPCMD_CUTLONGEXECUTES,
                                   platform::QStringToAnsi(EditDDEServiceName->text())))
        ShowDdeRegistrationError();
}

void TMainForm::EndDdeService()
{
    DdeEnding = true;
    if (DdeInstance != 0)
        platform::DdeNameService(DdeInstance, nullptr, nullptr, platform::DNS_UNREGISTER);
}

void TMainForm::CloseDdeService()
{
    if (DdeInstance != 0)
        WaitServingEvents([this] { return platform::DdeConversationCount(DdeInstance) == 0; },
                          EndConversationsMs);
    platform::DdeStopService(&DdeInstance);
}

uintptr_t TMainForm::DdeCallBack(uint16_t type, uint16_t /*format*/,
                                 platform::HCONV /*conversation*/, platform::HSZ /*hsz1*/,
                                 platform::HSZ /*hsz2*/, uintptr_t data, uint32_t /*data1*/,
                                 uint32_t /*data2*/)
{
    switch (type) {
    case platform::XTYP_CONNECT:
        return 1;
    case platform::XTYP_EXECUTE: {
        // One byte more than is taken, to tell a text that goes on behind
        // the limit; and one more again, so the text always ends in a NUL.
        // The text ends at its NUL: what an application hands over behind it
        // (a whole buffer) is no part of it.
        char text[kMaxExecuteBytes + 2] = {};
        platform::DdeGetData(data, text, kMaxExecuteBytes + 1, 0);
        const bool tooLong =
            std::memchr(text, '\0', kMaxExecuteBytes) == nullptr && text[kMaxExecuteBytes] != '\0';
        text[kMaxExecuteBytes] = '\0';
        if (!MainForm)
            return platform::DDE_FBUSY;
        MainForm->DdeTrace.WriteExecute(text);
        return MainForm->ExecuteText(text, tooLong);
    }
    default:
        return 0;
    }
}

uint16_t TMainForm::ExecuteText(const char* text, bool tooLong)
{
    // The program is ending: the same execute is taken at the next start.
    if (DdeEnding)
        return platform::DDE_FBUSY;
    // A group cut at the limit would be carried out as another command (a
    // payment of 12,00 for 12.345), so such a text is refused whole.
    if (tooLong) {
        platform::MessageBox(
            "ERRORE: nessuno dei comandi ricevuti \xE8 stato inviato\n"
            "al misuratore fiscale.\n\n"
            "Il testo ricevuto supera i " +
                std::to_string(kMaxExecuteBytes) + " byte che un comando DDE pu\xF2 contenere.",
            platform::ApplicationTitle(), platform::MsgIcon::Error, platform::MsgButtons::Ok);
        return platform::DDE_FNOTPROCESSED;
    }
    // The scan belongs to this execute alone: a box of one of its groups
    // runs a nested loop in which another execute may arrive and run its
    // own scan.
    TExecuteOutcome execute;
    const bool subtotalBefore = SubtotalPressed;
    for (std::string_view group : SplitGroups(text)) {
        if (DdeEnding)
            break;
        ExecuteCommand(std::string(group).c_str(), execute);
    }
    return QueueExecute(execute, subtotalBefore);
}

void TMainForm::ExecuteCommand(const char* group)
{
    TExecuteOutcome execute;
    const bool subtotalBefore = SubtotalPressed;
    ExecuteCommand(group, execute);
    QueueExecute(execute, subtotalBefore);
}

void TMainForm::ExecuteCommand(const char* group, TExecuteOutcome& execute)
{
    if (!FiscalPrinterPort) {
        ShowNoPrinterPortError();
        return;
    }
    const std::string_view text(group ? group : "");
    execute.Add(text, InterpretGroup(text, {ProgramState.EcrModel, ProgramState.FullSizeDescr},
                                     SubtotalPressed));
}

uint16_t TMainForm::QueueExecute(const TExecuteOutcome& execute, bool subtotalBefore)
{
    // Without a port nothing of the text was read (each group showed the
    // no-port box), and nothing will be as the settings stand.
    if (!FiscalPrinterPort)
        return platform::DDE_FNOTPROCESSED;
    // The end may have begun inside a box of one of the groups.
    if (DdeEnding) {
        SubtotalPressed = subtotalBefore;
        return platform::DDE_FBUSY;
    }
    TNorvanePort& port = *FiscalPrinterPort;
    bool refusedForGood = !execute.TooLongGroups.empty();
    for (const std::string& command : execute.Commands)
        refusedForGood = refusedForGood || !TNorvanePort::IsCommandText(command);
    // A receipt goes whole or not at all: the register would close one
    // without the lines that found no room, and a quantity prefix without
    // its line would be taken for the next line. What is not taken leaves
    // the register's state as it was, the subtotal included, and nothing of
    // it runs: the application sends it again, or never.
    if (refusedForGood) {
        SubtotalPressed = subtotalBefore;
        platform::MessageBox(RefusedExecuteText(execute, port, port.FreeRoom()),
                             platform::ApplicationTitle(), platform::MsgIcon::Error,
                             platform::MsgButtons::Ok);
        return platform::DDE_FNOTPROCESSED;
    }
    if (!execute.Commands.empty()) {
        // Commands queued on a port whose line does not run would never be
        // sent: the application keeps them until the register is back. One
        // box says so while it lasts, not one per retry.
        if (!port.LinkRuns()) {
            SubtotalPressed = subtotalBefore;
            if (!LinkDownBoxShown) {
                LinkDownBoxShown = true;
                ShowLinkDownBox(port);
            }
            return platform::DDE_FBUSY;
        }
        LinkDownBoxShown = false;
        const int freeRoom = port.FreeRoom();
        if (!port.QueueCommands(execute.Commands)) {
            SubtotalPressed = subtotalBefore;
            if (!NoRoomBoxShown) {
                NoRoomBoxShown = true;
                platform::MessageBox(RefusedExecuteText(execute, port, freeRoom),
                                     platform::ApplicationTitle(), platform::MsgIcon::Error,
                                     platform::MsgButtons::Ok);
            }
            return platform::DDE_FBUSY;
        }
        NoRoomBoxShown = false;
    }
    for (TGroupAction action : execute.Actions) {
        switch (action) {
        case TGroupAction::ReloadPlu: {
            TReloadInfoOff quiet(ShowReloadInfo);
            ReloadPluButtonClick(this);
            break;
        }
        case TGroupAction::Quit:
            // The close runs from the loop once the execute has been
            // answered, so the whole shutdown happens outside the callback.
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
            break;
        case TGroupAction::None:
            break;
        }
    }
    return platform::DDE_FACK;
}

void TMainForm::ShowLinkDownBox(const TNorvanePort& port)
{
    platform::MessageBox("ERRORE: la porta seriale COM" + std::to_string(port.PortNumber()) +
                             " del misuratore fiscale non \xE8 in funzione.\n\n"
                             "I comandi ricevuti non sono stati accettati: l'applicazione\n"
                             "pu\xF2 inviarli di nuovo quando la porta sar\xE0 disponibile\n"
                             "(se non torna da s\xE9, al riavvio del programma).",
                         platform::ApplicationTitle(), platform::MsgIcon::Error,
                         platform::MsgButtons::Ok);
}

void TMainForm::ShowNoPrinterPortError()
{
    platform::MessageBox("ERRORE: non \xE8 ancora stata dichiarato a quale\n"
                         "porta seriale \xE8 collegato il misuratore fiscale\n"
                         "da utilizzare come stampante.",
                         platform::ApplicationTitle(), platform::MsgIcon::Error,
                         platform::MsgButtons::Ok);
}
