// How the main window starts and ends the POS server: the start-up creates the
// sales-file writer and the POS server, which takes the writer over; the
// shutdown deletes the server once no port thread can reach it, and the
// server's destructor writes out every sale still on its way.
#include "tarvolo/FormMain.h"

#include "tarvolo/FileVen.h"
#include "tarvolo/ProgramState.h"
#include "tarvolo/ServerPos.h"

#include <thread>

namespace {

// Every worker sets its status as its first step, before it can call into
// the main thread, so this wait needs no serving of messages.
template <typename Thread> void WaitUntilRunning(const Thread& thread)
{
    while (thread.ThreadStatus() == 0)
        std::this_thread::yield();
}

} // namespace

void TMainForm::TPosServerDeleter::operator()(TThreadServerPos* server) const
{
    delete server;
}

void TMainForm::TPosServerDeleter::operator()(TThreadFileVen* writer) const
{
    delete writer;
}

void TMainForm::StartSalesFileWriter()
{
    SalesFileWriter.reset(new TThreadFileVen(true));
    WaitUntilRunning(*SalesFileWriter);
}

void TMainForm::StartPosServer(int maxPlu)
{
    std::unique_ptr<TThreadFileVen> writer(SalesFileWriter.release());
    PosServer.reset(new TThreadServerPos(true, std::move(writer), maxPlu));
    WaitUntilRunning(*PosServer);
    ProgramState.ThreadServerPos = PosServer.get();
}

void TMainForm::DeletePosServer()
{
    if (ProgramState.ThreadServerPos == PosServer.get())
        ProgramState.ThreadServerPos = nullptr;
    PosServer.reset();
    SalesFileWriter.reset();
}
