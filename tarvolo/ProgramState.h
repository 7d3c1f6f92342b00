#pragma once

#include <string>

class TMainWindowLink;
class TPosServerLink;

// The register model in force; each model differs in description lengths,
// key letters, logo width and which commands exist.
enum class TEcrModel
{
    KR740_I_II,
    TAMBERLY,
    QUORRALITE,
    TAMBERLYEJ,
    VELUNA,
    KR315DC
};

// Tarvolo's start-time state: fixed on the main thread before any worker
// thread exists and only read afterwards, so it needs no lock. Until the
// start-up fills it, it holds these defaults.
struct TProgramState
{
    std::string ProgramDirectory;
    std::string InstanceSuffix;
    std::string AppName;
    std::string SettingsKey;
    TEcrModel EcrModel = TEcrModel::KR740_I_II;
    bool PaperEndWarning = false;
    bool FullSizeDescr = false;
    bool BufferFileVEN = false;
    // The POS server; null while it is off. Cleared at shutdown only after
    // the last port thread is gone.
    TPosServerLink* ThreadServerPos = nullptr;
    // The main window; null while there is none (the lamp and paper-end calls
    // then do nothing).
    TMainWindowLink* MainWindow = nullptr;
    // The switch "/DDEDEBUG" was given: the DDE trace is written.
    bool DdeTraceOn = false;
};

extern TProgramState ProgramState;
