// Portavo: the FTP server that takes the receipt files of the relay clients
// and replays each line to Tarvolo over DDE. It lives in the tray.
//
//   portavo                      runs the relay
//   portavo --set-password       stores the password of FTPPassword, read
//                                from the first line of standard input
//   portavo --set-user NAME      stores FTPUserName (both may be given)
#include "platform/fs/ProgramFile.h"
#include "platform/sync/NamedMutex.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/ExceptionBox.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/QtTranslation.h"
#include "platform/ui/TrayIcon.h"
#include "portavo/LoginSetup.h"
#include "portavo/MainUnit.h"

#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (LoginSetup::Requested(arguments))
        return LoginSetup::Run(arguments, std::cin, std::cerr);

    platform::TAppShell shell(argc, argv);
    // The standard dialogs speak the language of the rest of the program.
    platform::InstallQtTranslation("it");

    // One instance: a second one could not listen on the port anyway.
    platform::TNamedMutex instanceLock("Portavo");
    if (!instanceLock.Owned()) {
        platform::MessageBox("\xC8 gi\xE0 attiva un'altra istanza del programma",
                             Portavo::TMainForm::kCaption, platform::MsgIcon::Error,
                             platform::MsgButtons::Ok);
        return 0;
    }

    shell.SetTitle(Portavo::TMainForm::kCaption);
    try {
        Portavo::TMainForm mainForm(platform::ProgramFileFolder());
        mainForm.RunFormCreate();
        QObject::connect(&mainForm, &Portavo::TMainForm::Closed, &shell.Application(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
        // A termination signal closes the window the normal way, so the
        // whole shutdown runs.
        shell.SetTerminateHandler([&mainForm] { mainForm.close(); });
        platform::ShowMainWindowAtStart(mainForm);
        shell.Run();
        // Leaving the block runs the shutdown.
    } catch (...) {
        platform::ShowCurrentException();
    }
    instanceLock.Release();
    return 0;
}
