// The main window's DDE service: registered last at creation, taken down
// first at shutdown.
#include "tarvolo/FormMain.h"

#include "platform/text/Ansi.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

#include <QLineEdit>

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

} // namespace

void TMainForm::RegisterDdeService()
{
    DdeInstance = 0;
    if (platform::DdeInitialize(&DdeInstance, &TMainForm::DdeCallBack, kDdeFilter, 0) !=
        platform::DMLERR_NO_ERROR) {
        DdeInstance = 0;
        ShowDdeRegistrationError();
        return;
    }
    std::string name = platform::QStringToAnsi(EditDDEServiceName->text());
    platform::HSZ service =
        platform::DdeCreateStringHandle(DdeInstance, name, platform::CP_WINANSI);
    if (!service ||
        !platform::DdeNameService(DdeInstance, service, nullptr, platform::DNS_REGISTER))
        ShowDdeRegistrationError();
    if (service)
        platform::DdeFreeStringHandle(DdeInstance, service);
}

void TMainForm::UnregisterDdeService()
{
    if (DdeInstance == 0)
        return;
    platform::DdeNameService(DdeInstance, nullptr, nullptr, platform::DNS_UNREGISTER);
    platform::DdeUninitialize(DdeInstance);
    DdeInstance = 0;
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
            MainForm->DdeTrace.WriteLine(std::string("->") + text);
            // The command interpreter plugs in here: the text is split into
            // its bracketed groups, each handed to ExecuteCommand.
        }
        return platform::DDE_FACK;
    }
    default:
        return 0;
    }
}

// The command interpreter: one group of an execute.
void TMainForm::ExecuteCommand(const char* /*group*/) {}

void TMainForm::ShowNoPrinterPortError()
{
    platform::MessageBox("ERRORE: non \xE8 ancora stata dichiarato a quale\n"
                         "porta seriale \xE8 collegato il misuratore fiscale\n"
                         "da utilizzare come stampante.",
                         platform::ApplicationTitle(), platform::MsgIcon::Error,
                         platform::MsgButtons::Ok);
}
