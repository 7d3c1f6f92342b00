#pragma once

#include "platform/dde/Ddeml.h"

#include <cstdint>
#include <string_view>

namespace platform {

// A DDE server's start and end as the programs make them: a new instance
// with the callback and flags, the service name (code page CP_WINANSI)
// registered on it. *idInst is the instance made, 0 when none could be;
// false when the instance or the name could not be made or registered.
bool DdeStartService(std::uint32_t* idInst, PFNCALLBACK callback, std::uint32_t afCmd,
                     std::string_view service);
// Unregisters every name of the instance and uninitialises it; *idInst
// becomes 0. Nothing happens for 0.
void DdeStopService(std::uint32_t* idInst);

} // namespace platform
