#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// SHA-256 (FIPS 180-4), HMAC-SHA-256 (RFC 2104) and PBKDF2-HMAC-SHA-256
// (RFC 8018): what the stored form of a password is built from.
namespace Sha256 {

using TDigest = std::array<std::uint8_t, 32>;

class THash
{
  public:
    THash();
    void Update(std::string_view bytes);
    TDigest Final();

  private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

TDigest Digest(std::string_view bytes);
TDigest Hmac(std::string_view key, std::string_view message);
// The first size bytes of the derived key (at most 32 blocks' worth is
// plenty for a password; any size works).
std::string Pbkdf2(std::string_view password, std::string_view salt, std::uint32_t iterations,
                   std::size_t size);

} // namespace Sha256
