/*
 * Computes SHA-256 in pieces and builds HMAC and PBKDF2 on it. THash takes bytes of any size
 * through Update, which runs Block on each full 64-byte block and keeps the remainder in buffer_;
 * Final pads, runs the last blocks and writes the state out. TKeyedHash takes in the HMAC key
 * blocks once and is copied for each message, which both Hmac and Pbkdf2's iterations rely on.
 */
#include "common/Sha256.h"

#include <algorithm>
#include <string>

namespace Sha256 {

namespace {

// One of these constants is added in each of Block's 64 rounds.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Rotate right; every call in this file passes n between 2 and 25.
constexpr std::uint32_t Rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Views the digest bytes as text for Update and append; the view is valid only while the digest
// lives.
std::string_view AsText(const TDigest& digest)
{
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

} // namespace

// The eight-word starting state, which each Block adds to.
THash::THash()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void THash::Block(const std::uint8_t* block)
{
    std::uint32_t w[64];
    // Reads each group of 4 bytes big-endian into w[0] to w[15].
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 |
               static_cast<std::uint32_t>(block[4 * i + 3]);
    // Extends the schedule to 64 words, each built from four earlier words.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
        const std::uint32_t ch = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + ch + kRound[i] + w[i];
        const std::uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
        const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the state, not written over it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void THash::Update(std::string_view bytes)
{
    // length_ counts every byte passed in, padding included, which is why Final reads it before
    // its own Update.
    length_ += bytes.size();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t size = bytes.size();
    while (size > 0) {
        // With nothing buffered, a whole block runs straight from the input without a copy. With
        // 10 bytes buffered, 100 more fill the buffer with 54 and run one block; the last 46 wait
        // in the buffer.
        if (buffered_ == 0 && size >= 64) {
            Block(data);
            data += 64;
            size -= 64;
            continue;
        }
        const std::size_t take = std::min(size, 64 - buffered_);
        std::copy(data, data + take, buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
        buffered_ += take;
        data += take;
        size -= take;
        if (buffered_ == 64) {
            Block(buffer_.data());
            buffered_ = 0;
        }
    }
}

TDigest THash::Final()
{
    // The length is read before padding, because the padding's own Update adds to length_.
    const std::uint64_t bits = length_ * 8;
    std::uint8_t pad[72] = {0x80};
    // Padding brings the total to a multiple of 64 with 8 bytes left for the length. With 10
    // buffered, 46 bytes of 0x80 and zeros plus 8 end at 64; with 60 buffered, 60 plus 8 end at
    // 128. With 56 buffered, all 72 bytes of pad are needed.
    const std::size_t padSize = (buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
    for (int i = 0; i < 8; ++i)
        pad[padSize + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Update(std::string_view(reinterpret_cast<const char*>(pad), padSize + 8));
    TDigest digest;
    // Writes each state word out big-endian.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return digest;
}

TDigest Digest(std::string_view bytes)
{
    THash hash;
    hash.Update(bytes);
    return hash.Final();
}

namespace {

// The two hashes of HMAC with the key's pads already taken in, so that
// every further message costs only its own blocks.
struct TKeyedHash
{
    THash Inner;
    THash Outer;

    explicit TKeyedHash(std::string_view key)
    {
        // A key over 64 bytes is replaced by its 32-byte digest; any shorter key is zero-padded to
        // 64.
        std::string block(64, '\0');
        if (key.size() > 64) {
            const TDigest hashed = Digest(key);
            std::copy(hashed.begin(), hashed.end(), block.begin());
        } else {
            std::copy(key.begin(), key.end(), block.begin());
        }
        std::string inner = block;
        std::string outer = block;
        for (std::size_t i = 0; i < 64; ++i) {
            inner[i] = static_cast<char>(inner[i] ^ 0x36);
            outer[i] = static_cast<char>(outer[i] ^ 0x5c);
        }
        // After this, each hash has taken in exactly one block and its buffer is empty.
        Inner.Update(inner);
        Outer.Update(outer);
    }

    TDigest Mac(std::string_view message) const
    {
        // Mac works on copies, so it stays const and the keyed state serves every message.
        THash inner = Inner;
        inner.Update(message);
        const TDigest innerDigest = inner.Final();
        THash outer = Outer;
        outer.Update(AsText(innerDigest));
        return outer.Final();
    }
};

} // namespace

TDigest Hmac(std::string_view key, std::string_view message)
{
    return TKeyedHash(key).Mac(message);
}

std::string Pbkdf2(std::string_view password, std::string_view salt, std::uint32_t iterations,
                   std::size_t size)
{
    // The password is the HMAC key and is prepared once for all blocks and iterations.
    const TKeyedHash keyed(password);
    std::string derived;
    for (std::uint32_t index = 1; derived.size() < size; ++index) {
        std::string first(salt);
        // Appends the block index as 4 big-endian bytes, starting at 1.
        for (int shift = 24; shift >= 0; shift -= 8)
            first += static_cast<char>((index >> shift) & 0xFF);
        TDigest u = keyed.Mac(first);
        TDigest t = u;
        // With iterations 0 or 1, this loop does not run and t stays the first MAC.
        for (std::uint32_t i = 1; i < iterations; ++i) {
            u = keyed.Mac(AsText(u));
            for (std::size_t j = 0; j < t.size(); ++j)
                t[j] ^= u[j];
        }
        // The last block is cut to fit: a size of 40 takes 32 bytes from block 1 and 8 from block
        // 2.
        derived.append(AsText(t).substr(0, size - derived.size()));
    }
    return derived;
}

} // namespace Sha256
