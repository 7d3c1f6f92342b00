#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The stored form of a password, never the password itself:
//
//     pbkdf2-sha256$<iterations>$<salt, hex>$<derived key, hex>
//
// PBKDF2-HMAC-SHA-256 with a random 16-byte salt and a 32-byte key, the
// derivation, the salt's random bytes and the comparison all OpenSSL's
// libcrypto.
namespace PasswordHash {

inline constexpr std::uint32_t kDefaultIterations = 60000;
// A stored form that asks for more is refused rather than run: a login
// waits for its check, and the checks of all clients take turns.
inline constexpr std::uint32_t kMaxIterations = 10000000;

struct TStoredPassword
{
    std::uint32_t Iterations = 0;
    std::string Salt;
    std::string Key;
};

// The stored form of password with a new random salt. Throws
// std::runtime_error when no random bytes can be had.
std::string Make(std::string_view password, std::uint32_t iterations = kDefaultIterations);
// The stored form with a given salt (for tests and known answers).
std::string MakeWithSalt(std::string_view password, std::string_view salt,
                         std::uint32_t iterations);
// The parts of a stored form; none when the text is not one.
std::optional<TStoredPassword> Parse(std::string_view stored);
// Whether password is the one stored; the keys are compared in constant
// time. False for a text that is not a stored form, and when the key
// cannot be derived. Safe on any thread.
bool Matches(const TStoredPassword& stored, std::string_view password);
bool Matches(std::string_view stored, std::string_view password);

// Byte strings of equal length compared without an early exit; strings of
// different lengths are unequal.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

} // namespace PasswordHash
