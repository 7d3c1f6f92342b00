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
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    if (text.size() > kShownCommandLength)
        shown += "...";
    return shown;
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
    // The callback reads no more than the first bytes of an execute, so one
    // longer than the transport holds is still taken and acknowledged.
    if (!platform::DdeStartService(&DdeInstance, &TMainForm::DdeCallBack,
                                   kDdeFilter | platform::APPCMD_CUTLONGEXECUTES,
                                   platform::QStringToAnsi(EditDDEServiceName->text())))
        ShowDdeRegistrationError();
}

void TMainForm::UnregisterDdeService()
{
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
        // One byte more than is read, so the text always ends in a NUL.
        char text[kMaxExecuteBytes + 1] = {};
        platform::DdeGetData(data, text, kMaxExecuteBytes, 0);
        if (MainForm) {
            MainForm->DdeTrace.WriteExecute(text);
            // The scan belongs to this execute alone: a box of one of its
            // groups runs a nested loop in which another execute may arrive
            // and run its own scan.
            std::vector<std::string> refused;
            for (std::string_view group : SplitGroups(text)) {
                TMainForm* form = MainForm;
                if (!form)
                    break;
                form->ExecuteCommand(std::string(group).c_str(), refused);
            }
            if (MainForm)
                MainForm->ShowRefusedCommands(refused);
        }
        return platform::DDE_FACK;
    }
    default:
        return 0;
    }
}

void TMainForm::ExecuteCommand(const char* group)
{
    std::vector<std::string> refused;
    ExecuteCommand(group, refused);
    ShowRefusedCommands(refused);
}

void TMainForm::ExecuteCommand(const char* group, std::vector<std::string>& refused)
{
    if (!FiscalPrinterPort) {
        ShowNoPrinterPortError();
        return;
    }
    const std::string_view text(group ? group : "");
    const TGroupOutcome outcome =
        InterpretGroup(text, {ProgramState.EcrModel, ProgramState.FullSizeDescr}, SubtotalPressed);
    if (outcome.TooLong) {
        refused.push_back("[" + std::string(text) + "]");
        return;
    }
    // A group goes whole or not at all: a quantity prefix without its line
    // would be taken by the register for the next line.
    if (!outcome.Commands.empty() && !FiscalPrinterPort->QueueCommands(outcome.Commands))
        refused.insert(refused.end(), outcome.Commands.begin(), outcome.Commands.end());
    switch (outcome.Action) {
    case TGroupAction::ReloadPlu: {
        TReloadInfoOff quiet(ShowReloadInfo);
        ReloadPluButtonClick(this);
        break;
    }
    case TGroupAction::Quit:
        // The close runs from the loop once the execute has been answered,
        // so the whole shutdown happens outside the callback.
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
        break;
    case TGroupAction::None:
        break;
    }
}

void TMainForm::ShowRefusedCommands(const std::vector<std::string>& refused)
{
    if (refused.empty())
        return;
    const bool several = refused.size() > 1;
    std::string text = several ? "ERRORE: non \xE8 stato possibile inviare al misuratore fiscale\n"
                                 "i seguenti comandi:\n"
                               : "ERRORE: non \xE8 stato possibile inviare al misuratore fiscale\n"
                                 "il seguente comando:\n";
    for (std::size_t i = 0; i < refused.size() && i < kShownCommands; ++i)
        text += "\n" + ShownCommand(refused[i]);
    if (refused.size() > kShownCommands)
        text += "\n... (altri " + std::to_string(refused.size() - kShownCommands) + ")";
    text += several ? "\n\n(comandi troppo lunghi oppure coda dei comandi piena)."
                    : "\n\n(comando troppo lungo oppure coda dei comandi piena).";
    platform::MessageBox(text, platform::ApplicationTitle(), platform::MsgIcon::Error,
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
