#pragma once

#include <stdexcept>
#include <string>

// Errors of the server component ("Too many command", "GetInteger:
// unexpected char", ...).
class FtpServerException : public std::runtime_error
{
  public:
    explicit FtpServerException(const std::string& message) : std::runtime_error(message) {}
};

// Errors of the control connection ("Data in buffer, can't change size").
class EFtpCtrlSocketException : public std::runtime_error
{
  public:
    explicit EFtpCtrlSocketException(const std::string& message) : std::runtime_error(message) {}
};
