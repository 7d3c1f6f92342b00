#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Whole-file writes whose every step is checked: a write, flush or close
// that fails throws EFileError with the system's message, and nothing is
// reported as written that was not.

// Creates or truncates the file and writes the bytes (mode for a new file).
void WriteWholeFile(const std::string& path, std::string_view bytes, mode_t mode = 0666);

// Appends the bytes and waits until they are on the disk. A failed append
// leaves the file as it was before it. Appends to one file take turns under
// its exclusive lock (flock), so the bytes of one append are never mixed
// with another's, and a failed one takes back only its own bytes: what
// other appenders wrote stays whole. (A writer that appends without the
// lock while an append fails may leave that append's part in the file.) A
// file that cannot be locked fails the append before it is touched.
void AppendDurably(const std::string& path, std::string_view bytes, mode_t mode);

// Appends the bytes without waiting for the disk: they outlive the program
// at once, a crash of the system only once SyncFile or a durable write of
// the file has followed. A failed append leaves the file as it was before,
// under the same turns as AppendDurably.
void AppendWhole(const std::string& path, std::string_view bytes, mode_t mode);

// Creates the file (mode) when missing, and takes from an existing one every
// permission that mode lacks (it adds none), for a file whose contents only
// its owner may read; throws when it cannot be created or narrowed.
void OpenPrivately(const std::string& path, mode_t mode);

// Waits until everything written to the file is on the disk.
void SyncFile(const std::string& path);

// Replaces the file's contents at once: a crash leaves the old contents or
// the new ones, never a mix. ready runs once the new contents are written
// and on the disk, before they take the old ones' place; replaced runs as
// soon as they have (what a restart of the program reads), before the
// folder is synced for a crash of the system. The step from the new
// contents to their place and its sync take turns, for the replacements of
// one folder, under the folder's exclusive lock (flock), so a program that
// holds the folder's lock (a backup, a test) holds them there, after ready,
// until it lets go. A folder that cannot be opened, locked or synced fails
// the replacement.
void ReplaceDurably(const std::string& path, std::string_view bytes, mode_t mode,
                    const std::function<void()>& ready = {},
                    const std::function<void()>& replaced = {});

// Removes the temporary files ("<path>.XXXXXX") that replacements of the
// file left when the program died in one.
void RemoveReplacementLeftovers(const std::string& path);

// Writes a few bytes over the start of the file (created with mode when
// missing) in one write, without truncating it and without waiting for the
// disk: a process death leaves the old bytes or the new ones, a crash of
// the system either or none. For a record of fixed width, rewritten often.
void OverwriteStart(const std::string& path, std::string_view bytes, mode_t mode);

// The whole file; false when it does not exist, throws for any other error.
bool ReadFileIfExists(const std::string& path, std::string& bytes);

} // namespace platform
