#pragma once

#include <string>
#include <vector>

class QWidget;

namespace platform {

// An open or save dialog, set up field by field and then shown with
// Execute. Title and filter are Windows-1252 texts; paths are host paths.
// Back ends: the Qt dialog; scripted, when FILEDIALOG_ANSWERS or
// FILEDIALOG_LOG is set (answers taken in order from FILEDIALOG_ANSWERS,
// separated by ":", an empty answer or a used-up list cancelling; every
// request appended to the file FILEDIALOG_LOG as one JSON line; never
// blocking); without a display and without a script every dialog is
// cancelled.
struct TFileDialog
{
    enum class TKind
    {
        Open,
        Save
    };

    explicit TFileDialog(TKind kind) : Kind(kind) {}

    TKind Kind;
    std::string Title;
    // Pairs of description and pattern, all separated by "|":
    // «Tutti (*.*)|*.*|Bitmaps (*.bmp)|*.bmp».
    std::string Filter;
    // The pair shown first, counted from 1.
    int FilterIndex = 1;
    // Added to a typed name that has no extension («pgm» or «*.pgm»).
    std::string DefaultExt;
    std::string InitialDir;
    // The name the dialog starts with; after a successful Execute, the
    // chosen file's path.
    std::string FileName;
    // Save: ask before an existing file is replaced.
    bool OverwritePrompt = false;
    // The read-only check box is not offered.
    bool HideReadOnly = false;
    // Open: only an existing file (in an existing folder) can be chosen.
    bool FileMustExist = false;
    bool PathMustExist = false;

    // Shows the dialog; false when it was cancelled (FileName unchanged).
    bool Execute(QWidget* parent = nullptr);
};

// The filter's pairs as Qt writes its name filters, «Bitmaps (*.bmp)»,
// in their order. A pair whose description already ends with its
// patterns in brackets keeps the description as it is.
std::vector<std::string> FileDialogNameFilters(const std::string& filter);

} // namespace platform
