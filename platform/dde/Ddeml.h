#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// The service side of the DDE management library, as far as the programs
// use it, over the Unix sockets of the DDE folder (see DdeSocket.h). Every
// function is for the main thread, and every callback runs there, from the
// Qt loop (also inside nested loops: a modal box, a blocking call). The
// executes of one conversation reach the callback in order and one at a
// time; another conversation's transactions may arrive while a callback runs
// a nested loop.
//
// A client's disconnect is answered once the callback has returned from its
// XTYP_DISCONNECT: DDE_FACK when the callback returned it (the conversation
// was taken), else 0. With CBF_SKIP_DISCONNECTS the library answers DDE_FACK
// itself. A callback that has long work to do at a disconnect (an upload)
// does it after returning, so that the client is not held up.

struct DdeStringHandle;
class DdeServerConversation;

using HSZ = DdeStringHandle*;
using HCONV = DdeServerConversation*;
// A data handle, or the flag value a callback returns (TRUE, DDE_FACK...).
using HDDEDATA = std::uintptr_t;

using PFNCALLBACK =
    std::function<HDDEDATA(std::uint16_t type, std::uint16_t format, HCONV conversation, HSZ hsz1,
                           HSZ hsz2, HDDEDATA data, std::uint32_t data1, std::uint32_t data2)>;

// Transaction types.
inline constexpr std::uint16_t XCLASS_BOOL = 0x1000;
inline constexpr std::uint16_t XCLASS_DATA = 0x2000;
inline constexpr std::uint16_t XCLASS_FLAGS = 0x4000;
inline constexpr std::uint16_t XCLASS_NOTIFICATION = 0x8000;
inline constexpr std::uint16_t XTYPF_NOBLOCK = 0x0002;
inline constexpr std::uint16_t XTYP_ERROR = 0x0000 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
inline constexpr std::uint16_t XTYP_ADVDATA = 0x0010 | XCLASS_FLAGS;
inline constexpr std::uint16_t XTYP_ADVREQ = 0x0020 | XCLASS_DATA | XTYPF_NOBLOCK;
inline constexpr std::uint16_t XTYP_ADVSTART = 0x0030 | XCLASS_BOOL;
inline constexpr std::uint16_t XTYP_ADVSTOP = 0x0040 | XCLASS_NOTIFICATION;
inline constexpr std::uint16_t XTYP_EXECUTE = 0x0050 | XCLASS_FLAGS;
inline constexpr std::uint16_t XTYP_CONNECT = 0x0060 | XCLASS_BOOL | XTYPF_NOBLOCK;
inline constexpr std::uint16_t XTYP_CONNECT_CONFIRM = 0x0070 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
inline constexpr std::uint16_t XTYP_XACT_COMPLETE = 0x0080 | XCLASS_NOTIFICATION;
inline constexpr std::uint16_t XTYP_POKE = 0x0090 | XCLASS_FLAGS;
inline constexpr std::uint16_t XTYP_REGISTER = 0x00A0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
inline constexpr std::uint16_t XTYP_REQUEST = 0x00B0 | XCLASS_DATA;
inline constexpr std::uint16_t XTYP_DISCONNECT = 0x00C0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
inline constexpr std::uint16_t XTYP_UNREGISTER = 0x00D0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
inline constexpr std::uint16_t XTYP_WILDCONNECT = 0x00E0 | XCLASS_DATA | XTYPF_NOBLOCK;

// Initialisation flags. Advise, poke and request transactions do not exist
// on this transport, so their CBF_FAIL_ flags are accepted and change nothing.
inline constexpr std::uint32_t APPCLASS_STANDARD = 0x00000000;
inline constexpr std::uint32_t APPCMD_CLIENTONLY = 0x00000010;
inline constexpr std::uint32_t APPCMD_FILTERINITS = 0x00000020;
// This transport's own: an execute longer than the transport's limit (1 MiB)
// is read whole and reaches the callback with its first 1 MiB only. Without
// it such an execute is answered as not processed.
inline constexpr std::uint32_t APPCMD_CUTLONGEXECUTES = 0x00000100;
inline constexpr std::uint32_t CBF_FAIL_SELFCONNECTIONS = 0x00001000;
inline constexpr std::uint32_t CBF_FAIL_CONNECTIONS = 0x00002000;
inline constexpr std::uint32_t CBF_FAIL_ADVISES = 0x00004000;
inline constexpr std::uint32_t CBF_FAIL_EXECUTES = 0x00008000;
inline constexpr std::uint32_t CBF_FAIL_POKES = 0x00010000;
inline constexpr std::uint32_t CBF_FAIL_REQUESTS = 0x00020000;
inline constexpr std::uint32_t CBF_FAIL_ALLSVRXACTIONS = 0x0003F000;
inline constexpr std::uint32_t CBF_SKIP_CONNECT_CONFIRMS = 0x00040000;
inline constexpr std::uint32_t CBF_SKIP_REGISTRATIONS = 0x00080000;
inline constexpr std::uint32_t CBF_SKIP_UNREGISTRATIONS = 0x00100000;
inline constexpr std::uint32_t CBF_SKIP_DISCONNECTS = 0x00200000;
inline constexpr std::uint32_t CBF_SKIP_ALLNOTIFICATIONS = 0x003C0000;

// DdeNameService commands.
inline constexpr std::uint32_t DNS_REGISTER = 0x0001;
inline constexpr std::uint32_t DNS_UNREGISTER = 0x0002;
inline constexpr std::uint32_t DNS_FILTERON = 0x0004;
inline constexpr std::uint32_t DNS_FILTEROFF = 0x0008;

// Acknowledgements of an execute.
inline constexpr std::uint32_t DDE_FACK = 0x8000;
inline constexpr std::uint32_t DDE_FBUSY = 0x4000;
inline constexpr std::uint32_t DDE_FNOTPROCESSED = 0x0000;

inline constexpr int CP_WINANSI = 1004;
inline constexpr int CP_WINUNICODE = 1200;

inline constexpr std::uint32_t DMLERR_NO_ERROR = 0;
inline constexpr std::uint32_t DMLERR_BUSY = 0x4001;
inline constexpr std::uint32_t DMLERR_DLL_NOT_INITIALIZED = 0x4003;
inline constexpr std::uint32_t DMLERR_DLL_USAGE = 0x4004;
inline constexpr std::uint32_t DMLERR_INVALIDPARAMETER = 0x4006;
inline constexpr std::uint32_t DMLERR_NO_CONV_ESTABLISHED = 0x400A;
inline constexpr std::uint32_t DMLERR_SYS_ERROR = 0x400F;

// Makes a new instance (*idInst must be 0) with the callback and flags, or,
// for an instance that exists, replaces its flags. The DDE folder is taken
// from the environment now. Needs the Qt application object and its thread.
std::uint32_t DdeInitialize(std::uint32_t* idInst, PFNCALLBACK callback, std::uint32_t afCmd,
                            std::uint32_t ulRes);
// Unregisters every name, ends every conversation (the callback is not
// called for them) and frees the instance's string handles. Allowed inside
// one of its own callbacks.
bool DdeUninitialize(std::uint32_t idInst);

// A string handle for text (up to its first NUL, at most 255 bytes), code
// page CP_WINANSI (or 0 for it). Null on failure.
HSZ DdeCreateStringHandle(std::uint32_t idInst, std::string_view text, int codePage);
bool DdeFreeStringHandle(std::uint32_t idInst, HSZ hsz);
// -1, 0 or 1; letter case does not count; a null handle sorts first.
int DdeCmpStringHandles(HSZ hsz1, HSZ hsz2);
// Copies the text (NUL-terminated, cut to max - 1 bytes) into buffer and
// returns its length; with no buffer, returns the length only.
std::uint32_t DdeQueryString(std::uint32_t idInst, HSZ hsz, char* buffer, std::uint32_t max,
                             int codePage);

// DNS_REGISTER hsz1, DNS_UNREGISTER hsz1 (a null hsz1: every name of the
// instance). hsz2 is reserved (null). Non-zero on success. A name that a
// running server holds, here or in another process, cannot be registered.
HDDEDATA DdeNameService(std::uint32_t idInst, HSZ hsz1, HSZ hsz2, std::uint32_t afCmd);

// The data of a transaction, valid while its callback runs. Copies at most
// max bytes from offset into dst and returns how many were copied; with a
// null dst, returns the size of the data. 0 for an invalid handle.
std::uint32_t DdeGetData(HDDEDATA data, void* dst, std::uint32_t max, std::uint32_t offset);
// Releases a transaction's data early; later reads of it give nothing.
bool DdeFreeDataHandle(HDDEDATA data);

// True when the library itself answered an execute of the conversation with
// 0 (one longer than the limit, or executes failed by the flags), which the
// callback never saw. For a callback of the conversation's transactions.
bool DdeExecuteRefused(HCONV conversation);

// The last error of the instance, cleared by the call.
std::uint32_t DdeGetLastError(std::uint32_t idInst);

// Conversations of the instance that have not ended yet (for diagnostics and
// tests: 0 once every client has gone and been dealt with).
std::size_t DdeConversationCount(std::uint32_t idInst);

} // namespace platform
