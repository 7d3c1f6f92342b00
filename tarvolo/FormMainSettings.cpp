// The settings page, the port lamps, the paper-end warning and the buttons
// at the bottom of the main window.
#include "tarvolo/FormMain.h"

#include "platform/loop/Window.h"
#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "platform/ui/Application.h"
#include "platform/ui/HelpViewer.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TrayIcon.h"
#include "tarvolo/FormWaitReloadPlu.h"
#include "tarvolo/PosServerLink.h"
#include "tarvolo/ProgramState.h"
#include "tarvolo/SettingsDefaults.h"
#include "tarvolo/TarvoloBitmaps.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <utility>

namespace {

const char* const kReloadInfoText = "Durante la fase di caricamento dell'archivio\n"
                                    "non sar\xE0 possibile vendere utilizzando\n"
                                    "i misuratori fiscali collegati.";

const char* const kPaperEndText = "Attenzione: sul misuratore fiscale\n"
                                  "\xE8 finita la carta.\n\n"
                                  "Cambiare il rotolo esaurito,\n"
                                  "lo scontrino in corso continuer\xE0\n"
                                  "automaticamente.\n\n"
                                  "Dopo aver cambiato la carta\n"
                                  "premere (con il mouse) il tasto OK\n"
                                  "per chiudere questo messaggio.";

const char* const kServerPosOfferText =
    "Desideri attivare automaticamente i seguenti parametri ?\n"
    " - Registra le vendite su file ABILITATO\n"
    " - Bufferizza prima di registrare DISABILIATO\n"
    " - Porte seriali ABILITATA LA PORTA SERIALE DELLA STAMPANTE FISCALE";

const char* const kPortValues[] = {"COM1", "COM2", "COM3", "COM4"};

// The model of each row of the model combo, and the order in which a choice
// writes the six model values (KR315DC has no row, so it is always cleared).
const char* const kModelOfRow[] = {"KR740_I_II", "TAMBERLY", "QUORRALITE", "TAMBERLYEJ", "VELUNA"};
const char* const kModelWriteOrder[] = {"KR740_I_II", "VELUNA",     "KR315DC",
                                        "QUORRALITE", "TAMBERLYEJ", "TAMBERLY"};

// Runs its action when it goes out of scope, also when an error leaves.
template <typename Action> class TOnScopeExit
{
  public:
    explicit TOnScopeExit(Action action) : Action_(std::move(action)) {}
    ~TOnScopeExit() { Action_(); }
    TOnScopeExit(const TOnScopeExit&) = delete;
    TOnScopeExit& operator=(const TOnScopeExit&) = delete;

  private:
    Action Action_;
};

int CheckedValue(const QCheckBox* box)
{
    return box->isChecked() ? 1 : 0;
}

} // namespace

// Lamps.

void TMainForm::SetComLed(int port, bool on)
{
    if (port < 1 || port > 4 || !LedImages[port - 1])
        return;
    const std::unique_ptr<QPixmap>& picture = on ? LedGreenBitmap : LedRedBitmap;
    if (picture)
        LedImages[port - 1]->setPixmap(*picture);
}

// Paper end. A port thread only posts the message, so it never waits for the
// user; the box opens when the main window handles it.

void TMainForm::PostPaperEnd()
{
    // One box at a time: while it is open, and while a message for it is
    // still on its way, further signals add nothing.
    if (PaperEndBoxShowing || PaperEndPosted)
        return;
    if (platform::PostMessage(PaperEndWindow, WM_PAPEREND, 0, 0))
        PaperEndPosted = true;
}

void TMainForm::Dispatch(platform::TMessage& message)
{
    if (message.Msg == WM_PAPEREND) {
        ShowPaperEndWarning();
        return;
    }
    message.Result =
        platform::DefWindowProc(PaperEndWindow, message.Msg, message.WParam, message.LParam);
}

void TMainForm::ShowPaperEndWarning()
{
    PaperEndPosted = false;
    // A message that was already queued when the box opened: the box on
    // screen tells the same.
    if (PaperEndBoxShowing)
        return;
    PaperEndBoxShowing = true;
    TOnScopeExit closed([this] { PaperEndBoxShowing = false; });
    // Kept above every other window, so the cashier sees it at once.
    platform::MessageBox(kPaperEndText, platform::ApplicationTitle(), platform::MsgIcon::Error,
                         platform::MsgButtons::Ok, 0, true);
}

// Buttons at the bottom of the window.

void TMainForm::HelpButtonClick(QObject* /*Sender*/)
{
    const std::string path = ProgramState.ProgramDirectory + "/Tarvolo.hlp";
    if (!platform::OpenHelpFile(path))
        platform::MessageBox("Impossibile aprire la guida:\n" + path, platform::ApplicationTitle(),
                             platform::MsgIcon::Error);
}

void TMainForm::HideButtonClick(QObject* /*Sender*/)
{
    // The minimise event then hides the window.
    showMinimized();
}

void TMainForm::CloseButtonClick(QObject* /*Sender*/)
{
    if (platform::MessageBox("Chiudendo l'applicazione non sar\xE0 pi\xF9\n"
                             "possibile inviare messaggi dal computer\n"
                             "al registratore di cassa.\n\nConfermi la chiusura ?",
                             platform::ApplicationTitle(), platform::MsgIcon::Question,
                             platform::MsgButtons::YesNo) == platform::MsgResult::Yes)
        close();
}

void TMainForm::LogoOrvelDblClick(QObject* /*Sender*/)
{
    // A hidden switch: only with Shift held down.
    if (!logoClickWithShift_)
        return;
    if (LogoToggle == 1) {
        ImageOrvel->setPixmap(TarvoloBitmap("LOGOORVELBRANA"));
        LogoToggle = 0;
    } else {
        ImageOrvel->setPixmap(TarvoloBitmap("LOGOORVEL"));
        LogoToggle = 1;
    }
}

// Settings. Each handler writes the registry only: the program keeps the
// values it read at start, so every change waits for the next start, which
// the warning says. A failed write throws and skips the rest of the handler.

void TMainForm::ShowRestartWarning()
{
    platform::MessageBox("ATTENZIONE: PARAMETRI MODIFICATI\n\n"
                         "La nuova configurazione diverr\xE0 attiva\n"
                         "dal prossimo avvio della applicazione.",
                         platform::ApplicationTitle(), platform::MsgIcon::Warning);
}

void TMainForm::SerialComboChanged(QObject* /*Sender*/)
{
    // Runs on the user's choice only, so it needs no Initialising test.
    const int row = SerialPortComboBox->currentIndex();
    if (row < 0 || !Registry)
        return;
    ShowRestartWarning();
    Registry->WriteInteger("FiscalPrinterCom", row);
}

void TMainForm::EditDDEServiceNameFocusLost(QObject* /*Sender*/)
{
    if (!EditDDEServiceName->isModified() || !Registry)
        return;
    ShowRestartWarning();
    Registry->WriteString("DDEServiceName", platform::QStringToAnsi(EditDDEServiceName->text()));
    EditDDEServiceName->setModified(false);
}

void TMainForm::MaxPluEditLostFocus(QObject* /*Sender*/)
{
    if (!MaxPluEdit->isModified() || !Registry)
        return;
    ShowRestartWarning();
    // The masked text, blanks included.
    Registry->WriteString("MaxPlu", platform::QStringToAnsi(MaxPluEdit->displayText()));
    MaxPluEdit->setModified(false);
}

void TMainForm::EcrModelComboBoxChange(QObject* /*Sender*/)
{
    if (Initialising || !Registry)
        return;
    const int row = EcrModelComboBox->currentIndex();
    if (row < 0 || row >= static_cast<int>(std::size(kModelOfRow)))
        return;
    const std::string chosen = kModelOfRow[row];
    for (const char* model : kModelWriteOrder)
        Registry->WriteInteger(model, chosen == model ? 1 : 0);
    ShowRestartWarning();
}

void TMainForm::WriteCheckBoxSetting(const QCheckBox* box, const char* value, bool warningFirst)
{
    if (Initialising || !Registry)
        return;
    if (warningFirst) {
        ShowRestartWarning();
        Registry->WriteInteger(value, CheckedValue(box));
    } else {
        Registry->WriteInteger(value, CheckedValue(box));
        ShowRestartWarning();
    }
}

void TMainForm::PaperEndCheckBoxClick(QObject* /*Sender*/)
{
    WriteCheckBoxSetting(PaperEndCheckBox, "PaperEndWarning", false);
}

void TMainForm::FullSizeDescrCheckBoxClick(QObject* /*Sender*/)
{
    WriteCheckBoxSetting(FullSizeDescrCheckBox, "FullSizeDescr", false);
}

void TMainForm::Com1CheckBoxClick(QObject* /*Sender*/)
{
    WriteCheckBoxSetting(Com1CheckBox, kPortValues[0], true);
}

void TMainForm::Com2CheckBoxClick(QObject* /*Sender*/)
{
    WriteCheckBoxSetting(Com2CheckBox, kPortValues[1], true);
}

void TMainForm::Com3CheckBoxClick(QObject* /*Sender*/)
{
    WriteCheckBoxSetting(Com3CheckBox, kPortValues[2], true);
}

void TMainForm::Com4CheckBoxClick(QObject* /*Sender*/)
{
    WriteCheckBoxSetting(Com4CheckBox, kPortValues[3], true);
}

void TMainForm::FileVenCheckBoxClick(QObject* /*Sender*/)
{
    WriteCheckBoxSetting(FileVenCheckBox, "FileVEN", true);
}

void TMainForm::BufferVenCheckBoxClick(QObject* /*Sender*/)
{
    WriteCheckBoxSetting(BufferVenCheckBox, "BufferFileVEN", true);
}

void TMainForm::ServerPosCheckBoxClick(QObject* /*Sender*/)
{
    if (Initialising || !Registry)
        return;
    const bool checked = ServerPosCheckBox->isChecked();
    Registry->WriteInteger("ServerPos", checked ? 1 : 0);
    if (checked && platform::MessageBox(kServerPosOfferText, platform::ApplicationTitle(),
                                        platform::MsgIcon::Question,
                                        platform::MsgButtons::YesNo) == platform::MsgResult::Yes) {
        Registry->WriteInteger("FileVEN", 1);
        Registry->WriteInteger("BufferFileVEN", 0);
        // The stored port, which may differ from the one in force.
        TMistypedSettings mistyped;
        const int fiscalPrinterCom = ReadIntegerSetting(*Registry, "FiscalPrinterCom", 0, mistyped);
        ShowMistypedSettings(mistyped, platform::ApplicationTitle());
        if (fiscalPrinterCom >= 1 && fiscalPrinterCom <= 4)
            Registry->WriteInteger(kPortValues[fiscalPrinterCom - 1], 1);
    }
    // The boxes on the page keep showing the values in force.
    ShowRestartWarning();
}

// The article reload: from the button, from the start-up (Initialising, no
// box and no loading window) and from DDE (ShowReloadInfo cleared).

void TMainForm::ReloadPluButtonClick(QObject* /*Sender*/)
{
    // Before the load, so the article table is not locked while it is open.
    if (ShowReloadInfo && !Initialising)
        platform::MessageBox(kReloadInfoText, platform::ApplicationTitle(),
                             platform::MsgIcon::Information);
    TWaitReloadPluForm* const loading = Initialising ? nullptr : WaitReloadPluForm;
    if (loading) {
        loading->show();
        loading->repaint();
    }
    const bool wasVisible = isVisible();
    hide();
    if (RxTrayIcon1)
        RxTrayIcon1->SetAnimated(true);
    // A load that fails still gives the windows and the tray back.
    TOnScopeExit restore([this, loading, wasVisible] {
        if (RxTrayIcon1)
            RxTrayIcon1->SetAnimated(false);
        if (loading)
            loading->hide();
        setVisible(wasVisible);
    });
    if (TPosServerLink* server = ProgramState.ThreadServerPos) {
        server->LoadPluFile();
        PluInMemoryStaticText->setText(QString::number(server->GetPluCount()));
    }
}
