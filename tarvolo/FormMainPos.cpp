// The main window's call points of the POS server and the sales-file
// writer. Until they are built the POS server stays off: no writer,
// ThreadServerPos none, and the port threads answer article requests and
// sale reports with the empty reply.
#include "tarvolo/FormMain.h"

#include "tarvolo/ProgramState.h"

void TMainForm::StartSalesFileWriter() {}

void TMainForm::StartPosServer(int /*maxPlu*/)
{
    ProgramState.ThreadServerPos = nullptr;
}

void TMainForm::DeletePosServer() {}
