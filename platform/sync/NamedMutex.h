#pragma once

#include <string>

namespace platform {

// A named mutex that lives as long as its process holds it: the lock of the
// single-instance rule. The first object for a name owns it; another object
// for the same name, in this or any other process of the user, reports that
// the name exists already. An exclusive flock on a lock file stands for the
// name, so a crashed holder frees it with its last descriptor.
class TNamedMutex
{
  public:
    enum class State
    {
        Owned,
        AlreadyExists,
        Failed,
        Released
    };

    // Creates the mutex in the default lock folder. An empty name makes an
    // unnamed mutex, which no one else can find: always owned.
    explicit TNamedMutex(const std::string& name);
    // Creates the mutex in a given lock folder. The folder is made with mode
    // 0700 when missing; one that is not a real directory of this user, or
    // that others may write, is refused rather than trusted.
    TNamedMutex(const std::string& name, const std::string& lockFolder);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    State GetState() const { return state_; }
    bool Owned() const { return state_ == State::Owned; }
    // The name is held by another live holder (the ERROR_ALREADY_EXISTS case).
    bool AlreadyExists() const { return state_ == State::AlreadyExists; }
    // The lock could not be set up at all; ErrorCode gives the errno.
    bool Failed() const { return state_ == State::Failed; }
    int ErrorCode() const { return error_; }
    const std::string& Path() const { return path_; }

    // Gives the name up; the lock file stays, since removing it could let
    // two later holders lock different files of the same name.
    void Release();

  private:
    void Open(const std::string& name, const std::string& lockFolder);

    State state_ = State::Failed;
    int error_ = 0;
    int fd_ = -1;
    std::string path_;
};

// $XDG_RUNTIME_DIR/locks, else /tmp/locks-<uid>.
std::string DefaultLockFolder();
// The file name that stands for a mutex name: lower case, every byte outside
// a-z 0-9 . _ - written as %XX; a very long name keeps its head and gets a
// hash of the whole, so it still fits a file name.
std::string LockFileName(const std::string& mutexName);

} // namespace platform
