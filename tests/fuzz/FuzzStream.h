#pragma once

// What the fuzz targets of stream readers share: the check of an
// invariant, the pieces a stream arrives in, and a connection's receive
// buffer beside a plain copy of what it must hold.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// A broken invariant is reported as a crash, with the input that broke it.
inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The sizes, 1 to largest bytes, of the pieces in which a peer's bytes
// arrive, drawn from one byte of the input.
class TPieceSizes
{
  public:
    TPieceSizes(uint8_t seed, size_t largest) : state_(seed * 2654435761u + 1), largest_(largest) {}

    size_t Next()
    {
        state_ = state_ * 1103515245u + 12345u;
        return 1 + (state_ >> 16) % largest_;
    }

  private:
    uint32_t state_;
    size_t largest_;
};

// A receive buffer of a fixed size as a control connection keeps it: the
// bytes held, with a NUL behind them. Pending is what a reading of the
// stream done apart says it must hold.
struct TReceiveBuffer
{
    explicit TReceiveBuffer(int size) : Bytes(static_cast<size_t>(size)), Size(size) {}

    // Room for one receive: a byte stays free for the NUL.
    size_t Room() const { return static_cast<size_t>(Size - Held - 1); }

    void Receive(std::string_view bytes)
    {
        std::memcpy(Bytes.data() + Held, bytes.data(), bytes.size());
        Held += static_cast<int>(bytes.size());
        Bytes[static_cast<size_t>(Held)] = '\0';
        Pending.append(bytes);
    }

    bool HoldsPending() const
    {
        return Held == static_cast<int>(Pending.size()) &&
               std::memcmp(Bytes.data(), Pending.data(), Pending.size()) == 0;
    }

    std::vector<char> Bytes;
    int Size;
    int Held = 0;
    std::string Pending;
};
