#pragma once

#include "platform/dde/Ddeml.h"

#include <cstdint>
#include <string>

namespace platform {

// The string and data handles that the programs hold. Every handle is looked
// up before use, so a stale or foreign handle is refused instead of read.
struct DdeStringHandle
{
    std::uint32_t owner = 0;
    std::string text;
};

HSZ DdeNewString(std::uint32_t owner, std::string text);
// The handle's entry when it is live (and, with owner non-zero, of that owner).
DdeStringHandle* DdeFindString(HSZ hsz, std::uint32_t owner = 0);
bool DdeDeleteString(HSZ hsz, std::uint32_t owner = 0);
void DdeDeleteStringsOf(std::uint32_t owner);

// Lends data to a transaction; the handle reads it until revoked.
HDDEDATA DdeLendData(const std::string& data);
const std::string* DdeFindData(HDDEDATA handle);
void DdeRevokeData(HDDEDATA handle);

} // namespace platform
