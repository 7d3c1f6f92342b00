/*
 * Builds, reads and checks the stored form of a password. Make draws a random salt for
 * MakeWithSalt, which joins scheme, iteration count, hex salt and hex derived key with '$'. Parse
 * takes such a text apart with NextField and Unhex. Matches derives a key again with the parsed
 * salt and count and compares it in constant time.
 */
#include "common/PasswordHash.h"

#include "platform/text/HexDigit.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace PasswordHash {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kKeySize = 32;

// Writes lowercase hex, high nibble first, so byte 0xA7 becomes "a7".
std::string Hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

using platform::HexDigit;

std::optional<std::string> Unhex(std::string_view text)
{
    // An empty or odd-length text is refused, so a stored form with an empty salt field does not
    // parse.
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        // A negative result from HexDigit marks a character that is not a hex digit.
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

// The field up to the next '$', taken off the front of text.
std::string_view NextField(std::string_view& text)
{
    const std::size_t dollar = text.find('$');
    std::string_view field = text.substr(0, dollar);
    // Without a '$', the whole rest is the field and text becomes empty: "a$b" gives "a" and
    // leaves "b", then "b" gives "b" and leaves nothing.
    text = dollar == std::string_view::npos ? std::string_view{} : text.substr(dollar + 1);
    return field;
}

// PBKDF2-HMAC-SHA-256 of password and salt, size bytes.
std::string DeriveKey(std::string_view password, std::string_view salt, std::uint32_t iterations,
                      std::size_t size)
{
    std::string key(size, '\0');
    // OpenSSL returns 1 on success; any other result becomes an exception rather than a key of
    // zero bytes.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(size),
                          reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw std::runtime_error("PBKDF2-HMAC-SHA-256 failed");
    return key;
}

} // namespace

std::string MakeWithSalt(std::string_view password, std::string_view salt, std::uint32_t iterations)
{
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt) + "$" +
           Hex(DeriveKey(password, salt, iterations, kKeySize));
}

std::string Make(std::string_view password, std::uint32_t iterations)
{
    std::string salt(kSaltSize, '\0');
    // RAND_bytes returns 1 on success; otherwise no stored form is made.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) !=
        1)
        throw std::runtime_error("no random bytes for the salt");
    return MakeWithSalt(password, salt, iterations);
}

std::optional<TStoredPassword> Parse(std::string_view stored)
{
    std::string_view rest = stored;
    if (NextField(rest) != kScheme)
        return std::nullopt;
    const std::string_view count = NextField(rest);
    // Allowing at most nine digits keeps iterations * 10 + digit below 10^9, so it cannot overflow
    // 32 bits before the range check.
    if (count.empty() || count.size() > 9)
        return std::nullopt;
    std::uint32_t iterations = 0;
    for (char c : count) {
        if (c < '0' || c > '9')
            return std::nullopt;
        iterations = iterations * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (iterations == 0 || iterations > kMaxIterations)
        return std::nullopt;
    auto salt = Unhex(NextField(rest));
    const std::string_view keyText = NextField(rest);
    auto key = Unhex(keyText);
    // rest empty means nothing follows the key. The end check also refuses a trailing '$', as in
    // "...$<key>$": there NextField leaves rest empty, but the key stops one character short of
    // the end.
    if (!salt || !key || !rest.empty() || key->size() != kKeySize ||
        keyText.data() + keyText.size() != stored.data() + stored.size())
        return std::nullopt;
    return TStoredPassword{iterations, std::move(*salt), std::move(*key)};
}

bool ConstantTimeEqual(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool Matches(const TStoredPassword& stored, std::string_view password)
{
    try {
        // The key is derived at the stored key's own length, and a failed derivation becomes
        // false. Iterations in a hand-built TStoredPassword are not checked against kMaxIterations
        // here.
        return ConstantTimeEqual(
            DeriveKey(password, stored.Salt, stored.Iterations, stored.Key.size()), stored.Key);
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool Matches(std::string_view stored, std::string_view password)
{
    const auto parsed = Parse(stored);
    return parsed && Matches(*parsed, password);
}

} // namespace PasswordHash
