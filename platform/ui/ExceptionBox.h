#pragma once

#include <exception>
#include <string>

namespace platform {

// The standard exception box: the exception's message, the application
// title as caption, the error icon and an OK button. Every dispatcher that
// catches what a handler let out ends here, so the user sees one kind of box
// whatever loop the error came from. None of these throws.
void ShowException(std::exception_ptr error) noexcept;
// For use inside a catch block.
void ShowCurrentException() noexcept;

// The text the box shows for an exception: what() of a standard exception,
// else a fixed text.
std::string ExceptionMessage(std::exception_ptr error);

// A handler run by the user's action: its error is shown in the standard
// exception box and goes no further, so the rest of the handler is skipped
// and the window stays usable.
template <typename Handler> void RunHandler(Handler&& handler)
{
    try {
        handler();
    } catch (...) {
        ShowCurrentException();
    }
}

} // namespace platform
