/*
 * Tests the cross-process named lock and the two helpers it rests on: `LockFileName`, which turns
 * a lock name into a file name, and `DefaultLockFolder`, which picks the folder for lock files.
 * Each `TNamedMutex` test works in a fresh temporary folder and passes it in explicitly. The
 * folder is a not-yet-existing `locks` subfolder, so the mutex has to create it. `Holder` forks a
 * child process that takes a name and keeps it until the parent lets it go, so holding across
 * processes can be checked, including a holder that is killed.
 */
#include "platform/sync/NamedMutex.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::LockFileName;
using platform::TNamedMutex;

namespace {

struct NameCase
{
    const char* name;
    const char* fileName;
};

TEST(LockFileNameTest, EscapesLikeServiceNames)
{
    // Lowercase ASCII letters, digits, `.`, `_` and `-` pass through. Any other byte becomes `%`
    // plus two uppercase hex digits, for example `#` becomes `%23` and the byte `0x80` becomes
    // `%80`. Names that are exactly `.` or `..` are escaped whole, and a literal `%` is escaped
    // too, so no two names map to the same file.
    const NameCase cases[] = {
        {"Tarvolo", "tarvolo"},
        {"Tarvolo#2", "tarvolo%232"},
        {"Server FTP for Tarvolo", "server%20ftp%20for%20tarvolo"},
        {"a.b_c-d09", "a.b_c-d09"},
        {"Tarvolo - DDE -> FTP", "tarvolo%20-%20dde%20-%3E%20ftp"},
        {"\xE8\x80", "%E8%80"},
        {"../etc/passwd", "..%2Fetc%2Fpasswd"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"%41", "%2541"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LockFileName(c.name), c.fileName) << c.name;
}

TEST(LockFileNameTest, LongNamesStayDistinctAndFitAFileName)
{
    // Each `#` escapes to three characters, so 301 bytes of input give over 900 characters. The
    // name has to be shortened, and the result must still tell the two names apart.
    const std::string head(300, '#');
    const std::string a = LockFileName(head + "a");
    const std::string b = LockFileName(head + "b");
    EXPECT_NE(a, b);
    EXPECT_LE(a.size(), 255u);
    // The head is cut between escapes, never inside one.
    const std::size_t tilde = a.find('~');
    ASSERT_NE(tilde, std::string::npos);
    // The head is all `%23` escapes, so a cut between escapes puts the `~` at a multiple of three.
    EXPECT_EQ(tilde % 3, 0u);
    EXPECT_EQ(a.substr(0, 3), "%23");
    // A 200-character name already fits and is left untouched, so shortening only applies above
    // some limit.
    EXPECT_EQ(LockFileName(std::string(200, 'x')), std::string(200, 'x'));
}

TEST(LockFolderTest, RuntimeFolderFirstElseTmpOfTheUser)
{
    // The variable is saved so that the loop's changes do not leak into later tests.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedValue = saved ? saved : "";
    const std::string fallback = "/tmp/locks-" + std::to_string(geteuid());
    const struct
    {
        const char* runtime; // nullptr: not set
        std::string folder;
    } cases[] = {{"/run/user/1000", "/run/user/1000/locks"}, {"", fallback}, {nullptr, fallback}};
    for (const auto& c : cases) {
        if (c.runtime)
            setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(platform::DefaultLockFolder(), c.folder) << (c.runtime ? c.runtime : "unset");
    }
    if (saved)
        setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

// `QTemporaryDir` removes its folder and all its contents when the fixture is destroyed, so every
// test starts with no lock folder.
class NamedMutexTest : public ::testing::Test
{
  protected:
    std::string Folder() const { return dir_.path().toStdString() + "/locks"; }

    QTemporaryDir dir_;
};

TEST_F(NamedMutexTest, SecondHolderInTheSameProcessSeesTheName)
{
    // The first mutex is held through a pointer so it can be destroyed partway through, after the
    // name has already been taken again.
    auto first = std::make_unique<TNamedMutex>("Tarvolo", Folder());
    ASSERT_TRUE(first->Owned()) << first->ErrorCode();
    TNamedMutex second("Tarvolo", Folder());
    // A second object in the same process does not get the name; ownership is exclusive even
    // inside one process.
    EXPECT_TRUE(second.AlreadyExists());
    TNamedMutex otherName("Tarvolo#2", Folder());
    EXPECT_TRUE(otherName.Owned());

    // After `Release` the name is free for a new object, while the released object itself still
    // exists.
    first->Release();
    EXPECT_EQ(first->GetState(), TNamedMutex::State::Released);
    TNamedMutex third("Tarvolo", Folder());
    EXPECT_TRUE(third.Owned());
    first.reset();
    // Letter case does not make another name.
    TNamedMutex upper("TARVOLO", Folder());
    EXPECT_TRUE(upper.AlreadyExists());
}

TEST_F(NamedMutexTest, FolderIsMadePrivate)
{
    TNamedMutex mutex("Tarvolo", Folder());
    ASSERT_TRUE(mutex.Owned());
    struct stat st
    {
    };
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may enter the folder: mode 0700 exactly.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(mutex.Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Only group and other bits are checked on the lock file; the owner's bits are left to the
    // implementation.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(mutex.Path(), Folder() + "/tarvolo");
}

TEST_F(NamedMutexTest, OpenFolderOfOursIsClosed)
{
    // The folder already exists, is opened up to 0777, and the mutex is expected to tighten it
    // back to 0700.
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    ASSERT_EQ(chmod(Folder().c_str(), 0777), 0);
    TNamedMutex mutex("Tarvolo", Folder());
    ASSERT_TRUE(mutex.Owned());
    struct stat st
    {
    };
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedMutexTest, UntrustedPlacesAreRefused)
{
    const std::string target = dir_.path().toStdString() + "/elsewhere";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    // A symlink where the folder should be is refused with `ENOTDIR`, even though its target is a
    // private folder.
    ASSERT_EQ(symlink(target.c_str(), Folder().c_str()), 0);
    TNamedMutex viaLink("Tarvolo", Folder());
    EXPECT_TRUE(viaLink.Failed());
    EXPECT_EQ(viaLink.ErrorCode(), ENOTDIR);

    const std::string missingParent = dir_.path().toStdString() + "/no/such/locks";
    // Only the last folder is created, never missing parents, so `ENOENT` is reported.
    TNamedMutex noParent("Tarvolo", missingParent);
    EXPECT_TRUE(noParent.Failed());
    EXPECT_EQ(noParent.ErrorCode(), ENOENT);

    // Something else than a plain file sitting under the lock's name.
    const std::string realFolder = dir_.path().toStdString() + "/real";
    ASSERT_EQ(mkdir(realFolder.c_str(), 0700), 0);
    // The three entries are named by the escaped forms of the three names below: a FIFO, a symlink
    // and a directory. Each must make the mutex fail.
    ASSERT_EQ(mkfifo((realFolder + "/tarvolo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), (realFolder + "/portavo").c_str()), 0);
    ASSERT_EQ(mkdir((realFolder + "/pontex").c_str(), 0700), 0);
    for (const char* name : {"Tarvolo", "Portavo", "Pontex"}) {
        TNamedMutex odd(name, realFolder);
        EXPECT_TRUE(odd.Failed()) << name;
        EXPECT_NE(odd.ErrorCode(), 0) << name;
    }
}

TEST_F(NamedMutexTest, EmptyNameIsAnUnnamedMutex)
{
    // An empty name gives no exclusion: two objects with the same empty name both own.
    TNamedMutex a("", Folder());
    TNamedMutex b("", Folder());
    EXPECT_TRUE(a.Owned());
    EXPECT_TRUE(b.Owned());
}

// A holder in another process: it takes the name, says so on a pipe, and
// keeps it until its other pipe closes or it is killed.
class Holder
{
  public:
    // Uses two pipes. The child reports one byte, `O` when it owns the name and `X` otherwise. It
    // then blocks on the other pipe until end of file. `_exit` skips the test framework's exit
    // handlers in the child. If a pipe cannot be made, `pid_` stays -1 and `Holds` returns false.
    Holder(const std::string& name, const std::string& folder)
    {
        int toParent[2];
        int toChild[2];
        if (pipe(toParent) != 0 || pipe(toChild) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(toParent[0]);
            close(toChild[1]);
            TNamedMutex mutex(name, folder);
            const char state = mutex.Owned() ? 'O' : 'X';
            if (write(toParent[1], &state, 1) != 1)
                _exit(2);
            char byte;
            while (read(toChild[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        // Each side closes the ends it does not use. Otherwise the child's read would never see
        // end of file when the parent closes `toChild_`.
        close(toParent[1]);
        close(toChild[0]);
        fromChild_ = toParent[0];
        toChild_ = toChild[1];
    }
    ~Holder()
    {
        // Closing the write end comes before `waitpid`, because it is what lets the child leave
        // its read loop.
        if (toChild_ >= 0)
            close(toChild_);
        if (fromChild_ >= 0)
            close(fromChild_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }

    // Blocks until the child has tried; true when it owns the name.
    bool Holds()
    {
        char state = 0;
        // `read` returns 0 if the child exits before writing, which also counts as not holding.
        return pid_ > 0 && read(fromChild_, &state, 1) == 1 && state == 'O';
    }
    // Lets the child end normally, or kills it as a crash would.
    void End(bool crash)
    {
        if (crash)
            kill(pid_, SIGKILL);
        close(toChild_);
        toChild_ = -1;
        // Waiting for the child makes sure it is gone before the next mutex tries the name.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
};

TEST_F(NamedMutexTest, NameHeldByAnotherProcessUntilItEnds)
{
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "holder killed" : "holder exits");
        Holder holder("Tarvolo#2", Folder());
        ASSERT_TRUE(holder.Holds());

        TNamedMutex same("Tarvolo#2", Folder());
        EXPECT_TRUE(same.AlreadyExists());
        EXPECT_FALSE(same.Owned());
        TNamedMutex different("Tarvolo", Folder());
        EXPECT_TRUE(different.Owned());

        holder.End(crash);
        TNamedMutex next("Tarvolo#2", Folder());
        EXPECT_TRUE(next.Owned());
    }
}

TEST_F(NamedMutexTest, ReleasedNameIsFreeForAnotherProcess)
{
    TNamedMutex mine("Tarvolo", Folder());
    ASSERT_TRUE(mine.Owned());
    {
        // The refused holder lives in its own scope so that its destructor has reaped the child
        // before `Release` is called.
        Holder refused("Tarvolo", Folder());
        EXPECT_FALSE(refused.Holds());
    }
    mine.Release();
    Holder accepted("Tarvolo", Folder());
    EXPECT_TRUE(accepted.Holds());
}

} // namespace
