// Feeds an arbitrary byte stream to the FTP server's command path: the
// control connection's receive buffer and line splitter, the splitting of a
// line into keyword and parameters, the numbers of PORT and REST, the rules
// of the current directory and of a file's full path, and the drive map that
// turns such a path into a host path. Whatever a client sends:
// - the lines are those of the stream (LF ends one, a CR before it goes
//   when the line holds more), in order, and a buffer that fills without an
//   LF gives the line "OVER";
// - a keyword is upper-case letters and digits, keyword and parameters
//   together at most 255 characters, and no reply can hold a line end;
// - the current directory stays a directory of a drive, ending with a
//   backslash, and a UNC path only when such paths are accepted; nothing,
//   "." or ".." never makes it longer;
// - a path reaches the host only as a folder under the server's root, the
//   one its parts name, and every path that leaves the root, names another
//   drive, is a UNC path or holds a NUL is refused.
// The first byte picks the receive buffer's size, the second whether UNC
// paths are accepted and how the stream is cut into receives.
#include "platform/fs/DriveMap.h"
#include "portavo/ftp/FtpSrvException.h"
#include "portavo/ftp/FtpSrvParse.h"
#include "portavo/ftp/FtpSrvPath.h"
#include "portavo/ftp/FtpString.h"
#include "tests/fuzz/FuzzStream.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A folder that does not exist: nothing on the host is ever touched.
const char kRoot[] = "/nonexistent/ftp-fuzz-root";
const char kHome[] = "C:\\TEMP\\";

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The host path that a Windows-form path names under the root, none when
// the path must be refused.
std::optional<std::string> ExpectedHost(const std::string& path)
{
    if (path.find('\0') != std::string::npos || path.size() < 2 || path[1] != ':' ||
        (path[0] != 'C' && path[0] != 'c'))
        return std::nullopt;
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 2; i <= path.size(); ++i) {
        if (i < path.size() && !IsSeparator(path[i])) {
            part += path[i];
            continue;
        }
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    std::string host = kRoot;
    for (const std::string& p : parts)
        host += "/" + p;
    return host;
}

void CheckReply(const TFtpString& answer)
{
    Check(answer.size() <= TFtpString::MaxLength);
    Check(answer.str().find('\n') == std::string::npos);
}

bool OneOf(std::string_view text, std::initializer_list<std::string_view> texts)
{
    for (std::string_view t : texts)
        if (text == t)
            return true;
    return false;
}

// The keyword as the parameters' start shows it: blanks, then the keyword's
// letters and digits in any case, then blanks.
void CheckCommandLine(const char* line, int length, const FtpSrvParse::TCommandLine& cmd)
{
    std::string text;
    for (int i = 0; i < length && text.size() < TFtpString::MaxLength; ++i) {
        if (static_cast<unsigned char>(line[i]) == 255) {
            if (i + 1 < length && static_cast<unsigned char>(line[i + 1]) == 255)
                text += line[i];
            ++i;
        } else {
            text += line[i];
        }
    }
    for (char c : cmd.Keyword)
        Check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    Check(cmd.Keyword.size() + cmd.Params.size() <= TFtpString::MaxLength);
    Check(text.size() >= cmd.Params.size() &&
          text.compare(text.size() - cmd.Params.size(), std::string::npos, cmd.Params) == 0);
    const std::string head = text.substr(0, text.size() - cmd.Params.size());
    size_t pos = head.find_first_not_of(" \t");
    pos = pos == std::string::npos ? head.size() : pos;
    for (char k : cmd.Keyword) {
        Check(pos < head.size() && static_cast<unsigned char>(head[pos]) < 128 &&
              std::toupper(static_cast<unsigned char>(head[pos])) == k);
        ++pos;
    }
    Check(head.find_first_not_of(" \t", pos) == std::string::npos);
    // The parameters begin behind the blanks, and the keyword takes every
    // letter and digit it can.
    if (!cmd.Params.empty()) {
        const auto first = static_cast<unsigned char>(cmd.Params[0]);
        Check(first != ' ' && first != '\t');
        if (cmd.Keyword.empty() || pos == head.size())
            Check(!(first < 128 && std::isalnum(first)));
    }
}

void CheckRest(const std::string& params)
{
    size_t pos = params.find_first_not_of(' ');
    pos = pos == std::string::npos ? params.size() : pos;
    std::string number;
    if (pos < params.size() && (params[pos] == '-' || params[pos] == '+'))
        number = params[pos++] == '-' ? "-" : "";
    const std::string digits = params.substr(pos);
    std::optional<int64_t> expected;
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
        number += digits;
        int64_t value = 0;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), value);
        if (error == std::errc() && end == number.data() + number.size())
            expected = value;
    }
    try {
        const int64_t value = FtpSrvParse::StrToInt64(params);
        Check(expected == value);
    } catch (const std::runtime_error& e) {
        Check(!expected);
        // what() is a C string: a NUL in the parameter ends it.
        const std::string message = "'" + params + "' is not a valid integer value";
        Check(std::string(e.what()) == message.c_str());
    }
}

void CheckPort(const std::string& params)
{
    try {
        const FtpSrvParse::TPortArgument arg = FtpSrvParse::ParsePortArgument(params);
        for (int64_t n : arg.Numbers)
            Check(n >= 0);
        Check(arg.Addr == std::to_string(arg.Numbers[0]) + "." + std::to_string(arg.Numbers[1]) +
                              "." + std::to_string(arg.Numbers[2]) + "." +
                              std::to_string(arg.Numbers[3]));
        if (arg.FitsAddressAndPort()) {
            const int port = std::stoi(arg.Port);
            Check(port >= 0 && port <= 65535 && port == arg.Numbers[4] * 256 + arg.Numbers[5]);
        } else {
            Check(arg.Port.empty());
        }
    } catch (const FtpServerException& e) {
        Check(std::string(e.what()) == "GetInteger: unexpected char");
    }
}

struct TSession
{
    platform::TDriveMap Map{kRoot};
    bool AcceptUNC = false;
    std::string Directory = kHome;
    int Mapped = 0;
    bool WasUNC = false;

    // A path that reaches the host costs the drive map a few system calls
    // a folder: the first of an input are checked, refusals always.
    void MapPath(const std::string& path)
    {
        constexpr int kMappedPerInput = 16;
        const std::optional<std::string> expected = ExpectedHost(path);
        if (expected && ++Mapped > kMappedPerInput)
            return;
        Check(Map.TryToHost(path) == expected);
    }

    void ChangeDirectory(const std::string& params, TFtpString& answer)
    {
        try {
            const std::string path = FtpSrvParse::Trim(FtpSrvPath::ToBackslashes(params));
            const std::string changed = FtpSrvPath::ResolveDirectory(Directory, path, AcceptUNC);
            Check(!changed.empty() && changed.back() == '\\');
            // Staying or going up never makes the directory longer.
            if (path.empty() || path == "." || path == "..")
                Check(changed.size() <= Directory.size());
            if (FtpSrvPath::IsUNC(changed)) {
                Check(AcceptUNC);
                WasUNC = true;
            } else {
                // (Once in a UNC directory, the drive "\:" is taken for the
                // share's own, and the share's path without its first two
                // backslashes follows it.)
                Check(changed.size() >= 3 && changed[1] == ':' && (changed[2] == '\\' || WasUNC));
            }
            if (changed != Directory) {
                Directory = changed;
                MapPath(Directory);
            }
            answer = "250 CWD command successful. \"" + FtpSrvPath::ToSlashes(Directory) +
                     "\" is current directory.";
        } catch (const std::runtime_error& e) {
            Check(OneOf(e.what(), {"Cannot accept UNC path", "Invalid directory name syntax",
                                   "Cannot accept path not relative to current directory",
                                   "Cannot accept relative path using dot notation"}));
            answer = std::string("501 CWD failed. ") + e.what();
        }
    }

    void FileCommand(const std::string& params, TFtpString& answer)
    {
        const std::string name = FtpSrvPath::PrepareFileName(params);
        try {
            const std::string path = FtpSrvPath::CombineFilePath(Directory, name);
            if (!FtpSrvPath::IsUNC(path))
                Check(path.size() >= 2 && path[1] == ':');
            MapPath(path);
            // The handlers keep a path in a TFtpString: a long one is cut.
            const TFtpString kept = path;
            if (kept.size() < path.size())
                MapPath(kept.str());
            answer = "550 '" + kept.str() + "': no such file or directory.";
        } catch (const FtpServerException& e) {
            Check(std::string_view(e.what()).substr(0, 20) == "No current dir for '");
            answer = std::string("501 ") + e.what();
        }
    }

    void Command(const char* line, int length)
    {
        const FtpSrvParse::TCommandLine cmd = FtpSrvParse::SplitCommand(line, length);
        CheckCommandLine(line, length, cmd);
        const TFtpString keyword = cmd.Keyword;
        const TFtpString params = cmd.Params;
        TFtpString answer;
        const std::string& k = keyword.str();
        if (k.empty())
            answer = "500 '" + params.str() + "': command not understood.";
        else if (k == "CWD")
            ChangeDirectory(params, answer);
        else if (k == "CDUP")
            ChangeDirectory("..", answer);
        else if (OneOf(k, {"STOR", "RETR", "APPE", "STOU", "DELE", "SIZE", "RNFR", "RNTO", "MKD",
                           "XMKD", "RMD", "XRMD", "MDTM", "LIST", "NLST"}))
            FileCommand(params, answer);
        else if (k == "PORT")
            CheckPort(params);
        else if (k == "REST")
            CheckRest(params);
        else
            answer = "500 '" + k + "': command not understood.";
        CheckReply(answer);
        CheckReply("501 " + params.str());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int bufferSize = data[0] & 0x80 ? 2048 : 2 + (data[0] & 0x7F);
    TSession session;
    session.AcceptUNC = data[1] & 1;
    TPieceSizes pieces(data[1], 80);
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    // The receive buffer as the control connection keeps it, and what its
    // lines must be.
    TReceiveBuffer buffer(bufferSize);
    std::string& pending = buffer.Pending;
    std::vector<std::string> lines, expected;
    for (size_t at = 0; at < stream.size();) {
        Check(buffer.Room() >= 1);
        const size_t n = std::min({buffer.Room(), pieces.Next(), stream.size() - at});
        buffer.Receive(stream.substr(at, n));
        at += n;

        lines.clear();
        FtpSrvParse::SplitLines(
            buffer.Bytes.data(), buffer.Held, bufferSize, [&](const char* line, int length) {
                Check(length >= 0 &&
                      (length <= bufferSize - 2 ||
                       std::string_view(line, static_cast<size_t>(length)) == "OVER"));
                lines.emplace_back(line, static_cast<size_t>(length));
                session.Command(line, length);
            });
        expected.clear();
        for (;;) {
            const size_t lf = pending.find('\n');
            if (lf == std::string::npos) {
                if (pending.size() >= static_cast<size_t>(bufferSize - 1)) {
                    expected.push_back("OVER");
                    pending.clear();
                    continue;
                }
                break;
            }
            const size_t length = lf > 1 && pending[lf - 1] == '\r' ? lf - 1 : lf;
            expected.push_back(pending.substr(0, length));
            pending.erase(0, lf + 1);
        }
        Check(lines == expected);
        Check(buffer.HoldsPending());
    }
    return 0;
}
