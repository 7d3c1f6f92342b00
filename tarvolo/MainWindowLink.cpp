/*
 * Forwards the port threads' requests to ProgramState's main window, and does nothing while there
 * is none.
 */
#include "tarvolo/MainWindowLink.h"

#include "tarvolo/ProgramState.h"

void MainWindowSetComLed(int port, bool on)
{
    if (ProgramState.MainWindow)
        ProgramState.MainWindow->SetComLed(port, on);
}

void MainWindowPostPaperEnd()
{
    if (ProgramState.MainWindow)
        ProgramState.MainWindow->PostPaperEnd();
}
