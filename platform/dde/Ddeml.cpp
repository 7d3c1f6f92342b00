/*
 * Exposes the service-side DDE management functions over one process-wide table of instances keyed
 * by their id. Each call looks up its instance first and then hands the work to DdeInstance or to
 * the string and data handle tables. DdeInitialize is the only place that adds to the table, and
 * DdeUninitialize is the only place that removes from it. Because DdeUninitialize erases the entry
 * before shutting the instance down, any call made during that shutdown already sees the id as
 * unknown.
 */
#include "platform/dde/Ddeml.h"

#include "platform/dde/DdeHandles.h"
#include "platform/dde/DdeInstance.h"
#include "platform/dde/DdeNames.h"
#include "platform/dde/DdeSocket.h"
#include "platform/text/AnsiCase.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace platform {

namespace {

// Limit in bytes on a string handle's text, checked after the text has been cut at its first NUL.
constexpr std::size_t kMaxStringHandle = 255;
// Any afCmd bit outside this set makes DdeInitialize fail with DMLERR_INVALIDPARAMETER. The two
// ALL masks already cover each single CBF_FAIL_ and CBF_SKIP_ bit.
constexpr std::uint32_t kKnownFlags = APPCMD_CLIENTONLY | APPCMD_FILTERINITS |
                                      APPCMD_CUTLONGEXECUTES | CBF_FAIL_ALLSVRXACTIONS |
                                      CBF_SKIP_ALLNOTIFICATIONS;

// The function-local static is built on first use. Instances are held by shared_ptr so that
// DdeUninitialize can keep one alive after erasing its entry.
std::map<std::uint32_t, std::shared_ptr<DdeInstance>>& Instances()
{
    static std::map<std::uint32_t, std::shared_ptr<DdeInstance>> instances;
    return instances;
}

// The pointer is only valid until the entry is erased.
DdeInstance* FindInstance(std::uint32_t idInst)
{
    const auto it = Instances().find(idInst);
    return it == Instances().end() ? nullptr : it->second.get();
}

// False as well when no QCoreApplication exists yet.
bool OnMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Code page 0 counts as CP_WINANSI, and every other code page, CP_WINUNICODE included, is refused.
bool AnsiCodePage(int codePage)
{
    return codePage == CP_WINANSI || codePage == 0;
}

} // namespace

std::uint32_t DdeInitialize(std::uint32_t* idInst, PFNCALLBACK callback, std::uint32_t afCmd,
                            std::uint32_t /*ulRes*/)
{
    if (!idInst || (afCmd & ~kKnownFlags) != 0)
        return DMLERR_INVALIDPARAMETER;
    if (!OnMainThread())
        return DMLERR_DLL_USAGE;
    // A non-zero id only replaces the flags of an existing instance, and the callback is ignored.
    if (*idInst != 0) {
        DdeInstance* instance = FindInstance(*idInst);
        if (!instance)
            return DMLERR_INVALIDPARAMETER;
        instance->SetFlags(afCmd);
        return DMLERR_NO_ERROR;
    }
    if (!callback)
        return DMLERR_INVALIDPARAMETER;
    // Ids skip 0, which means "make a new one", and any id still in use. For example, lastId at
    // UINT32_MAX wraps to 0, loops once more and becomes 1 if 1 is free.
    static std::uint32_t lastId = 0;
    do {
        ++lastId;
    } while (lastId == 0 || Instances().count(lastId) != 0);
    Instances().emplace(lastId, std::make_shared<DdeInstance>(lastId, std::move(callback), afCmd,
                                                              DdeSocketFolderPath()));
    *idInst = lastId;
    return DMLERR_NO_ERROR;
}

bool DdeUninitialize(std::uint32_t idInst)
{
    const auto it = Instances().find(idInst);
    if (it == Instances().end())
        return false;
    // The entry is erased before Shutdown, and the local owner keeps the object alive through
    // Shutdown, even when this runs inside one of the instance's own callbacks.
    std::shared_ptr<DdeInstance> instance = std::move(it->second);
    Instances().erase(it);
    instance->Shutdown();
    DdeDeleteStringsOf(idInst);
    return true;
}

HSZ DdeCreateStringHandle(std::uint32_t idInst, std::string_view text, int codePage)
{
    DdeInstance* instance = FindInstance(idInst);
    if (!instance)
        return nullptr;
    // The text is cut at its first NUL before the length check: "abc\0def" becomes "abc".
    text = text.substr(0, text.find('\0'));
    if (!AnsiCodePage(codePage) || text.size() > kMaxStringHandle) {
        instance->SetLastError(DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    // The handle is recorded under idInst, so DdeDeleteStringsOf can free it when the instance
    // goes.
    return DdeNewString(idInst, std::string(text));
}

bool DdeFreeStringHandle(std::uint32_t idInst, HSZ hsz)
{
    if (!FindInstance(idInst))
        return false;
    return DdeDeleteString(hsz, idInst);
}

int DdeCmpStringHandles(HSZ hsz1, HSZ hsz2)
{
    const DdeStringHandle* a = DdeFindString(hsz1);
    const DdeStringHandle* b = DdeFindString(hsz2);
    // Unknown or null handles sort first. With a missing and b present, 0 - 1 gives -1. With both
    // missing, the result is 0.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    // AnsiCompareText ignores letter case, and its result is narrowed to -1, 0 or 1.
    const int order = AnsiCompareText(a->text, b->text);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

std::uint32_t DdeQueryString(std::uint32_t idInst, HSZ hsz, char* buffer, std::uint32_t max,
                             int codePage)
{
    const DdeStringHandle* entry = FindInstance(idInst) ? DdeFindString(hsz) : nullptr;
    if (!entry || !AnsiCodePage(codePage))
        return 0;
    const auto length = static_cast<std::uint32_t>(entry->text.size());
    if (!buffer)
        return length;
    // max 0 writes nothing, which also keeps max - 1 from wrapping. For example, "Server" with max
    // 4 copies "Ser" plus a NUL and returns 3.
    if (max == 0)
        return 0;
    const std::uint32_t copied = std::min(length, max - 1);
    std::memcpy(buffer, entry->text.data(), copied);
    buffer[copied] = '\0';
    return copied;
}

HDDEDATA DdeNameService(std::uint32_t idInst, HSZ hsz1, HSZ /*hsz2*/, std::uint32_t afCmd)
{
    DdeInstance* instance = FindInstance(idInst);
    if (!instance)
        return 0;
    // With both bits set, command is 3 and matches neither case, so it ends in
    // DMLERR_INVALIDPARAMETER.
    const std::uint32_t command = afCmd & (DNS_REGISTER | DNS_UNREGISTER);
    if (command == DNS_REGISTER) {
        const DdeStringHandle* name = DdeFindString(hsz1);
        if (!name) {
            instance->SetLastError(DMLERR_INVALIDPARAMETER);
            return 0;
        }
        if (instance->Flags() & APPCMD_CLIENTONLY) {
            instance->SetLastError(DMLERR_DLL_USAGE);
            return 0;
        }
        std::string error;
        if (!instance->Register(name->text, error)) {
            std::fprintf(stderr, "DDE: cannot register the service \"%s\": %s\n",
                         name->text.c_str(), error.c_str());
            instance->SetLastError(DMLERR_DLL_USAGE);
            return 0;
        }
        return 1;
    }
    if (command == DNS_UNREGISTER) {
        // A null hsz1 unregisters every name of the instance.
        if (!hsz1)
            return instance->Unregister(nullptr) ? 1 : 0;
        const DdeStringHandle* name = DdeFindString(hsz1);
        if (!name || !instance->Unregister(&name->text)) {
            instance->SetLastError(DMLERR_INVALIDPARAMETER);
            return 0;
        }
        return 1;
    }
    if (command == 0 && (afCmd & (DNS_FILTERON | DNS_FILTEROFF)) != 0)
        return 1; // there are no broadcast connects to filter
    instance->SetLastError(DMLERR_INVALIDPARAMETER);
    return 0;
}

std::uint32_t DdeGetData(HDDEDATA data, void* dst, std::uint32_t max, std::uint32_t offset)
{
    const std::string* bytes = DdeFindData(data);
    if (!bytes)
        return 0;
    const auto size = static_cast<std::uint32_t>(bytes->size());
    // A null dst returns the whole size whatever the offset. With size 10, offset 4 and max 100,
    // six bytes are copied.
    if (!dst)
        return size;
    if (offset >= size)
        return 0;
    const std::uint32_t copied = std::min(max, size - offset);
    std::memcpy(dst, bytes->data() + offset, copied);
    return copied;
}

bool DdeFreeDataHandle(HDDEDATA data)
{
    if (!DdeFindData(data))
        return false;
    DdeRevokeData(data);
    return true;
}

bool DdeExecuteRefused(HCONV conversation)
{
    return conversation && conversation->ExecuteRefused();
}

std::uint32_t DdeGetLastError(std::uint32_t idInst)
{
    DdeInstance* instance = FindInstance(idInst);
    // TakeLastError clears the stored error, and an unknown id reports DMLERR_DLL_NOT_INITIALIZED.
    return instance ? instance->TakeLastError() : DMLERR_DLL_NOT_INITIALIZED;
}

std::size_t DdeConversationCount(std::uint32_t idInst)
{
    const DdeInstance* instance = FindInstance(idInst);
    return instance ? instance->ConversationCount() : 0;
}

} // namespace platform
