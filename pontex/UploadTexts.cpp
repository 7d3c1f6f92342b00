/*
 * Builds the texts the upload screens show: the port without its mask blanks, and the message for
 * a working file that could not be written.
 */
#include "pontex/UploadTexts.h"

#include "platform/fs/FileError.h"

#include <cerrno>

namespace pontex {

std::string ShownPort(const std::string& port)
{
    // For example "  21 " has its first digit at 2 and its last at 3, giving substr(2, 2) = "21";
    // a port made only of blanks gives an empty string.
    const std::size_t first = port.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return port.substr(first, port.find_last_not_of(' ') - first + 1);
}

std::string WorkingFileErrorText(const std::string& path, const std::exception& error)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string text = "Impossibile scrivere il file di lavoro \"" + name + "\"";
    // Only a platform file error carries an errno code; any other exception, or code 0, gets the
    // plain text with no reason added.
    const auto* fileError = dynamic_cast<const platform::EFileError*>(&error);
    const int code = fileError ? fileError->Code() : 0;
    switch (code) {
    case ENOSPC:
        return text + ": spazio esaurito sul disco";
    case EISDIR:
        return text + ": al suo posto c'\xE8 una cartella";
    case EACCES:
    case EPERM:
    case EROFS:
        return text + ": accesso negato";
    default:
        return text;
    }
}

} // namespace pontex
