// Tarvolo: the fiscal-printer service and POS server for the registers on
// COM1 to COM4. It lives in the tray; one instance runs per suffix.
#include "platform/sync/NamedMutex.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/ExceptionBox.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/QtTranslation.h"
#include "platform/ui/TrayIcon.h"
#include "tarvolo/CommandLine.h"
#include "tarvolo/FileVen.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/FormWaitReloadPlu.h"
#include "tarvolo/ProgramState.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char** argv)
{
    // 1. The current directory, not the program file's: it holds the
    // article file, the sales and lock files, the help and the trace.
    std::error_code error;
    ProgramState.ProgramDirectory = std::filesystem::current_path(error).string();

    // 2, 3. Read before the application object takes its own arguments out.
    TCommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    ProgramState.AppName = line.AppName;
    ProgramState.SettingsKey = line.SettingsKey;
    ProgramState.InstanceSuffix = line.InstanceSuffix;
    ProgramState.DdeTraceOn = line.DdeTraceOn;

    platform::TAppShell shell(argc, argv);
    // The standard dialogs speak the language of the rest of the program.
    platform::InstallQtTranslation("it");

    // 4. One instance per name. The lock is held until the shutdown has
    // finished, so a second instance cannot start while the first still
    // holds the ports or writes sales.
    platform::TNamedMutex instanceLock(ProgramState.AppName);
    if (!instanceLock.Owned()) {
        platform::MessageBox("\xC8 gi\xE0 attiva un'altra istanza del programma", "Tarvolo",
                             platform::MsgIcon::Error, platform::MsgButtons::Ok);
        return 0;
    }

    // 5. FormCreated sets the title.
    shell.SetTitle("");
    try {
        TMainForm mainForm;
        mainForm.RunFormCreated();
        TWaitReloadPluForm waitReloadPluForm;
        WaitReloadPluForm = &waitReloadPluForm;
        QObject::connect(&mainForm, &TMainForm::Closed, &shell.Application(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
        // A termination signal closes the window the normal way, so the
        // whole shutdown runs.
        shell.SetTerminateHandler([&mainForm] { mainForm.close(); });
        platform::ShowMainWindowAtStart(mainForm);
        shell.Run();
        WaitReloadPluForm = nullptr;
        // Leaving the block runs the shutdown.
    } catch (...) {
        WaitReloadPluForm = nullptr;
        // 6. An error of the construction: its box, then the end.
        platform::ShowCurrentException();
    }

    // 7.
    instanceLock.Release();
    // Sales that a termination signal kept out of the sales file were
    // written to standard error; the exit code says so too.
    return TThreadFileVen::LinesGivenUp() > 0 ? 1 : 0;
}
