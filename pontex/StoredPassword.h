#pragma once

#include <optional>
#include <string>
#include <string_view>

// The stored form of the FTP password that Pontex sends. The password has to
// be sent as it is, so it cannot be kept as a hash: it is kept in a
// reversible form that hides it from a glance at the settings file, and
// nothing more. What protects it is the settings file's mode (0600).
//
// Form: "PX1:" followed by two upper-case hexadecimal digits per byte of the
// password, each byte mixed with a fixed key and its position.

std::string EncodeStoredPassword(std::string_view password);
// The password of a stored text; none for a text that is not in the form.
std::optional<std::string> DecodeStoredPassword(std::string_view stored);
