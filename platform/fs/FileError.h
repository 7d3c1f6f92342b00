#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A refused or failed file operation. The message is the system's text for
// the error (strerror) or the mapping's own reason for refusing a path.
class EFileError : public std::runtime_error
{
  public:
    explicit EFileError(const std::string& message, int code = 0)
        : std::runtime_error(message), code_(code)
    {
    }
    // errno of the failing call, 0 when the path itself was refused.
    int Code() const { return code_; }

  private:
    int code_;
};

// Throws EFileError with strerror(err), prefixed by what was attempted.
[[noreturn]] void ThrowFileError(const std::string& what, int err);

} // namespace platform
