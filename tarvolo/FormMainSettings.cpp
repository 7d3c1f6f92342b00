// The settings page, the port lamps, the paper-end warning and the buttons
// at the bottom of the main window.
#include "tarvolo/FormMain.h"

#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

#include <QLabel>
#include <QLineEdit>

void TMainForm::SetComLed(int port, bool on)
{
    if (port < 1 || port > 4 || !LedImages[port - 1])
        return;
    const std::unique_ptr<QPixmap>& picture = on ? LedGreenBitmap : LedRedBitmap;
    if (picture)
        LedImages[port - 1]->setPixmap(*picture);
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

void TMainForm::ShowRestartWarning()
{
    platform::MessageBox("ATTENZIONE: PARAMETRI MODIFICATI\n\n"
                         "La nuova configurazione diverr\xE0 attiva\n"
                         "dal prossimo avvio della applicazione.",
                         platform::ApplicationTitle(), platform::MsgIcon::Warning);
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

void TMainForm::SerialComboChanged(QObject* /*Sender*/) {}

void TMainForm::EcrModelComboBoxChange(QObject* /*Sender*/) {}

void TMainForm::PaperEndCheckBoxClick(QObject* /*Sender*/) {}

void TMainForm::FullSizeDescrCheckBoxClick(QObject* /*Sender*/) {}

void TMainForm::ServerPosCheckBoxClick(QObject* /*Sender*/) {}

void TMainForm::Com1CheckBoxClick(QObject* /*Sender*/) {}

void TMainForm::Com2CheckBoxClick(QObject* /*Sender*/) {}

void TMainForm::Com3CheckBoxClick(QObject* /*Sender*/) {}

void TMainForm::Com4CheckBoxClick(QObject* /*Sender*/) {}

void TMainForm::FileVenCheckBoxClick(QObject* /*Sender*/) {}

void TMainForm::BufferVenCheckBoxClick(QObject* /*Sender*/) {}

void TMainForm::ReloadPluButtonClick(QObject* /*Sender*/) {}

void TMainForm::HelpButtonClick(QObject* /*Sender*/) {}

void TMainForm::LogoOrvelDblClick(QObject* /*Sender*/) {}

void TMainForm::PostPaperEnd() {}

void TMainForm::ShowPaperEndWarning() {}
