#include "tarvolo/DdeTrace.h"

#include "platform/fs/FileError.h"
#include "platform/fs/FileWrite.h"
#include "tarvolo/CommandLine.h"

namespace {

constexpr mode_t kOwnerOnly = 0600;

} // namespace

bool TDdeTrace::Open(const std::string& path, const std::string& instanceSuffix)
{
    Close();
    try {
        // Creates the file when missing; one that an earlier version left
        // readable by others is narrowed to its owner. A file that cannot be
        // narrowed takes no trace.
        platform::OpenPrivately(path, kOwnerOnly);
    } catch (const platform::EFileError&) {
        return false;
    }
    path_ = path;
    prefix_ = instanceSuffix.empty() ? std::string() : EscapeInstanceText(instanceSuffix) + " ";
    return true;
}

bool TDdeTrace::WriteLine(const std::string& text)
{
    if (path_.empty())
        return false;
    std::string line = TimeStamp(std::time(nullptr));
    line += prefix_;
    line += text;
    line += "\r\n";
    // One append of the whole line, so lines of instances that share the
    // file never interleave, and a failed one leaves no part behind.
    try {
        platform::AppendWhole(path_, line, kOwnerOnly);
    } catch (const platform::EFileError&) {
        return false;
    }
    return true;
}

bool TDdeTrace::WriteExecute(std::string_view text)
{
    return WriteLine("->" + EscapeExecute(text));
}

void TDdeTrace::Close()
{
    path_.clear();
    prefix_.clear();
}

std::string TDdeTrace::TimeStamp(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S ", &local);
    return text;
}

std::string TDdeTrace::EscapeExecute(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\r':
            escaped += "\\r";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}
