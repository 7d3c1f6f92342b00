// Whole-file writes that report every failure: a full device, a path that
// cannot be made, a folder that cannot be locked, and what a failed append
// leaves.
#include "platform/fs/FileError.h"
#include "platform/fs/FileWrite.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::EFileError;

#if defined(__x86_64__)
constexpr std::uint32_t kThisArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kThisArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kThisArch = 0;
#endif

// From here on the kernel answers every flock of the calling thread, and of
// no other, with error. False where the kernel takes no such filter.
bool RefuseFlockOnThisThread(int error)
{
    if (kThisArch == 0)
        return false;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThisArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs write on a thread of its own, which the filter ends with, its flocks
// failing with ENOLCK as on a network share mounted without its lock
// service; the error that write threw in code and message. False where the
// kernel takes no system call filter.
bool WithFlockRefused(const std::function<void()>& write, int& code, std::string& message)
{
    bool filtered = false;
    std::thread([&] {
        filtered = RefuseFlockOnThisThread(ENOLCK);
        if (!filtered)
            return;
        try {
            write();
        } catch (const EFileError& error) {
            code = error.Code();
            message = error.what();
        }
    }).join();
    return filtered;
}

using TAppend = std::function<void(const std::string&, std::string_view, mode_t)>;

// The two appends, each by its name.
const std::pair<const char*, TAppend> kAppends[] = {
    {"AppendWhole", platform::AppendWhole},
    {"AppendDurably", platform::AppendDurably},
};

// Starts body in a child process whose files may not grow past limit bytes
// (a write beyond fails with EFBIG, as on a full disk); body's result is the
// child's exit code.
pid_t StartWithFileLimit(rlim_t limit, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        ::_exit(::setrlimit(RLIMIT_FSIZE, &small) == 0 ? body() : 100);
    }
    return child;
}

// The child's exit code once it has ended, -1 when it did not exit.
int ExitCode(pid_t child)
{
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class FileWrite : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(Folder.isValid()); }
    std::string Path(const std::string& name) const
    {
        return Folder.path().toStdString() + "/" + name;
    }
    QTemporaryDir Folder;
};

TEST_F(FileWrite, WritesReplacesAndAppendsWholeFiles)
{
    const std::string path = Path("a.txt");
    platform::WriteWholeFile(path, "first\r\n");
    platform::WriteWholeFile(path, "2\r\n");
    EXPECT_EQ(ReadWholeFile(path), "2\r\n");
    platform::AppendDurably(path, "3\r\n", 0600);
    EXPECT_EQ(ReadWholeFile(path), "2\r\n3\r\n");
    platform::AppendWhole(path, "3b\r\n", 0600);
    platform::SyncFile(path);
    EXPECT_EQ(ReadWholeFile(path), "2\r\n3\r\n3b\r\n");
    platform::ReplaceDurably(path, "4\r\n", 0600);
    EXPECT_EQ(ReadWholeFile(path), "4\r\n");
    struct stat st
    {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.path().toStdString()),
                            std::filesystem::directory_iterator()),
              1);

    std::string bytes = "old";
    EXPECT_TRUE(platform::ReadFileIfExists(path, bytes));
    EXPECT_EQ(bytes, "4\r\n");
    EXPECT_FALSE(platform::ReadFileIfExists(Path("missing"), bytes));
    EXPECT_EQ(bytes, "");
}

// The new contents are on the disk before they take the old ones' place,
// which waits for the folder's lock.
TEST_F(FileWrite, AReplacementIsReadyBeforeItWaitsForTheFolderAndTakesThePlace)
{
    const std::string path = Path("a.txt");
    platform::WriteWholeFile(path, "old\r\n");
    const int folder = open(Folder.path().toStdString().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    std::atomic<bool> ready{false};
    std::string atReady;
    std::string atReplaced;
    std::thread replacement([&] {
        try {
            platform::ReplaceDurably(
                path, "new\r\n", 0600,
                [&] {
                    atReady = ReadWholeFile(path);
                    ready = true;
                },
                [&] { atReplaced = ReadWholeFile(path); });
        } catch (const EFileError&) {
            ready = true;
        }
    });
    while (!ready)
        std::this_thread::yield();
    EXPECT_EQ(atReady, "old\r\n");
    EXPECT_EQ(ReadWholeFile(path), "old\r\n");
    close(folder);
    replacement.join();
    EXPECT_EQ(atReplaced, "new\r\n");
    EXPECT_EQ(ReadWholeFile(path), "new\r\n");
}

TEST_F(FileWrite, EveryFailureIsReported)
{
    // A full device takes nothing.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_THROW(platform::WriteWholeFile("/dev/full", "x"), EFileError);
        EXPECT_THROW(platform::AppendDurably("/dev/full", "x", 0600), EFileError);
        EXPECT_THROW(platform::AppendWhole("/dev/full", "x", 0600), EFileError);
    }
    // A folder where the file should be, or no folder for it.
    std::filesystem::create_directory(Path("dir"));
    EXPECT_THROW(platform::WriteWholeFile(Path("dir"), "x"), EFileError);
    EXPECT_THROW(platform::AppendDurably(Path("dir"), "x", 0600), EFileError);
    EXPECT_THROW(platform::AppendWhole(Path("dir"), "x", 0600), EFileError);
    EXPECT_THROW(platform::SyncFile(Path("missing")), EFileError);
    EXPECT_THROW(platform::ReplaceDurably(Path("dir"), "x", 0600), EFileError);
    EXPECT_THROW(platform::ReplaceDurably(Path("none/a.txt"), "x", 0600), EFileError);
    std::string ignored;
    EXPECT_THROW(platform::ReadFileIfExists(Path("dir"), ignored), EFileError);
    try {
        platform::WriteWholeFile(Path("none/a.txt"), "x");
        ADD_FAILURE() << "no error";
    } catch (const EFileError& error) {
        EXPECT_NE(std::string(error.what()).find("a.txt"), std::string::npos) << error.what();
    }
    // The failed replacements leave no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.path().toStdString()),
                            std::filesystem::directory_iterator()),
              1);
}

// An append that fails half-way (the file may grow by 3 bytes only) takes
// its part back: the next record does not begin inside it.
TEST_F(FileWrite, AFailedAppendLeavesTheFileAsItWas)
{
    for (const auto& [name, append] : kAppends) {
        SCOPED_TRACE(name);
        const std::string path = Path(name);
        platform::WriteWholeFile(path, "first\r\n");
        const TAppend fails = append;
        const pid_t child = StartWithFileLimit(10, [&] {
            try {
                fails(path, "0123456789\r\n", 0600);
            } catch (const EFileError&) {
                return 0;
            }
            return 1;
        });
        EXPECT_EQ(ExitCode(child), 0);
        EXPECT_EQ(ReadWholeFile(path), "first\r\n");
    }
}

// Two processes append to one file, every append of the first one failing
// (it may not grow the file past its size): the second one's lines all stay,
// whole and in order, however the two meet.
TEST_F(FileWrite, AFailingAppenderNeverCutsAnotherOnesLines)
{
    constexpr int kLines = 20000;
    for (const auto& [name, append] : kAppends) {
        SCOPED_TRACE(name);
        const std::string path = Path(name);
        const std::string head = "first line\r\n";
        platform::WriteWholeFile(path, head);
        const TAppend failing = append;
        const pid_t first = StartWithFileLimit(4, [&] {
            int taken = 0;
            for (int i = 0; i < kLines; ++i) {
                try {
                    failing(path, "from the failing one\r\n", 0600);
                    ++taken;
                } catch (const EFileError&) {
                }
            }
            return taken == 0 ? 0 : 1;
        });
        ASSERT_GT(first, 0);
        std::string expected = head;
        for (int i = 0; i < kLines; ++i)
            expected += "line " + std::to_string(i) + "\r\n";
        int failures = 0;
        for (int i = 0; i < kLines; ++i) {
            try {
                platform::AppendWhole(path, "line " + std::to_string(i) + "\r\n", 0600);
            } catch (const EFileError&) {
                ++failures;
            }
        }
        EXPECT_EQ(ExitCode(first), 0);
        EXPECT_EQ(failures, 0);
        const std::string written = ReadWholeFile(path);
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
    }
}

TEST_F(FileWrite, AReplacementWhoseFolderCannotBeMadeDurableIsReported)
{
    // A folder that takes new names but cannot be opened to sync them.
    std::filesystem::create_directory(Path("blind"));
    ::chmod(Path("blind").c_str(), 0300);
    if (::access(Path("blind").c_str(), R_OK) == 0)
        GTEST_SKIP() << "the folder stays readable for this user";
    EXPECT_THROW(platform::ReplaceDurably(Path("blind/a.txt"), "x", 0600), EFileError);
    ::chmod(Path("blind").c_str(), 0700);
}

TEST_F(FileWrite, AReplacementInAFolderThatCannotBeLockedIsReportedAndNotMade)
{
    const std::string path = Path("a.txt");
    platform::ReplaceDurably(path, "old\r\n", 0600);
    bool replaced = false;
    int code = 0;
    std::string message;
    if (!WithFlockRefused(
            [&] {
                platform::ReplaceDurably(path, "new\r\n", 0600, {},
                                         [&replaced] { replaced = true; });
            },
            code, message))
        GTEST_SKIP() << "the kernel takes no system call filter here";
    EXPECT_EQ(code, ENOLCK) << message;
    EXPECT_NE(message.find("lock"), std::string::npos) << message;
    EXPECT_NE(message.find(Folder.path().toStdString()), std::string::npos) << message;
    // Not carried out unlocked: the old contents stay, alone.
    EXPECT_FALSE(replaced);
    EXPECT_EQ(ReadWholeFile(path), "old\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.path().toStdString()),
                            std::filesystem::directory_iterator()),
              1);
}

// An append takes its turn under the file's lock: without it, it is not
// made, and says so.
TEST_F(FileWrite, AnAppendToAFileThatCannotBeLockedIsReportedAndNotMade)
{
    for (const auto& [name, append] : kAppends) {
        SCOPED_TRACE(name);
        const std::string path = Path(name);
        platform::WriteWholeFile(path, "old\r\n");
        const TAppend unlocked = append;
        int code = 0;
        std::string message;
        if (!WithFlockRefused([&] { unlocked(path, "new\r\n", 0600); }, code, message))
            GTEST_SKIP() << "the kernel takes no system call filter here";
        EXPECT_EQ(code, ENOLCK) << message;
        EXPECT_NE(message.find("lock"), std::string::npos) << message;
        EXPECT_EQ(ReadWholeFile(path), "old\r\n");
    }
}

TEST_F(FileWrite, AnOverwriteOfTheStartKeepsTheRest)
{
    platform::OverwriteStart(Path("r"), "abcdef", 0600);
    platform::OverwriteStart(Path("r"), "XY", 0600);
    EXPECT_EQ(ReadWholeFile(Path("r")), "XYcdef");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(Path("r").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_THROW(platform::OverwriteStart("/dev/full", "x", 0600), EFileError);
    }
    EXPECT_THROW(platform::OverwriteStart(Path("none/r"), "x", 0600), EFileError);
}

} // namespace
