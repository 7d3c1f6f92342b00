#pragma once

#include "pontex/ftp/FtpCli.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

// The FTP client's parsing and text building, free of sockets and state:
// what the control connection's bytes and the server's replies mean, and
// the command texts the client sends. Every reader is bounded by its input.

// The first position from p that is not a blank, tab, CR or LF.
const char* SkipBlanks(const char* p);
// Blanks, an optional sign, decimal digits; value 0 without digits. Saturates
// at the limits of 64 bits instead of overflowing. Returns the position after.
const char* ParseInteger(const char* p, std::int64_t& value);
// A text between double quotes after blanks, "" standing for one quote;
// empty when the next character is not a quote. Returns the position after.
const char* ParseQuotedString(const char* p, std::string& text);

// Finds the first line end in buffer[0, length): LF alone with acceptLF,
// else CR LF. Returns true with the line's length (its line end and any CR
// before it not counted) and the count of bytes to remove.
bool FindReplyLine(const char* buffer, int length, bool acceptLF, int& lineLength, int& consumed);
// A final reply line: it begins with a digit and its code is not followed
// by "-". Sets the code (clamped to the int range).
bool IsFinalReply(const std::string& line, int& code);

// Reads the "(h1,h2,h3,h4,p1,p2)" of a 227 reply: four numbers 0 to 255 and
// a port 1 to 65535. False for anything else.
bool ReadPasvReply(const std::string& line, std::string& address, std::uint16_t& port);
// "PORT a,b,c,d,hi,lo" for a data port of the given address (host order).
std::string PortCommand(std::uint32_t address, std::uint16_t port);
// USER through an FTP proxy: "USER name@host", with ":port" unless the port
// is "ftp" or "21" (any case).
std::string ProxyUserCommand(const std::string& user, const std::string& host,
                             const std::string& port);
// The display form of a command: PASS's argument masked.
std::string DisplayedCommand(const std::string& command);
// A text that holds CR, LF or NUL, which would end the command line early.
bool HasLineBreak(const std::string& text);
// "<n> bytes received/sent in <s> seconds[ (<rate> Bytes/sec)]".
std::string TransferStatsText(std::int64_t byteCount, std::uint32_t milliseconds);
// Cuts a chunk of a listing into display lines: each piece up to CR or LF,
// runs of CR and LF making one break.
void CutDisplayLines(const char* data, int length, const std::function<void(const std::string&)>& line);

// The millisecond tick count (wraps at 2^32) of transfer times and waits.
std::uint32_t FtpTickCount();
// The class name an error line shows for an exception ("ESocketException").
std::string ExceptionClassName(const std::exception& e);

// The order in which composite requests run their steps.
constexpr TFtpFct kStepOrder[] = {
    ftpFctOpen, ftpFctUser,    ftpFctPass,  ftpFctCwd,     ftpFctCDup,  ftpFctTypeSet,
    ftpFctPort, ftpFctRest,    ftpFctGet,   ftpFctPut,     ftpFctAppend, ftpFctDir,
    ftpFctLs,   ftpFctSyst,    ftpFctMkd,   ftpFctRmd,     ftpFctRenFrom, ftpFctRenTo,
    ftpFctSize, ftpFctDele,    ftpFctPwd,   ftpFctAbortXfer, ftpFctQuote, ftpFctQuit};
