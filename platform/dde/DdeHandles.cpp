/*
 * Keeps process-wide registries of string handles and lent data handles, each keyed by its entry's
 * own address, so a handle is valid only while its entry is in the map. Each map is a
 * function-local static, created on first use.
 */
#include "platform/dde/DdeHandles.h"

#include <memory>
#include <unordered_map>

namespace platform {

namespace {

std::unordered_map<DdeStringHandle*, std::unique_ptr<DdeStringHandle>>& Strings()
{
    static std::unordered_map<DdeStringHandle*, std::unique_ptr<DdeStringHandle>> strings;
    return strings;
}

struct LentData
{
    // Only a pointer: the lender's string must outlive the handle until DdeRevokeData.
    const std::string* data;
};

std::unordered_map<HDDEDATA, std::unique_ptr<LentData>>& Data()
{
    static std::unordered_map<HDDEDATA, std::unique_ptr<LentData>> data;
    return data;
}

} // namespace

HSZ DdeNewString(std::uint32_t owner, std::string text)
{
    auto entry = std::make_unique<DdeStringHandle>();
    entry->owner = owner;
    entry->text = std::move(text);
    // The entry's address is the handle; the unique_ptr keeps that address stable however the map
    // rehashes.
    HSZ handle = entry.get();
    Strings().emplace(handle, std::move(entry));
    return handle;
}

DdeStringHandle* DdeFindString(HSZ hsz, std::uint32_t owner)
{
    const auto it = Strings().find(hsz);
    // An owner of zero matches any owner's string.
    if (it == Strings().end() || (owner != 0 && it->second->owner != owner))
        return nullptr;
    return it->second.get();
}

bool DdeDeleteString(HSZ hsz, std::uint32_t owner)
{
    if (!DdeFindString(hsz, owner))
        return false;
    Strings().erase(hsz);
    return true;
}

void DdeDeleteStringsOf(std::uint32_t owner)
{
    auto& strings = Strings();
    for (auto it = strings.begin(); it != strings.end();) {
        // erase returns the following iterator, so the loop stays valid while removing.
        if (it->second->owner == owner)
            it = strings.erase(it);
        else
            ++it;
    }
}

HDDEDATA DdeLendData(const std::string& data)
{
    auto entry = std::make_unique<LentData>(LentData{&data});
    // The handle value is the entry's address, cast to the handle type.
    const auto handle = reinterpret_cast<HDDEDATA>(entry.get());
    Data().emplace(handle, std::move(entry));
    return handle;
}

const std::string* DdeFindData(HDDEDATA handle)
{
    const auto it = Data().find(handle);
    return it == Data().end() ? nullptr : it->second->data;
}

void DdeRevokeData(HDDEDATA handle)
{
    Data().erase(handle);
}

} // namespace platform
