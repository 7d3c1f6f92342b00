#pragma once

#include <string>
#include <vector>

// The lines acknowledged to DDE clients and not uploaded yet, kept in a file
// beside the settings (mode 0600) in the upload file's form, so that neither
// a restart nor a crash drops a receipt that a client was told is taken.
// Every function throws platform::EFileError when the file cannot be read or
// written.
class TKeptLines
{
  public:
    explicit TKeptLines(std::string path) : path_(std::move(path)) {}

    // "Pontex.lines" in the settings folder.
    static std::string DefaultPath();
    const std::string& Path() const { return path_; }

    // The kept lines, none when there is no file. The file is written back
    // in sound form, so that an append cut short by a crash cannot glue its
    // bytes to the next line.
    std::vector<std::string> Load();
    // Adds lines after those kept; they are on the disk when it returns.
    void Append(const std::vector<std::string>& lines);
    // The kept lines are these from now on.
    void Replace(const std::vector<std::string>& lines);

  private:
    std::string path_;
};
