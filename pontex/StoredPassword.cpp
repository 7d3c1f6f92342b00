/*
 * Encodes a password as the prefix and two hex digits per byte, each byte XORed with a mask from
 * its position. Decoding checks the prefix, an even length and every digit before undoing the same
 * XOR.
 */
#include "pontex/StoredPassword.h"

#include <cstdint>

namespace {

constexpr std::string_view kPrefix = "PX1:";
constexpr std::uint8_t kKey[] = {0x5B, 0xC1, 0x3E, 0x97, 0x22, 0xE8, 0x74, 0x0D,
                                 0xA6, 0x19, 0xF3, 0x48, 0x8F, 0x61, 0xD2, 0x35};

std::uint8_t Mask(std::size_t position)
{
    // The key repeats every sizeof kKey bytes and is varied by the low byte of position*37;
    // position 0 uses the key's first byte unchanged.
    return static_cast<std::uint8_t>(kKey[position % sizeof kKey] ^ (position * 37));
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Lower-case digits are refused, since encoding writes only upper case.
    return -1;
}

} // namespace

std::string EncodeStoredPassword(std::string_view password)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string stored(kPrefix);
    for (std::size_t i = 0; i < password.size(); ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(password[i]) ^ Mask(i);
        stored += digits[byte >> 4];
        stored += digits[byte & 0x0F];
    }
    return stored;
}

std::optional<std::string> DecodeStoredPassword(std::string_view stored)
{
    if (stored.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    stored.remove_prefix(kPrefix.size());
    if (stored.size() % 2 != 0)
        return std::nullopt;
    std::string password;
    for (std::size_t i = 0; i < stored.size() / 2; ++i) {
        const int high = HexValue(stored[2 * i]);
        const int low = HexValue(stored[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // XOR with the same mask restores the byte, so decoding an encoded password gives it back.
        password += static_cast<char>(static_cast<std::uint8_t>(high * 16 + low) ^ Mask(i));
    }
    return password;
}
