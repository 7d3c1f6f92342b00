#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

// What the scripted back ends of the dialogs share, for tests and unattended
// runs: one variable of the environment lists the answers in order, another
// names a log that collects every dialog as one JSON line. Several processes
// may share one log file.
namespace platform {

// The answers of one list variable, taken one per dialog. Setting a different
// list starts again from its first answer.
class TScriptedAnswers
{
  public:
    TScriptedAnswers(const char* variable, char separator);

    // The next answer of the list; none once the list is used up or while
    // the variable is unset or empty.
    std::optional<std::string> Next();

  private:
    const char* const Variable;
    const char Separator;
    std::mutex Mutex;
    // The list last seen and how many of its answers are used.
    std::string List;
    std::size_t Used = 0;
};

// Appends a UTF-8 text as a JSON string. Backspace and form feed are written
// as \b and \f when shortEscapes is set, else as \u escapes like the other
// control bytes.
void AppendJsonString(std::string& out, const std::string& utf8, bool shortEscapes);

// Appends one line to the log at path; a failure is told on stderr under the
// name of the log variable.
void AppendToScriptLog(const char* variable, const char* path, const std::string& line);

} // namespace platform
