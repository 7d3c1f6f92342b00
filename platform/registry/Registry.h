#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

enum class RootKey { LocalMachine, CurrentUser };

// A failed registry operation or a value read with the wrong type.
class ERegistryException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The settings store in the manner of the class library's TRegistry: a key is
// opened under a root, then its values are read and written. Every open
// re-reads the store's file, every write replaces it atomically.
class TRegistry
{
public:
    TRegistry(); // root CurrentUser, no key open
    ~TRegistry();

    void SetRootKey(RootKey root);
    // Opens a key path such as "Software\\Orvel Brana\\Tarvolo"; with canCreate
    // a missing key is created. Returns false when the key cannot be opened.
    bool OpenKey(const std::string& key, bool canCreate);
    void CloseKey();
    bool KeyExists(const std::string& key);

    bool ValueExists(const std::string& name);
    // A missing value reads as "". A value that is not a string throws.
    std::string ReadString(const std::string& name);
    // A missing value or one that is not an integer throws.
    int32_t ReadInteger(const std::string& name);
    // Throws ERegistryException when the store cannot be written.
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
