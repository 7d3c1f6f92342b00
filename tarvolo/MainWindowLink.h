#pragma once

// What the port threads ask of the main window. The calls run on the main
// thread (the port thread reaches them through the synchronised call).
class TMainWindowLink
{
  public:
    virtual ~TMainWindowLink() = default;
    virtual void SetComLed(int port, bool on) = 0;
    virtual void PostPaperEnd() = 0;
};

// The main window of ProgramState, if there is one; without a main window
// these do nothing.
void MainWindowSetComLed(int port, bool on);
void MainWindowPostPaperEnd();
