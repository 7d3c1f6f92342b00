// Pontex: collects the bracketed commands of its DDE clients and uploads
// them to the relay server by FTP at every disconnect. It lives in the tray;
// one instance runs at a time.
//
// "pontex --set-ftp-password" reads the FTP password from the first line of
// standard input and stores it in the settings, so that it never appears on
// a command line.
#include "platform/loop/Termination.h"
#include "platform/registry/Registry.h"
#include "platform/sync/NamedMutex.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/ExceptionBox.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/QtTranslation.h"
#include "platform/ui/TrayIcon.h"
#include "pontex/MainUnit.h"
#include "pontex/PontexSettings.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

using pontex::kPontexTitle;
using pontex::TMainForm;

namespace {

int SetFtpPasswordFromInput()
{
    std::string password;
    if (!std::getline(std::cin, password)) {
        std::cerr << "pontex: no password on standard input\n";
        return 1;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    try {
        platform::TRegistry registry;
        OpenPontexSettings(registry);
        if (!WriteFtpPassword(registry, password)) {
            std::cerr << "pontex: a password cannot hold a CR, LF or NUL\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "pontex: " << error.what() << "\n";
        return 1;
    }
    std::cout << "FTPPassword saved\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--set-ftp-password") == 0)
        return SetFtpPasswordFromInput();

    platform::TAppShell shell(argc, argv);
    // The standard dialogs speak the language of the rest of the program.
    platform::InstallQtTranslation("it");

    // One instance: two would share the working file and the kept lines.
    platform::TNamedMutex instanceLock("Pontex");
    if (!instanceLock.Owned()) {
        platform::MessageBox("\xC8 gi\xE0 attiva un'altra istanza del programma", kPontexTitle,
                             platform::MsgIcon::Error, platform::MsgButtons::Ok);
        return 0;
    }

    shell.SetTitle(kPontexTitle);
    try {
        TMainForm mainForm;
        mainForm.FormCreate(&mainForm);
        // The end: a blocking FTP call that waits gives up at once, and the
        // loop ends once every handler on the way has returned.
        QObject::connect(&mainForm, &TMainForm::Closed, &shell.Application(), [&shell] {
            platform::SetApplicationTerminated(true);
            QMetaObject::invokeMethod(&shell.Application(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        });
        // A termination signal closes the window the normal way.
        shell.SetTerminateHandler([&mainForm] { mainForm.close(); });
        platform::ShowMainWindowAtStart(mainForm);
        shell.Run();
    } catch (...) {
        platform::ShowCurrentException();
    }

    instanceLock.Release();
    return 0;
}
