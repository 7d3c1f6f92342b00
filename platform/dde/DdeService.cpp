/*
 * Starts a DDE server instance with one registered service name, and stops it again.
 */
#include "platform/dde/DdeService.h"

#include <utility>

namespace platform {

bool DdeStartService(std::uint32_t* idInst, PFNCALLBACK callback, std::uint32_t afCmd,
                     std::string_view service)
{
    *idInst = 0;
    // Any result other than DMLERR_NO_ERROR counts as failure and leaves *idInst at 0.
    if (DdeInitialize(idInst, std::move(callback), afCmd, 0) != DMLERR_NO_ERROR) {
        *idInst = 0;
        return false;
    }
    HSZ name = DdeCreateStringHandle(*idInst, service, CP_WINANSI);
    if (!name)
        return false;
    const bool registered = DdeNameService(*idInst, name, nullptr, DNS_REGISTER) != 0;
    // The string handle is freed whether or not registration succeeded.
    DdeFreeStringHandle(*idInst, name);
    return registered;
}

void DdeStopService(std::uint32_t* idInst)
{
    if (*idInst == 0)
        return;
    // A null name with DNS_UNREGISTER unregisters every name of the instance before it is
    // uninitialised.
    DdeNameService(*idInst, nullptr, nullptr, DNS_UNREGISTER);
    DdeUninitialize(*idInst);
    *idInst = 0;
}

} // namespace platform
