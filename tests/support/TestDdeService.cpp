/*
 * Registers a DDE service name whose callback accepts each connect. The callback logs connects,
 * executes and disconnects through Add, which also notifies OnLog. Executes, Connects and
 * Disconnects recount that log by its entry prefixes.
 */
#include "tests/support/TestDdeService.h"

#include <string_view>
#include <utility>

using namespace platform;

bool TTestDdeService::Start(const std::string& name)
{
    auto callback = [this](std::uint16_t type, std::uint16_t, HCONV, HSZ hsz1, HSZ, HDDEDATA data,
                           std::uint32_t, std::uint32_t) -> HDDEDATA {
        switch (type) {
        case XTYP_CONNECT: {
            char topic[256] = {};
            // Reads the topic into a 256-byte buffer, so a longer topic name is cut short.
            DdeQueryString(instance_, hsz1, topic, sizeof topic, CP_WINANSI);
            Add(std::string("connect ") + topic);
            return 1;
        }
        case XTYP_EXECUTE: {
            // The first DdeGetData call, with no buffer, gives the data's size; the second fills
            // the string.
            std::string bytes(DdeGetData(data, nullptr, 0, 0), '\0');
            DdeGetData(data, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
            // Only one trailing NUL is dropped.
            if (!bytes.empty() && bytes.back() == '\0')
                bytes.pop_back();
            const std::uint32_t answer = Answer ? Answer(bytes) : DDE_FACK;
            if (answer == DDE_FBUSY)
                bytes.insert(0, "busy ");
            else if (answer != DDE_FACK)
                bytes.insert(0, "refused ");
            Add(std::move(bytes));
            return answer;
        }
        case XTYP_DISCONNECT:
            Add("disconnect");
            return 0;
        default:
            return 0;
        }
    };
    if (DdeInitialize(&instance_, callback, 0, 0) != DMLERR_NO_ERROR)
        return false;
    // The string handle is freed right after registration, whether or not it succeeded.
    HSZ hsz = DdeCreateStringHandle(instance_, name, CP_WINANSI);
    const bool registered = DdeNameService(instance_, hsz, nullptr, DNS_REGISTER) != 0;
    DdeFreeStringHandle(instance_, hsz);
    return registered;
}

void TTestDdeService::Add(std::string entry)
{
    Log.push_back(std::move(entry));
    if (OnLog)
        OnLog(Log.back());
}

void TTestDdeService::Stop()
{
    if (instance_ != 0)
        DdeUninitialize(instance_);
    instance_ = 0;
}

std::vector<std::string> TTestDdeService::Executes() const
{
    std::vector<std::string> executes;
    for (const std::string& entry : Log)
        if (entry != "disconnect" && entry.rfind("connect ", 0) != 0 &&
            entry.rfind("busy ", 0) != 0 && entry.rfind("refused ", 0) != 0)
            executes.push_back(entry);
    return executes;
}

int TTestDdeService::Connects() const
{
    int count = 0;
    for (const std::string& entry : Log)
        count += entry.rfind("connect ", 0) == 0;
    return count;
}

int TTestDdeService::Disconnects() const
{
    int count = 0;
    for (const std::string& entry : Log)
        count += entry == "disconnect";
    return count;
}
