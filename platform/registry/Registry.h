#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

enum class RootKey
{
    LocalMachine,
    CurrentUser
};

// A failed registry operation or a value read with the wrong type.
class ERegistryException : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// The type of a stored value; rdUnknown for one that is missing or of a type
// that this store only keeps (a hex value of a hand-edited file).
enum class TRegDataType
{
    rdUnknown,
    rdString,
    rdInteger
};

// The settings store in the manner of the class library's TRegistry: a key is
// opened under a root, then its values are read and written. Every open and
// every read looks at the store's file as it is then, and every write
// replaces it atomically, so other objects and processes sharing the store
// see each other's changes.
// Errors raised (ERegistryException), as the class library words them:
// "Failed to set data for 'Name'" (a write that failed, or no key open),
// "Failed to get data for 'Name'" (an integer that is missing) and
// "Invalid data type for 'Name'" (a value of another type).
class TRegistry
{
  public:
    TRegistry(); // root CurrentUser, no key open
    ~TRegistry();

    // Closes the open key.
    void SetRootKey(RootKey root);
    RootKey GetRootKey() const;
    // Opens a key path such as "Software\\Orvel Brana\\Tarvolo"; with canCreate
    // a missing key is created. Returns false when the key cannot be opened
    // (or created). A path is always taken from the root, with or without a
    // leading backslash, whatever key was open before.
    bool OpenKey(const std::string& key, bool canCreate);
    void CloseKey();
    // The open key's path ("" when none is open).
    std::string CurrentPath() const;
    bool KeyExists(const std::string& key);

    bool ValueExists(const std::string& name);
    TRegDataType GetDataType(const std::string& name);
    // A missing value reads as "". A value that is not a string throws.
    std::string ReadString(const std::string& name);
    // A missing value or one that is not an integer throws.
    int32_t ReadInteger(const std::string& name);
    // Throws ERegistryException when the store cannot be written, no key is
    // open, or the name or text holds a line break or NUL (the file form
    // cannot keep them).
    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, int32_t value);
    bool DeleteValue(const std::string& name);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The folder of the store: $REGISTRY_HOME, else $XDG_CONFIG_HOME/registry,
// else ~/.config/registry.
std::string RegistryHome();

} // namespace platform
