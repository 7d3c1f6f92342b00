#include "platform/ui/ExceptionBox.h"

#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

#include <cstdio>

namespace platform {

std::string ExceptionMessage(std::exception_ptr error)
{
    if (!error)
        return "Unknown exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

void ShowException(std::exception_ptr error) noexcept
{
    std::string message;
    try {
        message = ExceptionMessage(error);
        MessageBox(message, ApplicationTitle(), MsgIcon::Error, MsgButtons::Ok);
    } catch (...) {
        // The box itself failed (out of memory, no display left): the
        // message still reaches the log of whoever started us.
        std::fprintf(stderr, "%s\n", message.empty() ? "Unknown exception" : message.c_str());
    }
}

void ShowCurrentException() noexcept
{
    ShowException(std::current_exception());
}

} // namespace platform
