#pragma once

#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"

#include <functional>
#include <string>

namespace platform {

// The files of the settings store on disk. Reads take the file as it is;
// every change is a read-modify-write of the whole file under an exclusive
// lock, so that changes of other objects and processes are never lost.
class RegistryStore
{
  public:
    static const char* RootName(RootKey root);
    static std::string FilePath(RootKey root);

    // The root's file as it is now; an empty document when there is none or
    // it cannot be read.
    static RegDocument Load(RootKey root);
    // Applies change to the current file and replaces the file with the
    // result unless change returns false. Throws std::system_error when the
    // folder or the file cannot be made or written; the file is then as it
    // was.
    static void Update(RootKey root, const std::function<bool(RegDocument&)>& change);
};

} // namespace platform
