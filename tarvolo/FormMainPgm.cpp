// The configuration editor page and the configuration sender's buttons.
#include "tarvolo/FormMain.h"

void TMainForm::PgmFileOpenButtonClick(QObject* /*Sender*/) {}

void TMainForm::PgmFileSaveAsButtonClick(QObject* /*Sender*/) {}

void TMainForm::PgmFindTextButtonClick(QObject* /*Sender*/) {}

void TMainForm::PgmSearchForText(QObject* /*Sender*/) {}

void TMainForm::SendPgm1ButtonClick(QObject* /*Sender*/) {}

void TMainForm::SendPgm2ButtonClick(QObject* /*Sender*/) {}

void TMainForm::SendPgm3ButtonClick(QObject* /*Sender*/) {}

void TMainForm::SendPgm4ButtonClick(QObject* /*Sender*/) {}
