// The fiscal printer's test receipt, logo upload and direct command.
#include "tarvolo/FormMain.h"

#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"

#include <QLineEdit>

void TMainForm::LogoFilenameEditLostFocus(QObject* /*Sender*/)
{
    if (!LogoFilenameEdit->isModified() || !Registry)
        return;
    Registry->WriteString("LogoFileName", platform::QStringToAnsi(LogoFilenameEdit->text()));
    LogoFilenameEdit->setModified(false);
}

void TMainForm::ButtonScontrinoEuroClick(QObject* /*Sender*/) {}

void TMainForm::SendLogoButtonClick(QObject* /*Sender*/) {}

void TMainForm::BrowseForLogoBitBtnClick(QObject* /*Sender*/) {}

void TMainForm::LogoFilenameEditModified(QObject* /*Sender*/) {}

void TMainForm::DirectCommandButtonClick(QObject* /*Sender*/) {}

void TMainForm::WireProgrammingHandlers() {}
