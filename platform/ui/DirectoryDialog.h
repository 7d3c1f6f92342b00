#pragma once

#include <string>

class QWidget;

namespace platform {

// A dialog that chooses a directory. The title is a Windows-1252 text; the
// directory is a host path, the start on entry and the choice after a
// successful Execute. Back ends as for TFileDialog: scripted when
// FILEDIALOG_ANSWERS or FILEDIALOG_LOG is set (answers in order from that
// list, counted apart from the file dialogs' own,
// the request logged as one JSON line of kind "directory"), the Qt dialog
// with a display, and without either every dialog is cancelled.
struct TDirectoryDialog
{
    std::string Title;
    std::string Directory;
    // The dialog offers to make a new directory.
    bool CanCreate = false;

    // Shows the dialog; false when it was cancelled (Directory unchanged).
    bool Execute(QWidget* parent = nullptr);
};

} // namespace platform
