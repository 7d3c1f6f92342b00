/*
 * Implements TRegistry on top of RegistryStore. The object holds only a root and an optional open
 * key path, and each call loads or updates the root's file afresh. Reads go through Impl::Find,
 * which parses the current file and copies out one line. Writes and deletes pass a change function
 * to RegistryStore::Update that edits the parsed document. Store failures come back as false from
 * OpenKey and DeleteValue and as ERegistryException from the writes.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/RegistryStore.h"

#include <optional>
#include <system_error>

namespace platform {

namespace {

// "\Software\X\" and "Software\X" name the same key. A path with an empty
// part or a character the file cannot hold in a header names none.
std::optional<std::string> NormaliseKeyPath(const std::string& key)
{
    // Stripping both ends means "\" and "" both name the root; a doubled backslash left inside
    // means an empty part.
    std::string_view path = key;
    while (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (path.find("\\\\") != std::string_view::npos)
        return std::nullopt;
    for (char c : path) {
        if (c == '\n' || c == '\r' || c == '\0')
            return std::nullopt;
    }
    return std::string(path);
}

// A line break would split the value's line in the file, so Write refuses a name or string holding
// one, or a NUL.
bool Storable(const std::string& text)
{
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\0')
            return false;
    }
    return true;
}

std::string Quoted(const std::string& name)
{
    return "'" + name + "'";
}

[[noreturn]] void ThrowSetFailed(const std::string& name)
{
    throw ERegistryException("Failed to set data for " + Quoted(name));
}

[[noreturn]] void ThrowGetFailed(const std::string& name)
{
    throw ERegistryException("Failed to get data for " + Quoted(name));
}

[[noreturn]] void ThrowInvalidType(const std::string& name)
{
    throw ERegistryException("Invalid data type for " + Quoted(name));
}

} // namespace

struct TRegistry::Impl
{
    // currentKey holds the normalised path; an empty string is the root itself, while nullopt
    // means no key is open.
    RootKey root = RootKey::CurrentUser;
    std::optional<std::string> currentKey;

    // Parses the whole file on each call and returns a copy, because the document the line came
    // from is gone when the call returns. No open key, a missing section and a missing value all
    // give nullopt.
    std::optional<RegLine> Find(const std::string& name) const
    {
        if (!currentKey)
            return std::nullopt;
        const RegDocument doc = RegistryStore::Load(root);
        const RegSection* section = FindRegSection(doc, *currentKey);
        if (!section)
            return std::nullopt;
        const RegLine* line = FindRegValue(*section, name);
        if (!line)
            return std::nullopt;
        return *line;
    }

    void Write(const std::string& name, RegValueType type, const std::string& text, uint32_t dword)
    {
        // Refused input gets the same message as a failed write and is reported before the file is
        // touched.
        if (!currentKey || !Storable(name) || (type == RegValueType::String && !Storable(text)))
            ThrowSetFailed(name);
        const std::string key = *currentKey;
        // Only std::system_error from the store becomes the set-failed message; other exceptions
        // pass through.
        try {
            RegistryStore::Update(root, [&](RegDocument& doc) {
                RegSection* section = FindRegSection(doc, key);
                if (!section) {
                    // Deleted by someone else since it was opened: bring it
                    // back rather than lose the value.
                    doc.sections.push_back(RegSection{});
                    section = &doc.sections.back();
                    section->ours = true;
                    section->keyPath = key;
                }
                RegLine* line = FindRegValue(*section, name);
                if (!line) {
                    section->lines.push_back(RegLine{});
                    line = &section->lines.back();
                    line->isValue = true;
                    line->name = name;
                }
                // Overwriting an Other value turns it into the new type. raw is cleared because
                // SerializeRegFile writes String and Dword lines from their fields.
                line->type = type;
                line->text = text;
                line->dword = dword;
                line->raw.clear();
                return true;
            });
        } catch (const std::system_error&) {
            ThrowSetFailed(name);
        }
    }
};

TRegistry::TRegistry() : impl_(std::make_unique<Impl>()) {}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(RootKey root)
{
    // The open path belongs to the old root's file, so it is closed before the root changes.
    CloseKey();
    impl_->root = root;
}

RootKey TRegistry::GetRootKey() const
{
    return impl_->root;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate)
{
    // Closing first means a failed open leaves no key open.
    CloseKey();
    const std::optional<std::string> path = NormaliseKeyPath(key);
    if (!path)
        return false;
    // Existence counts subkeys, so Software opens without any write when only Software\X has a
    // section.
    if (!RegKeyExists(RegistryStore::Load(impl_->root), *path)) {
        if (!canCreate)
            return false;
        try {
            RegistryStore::Update(impl_->root, [&](RegDocument& doc) {
                // The check above ran without the lock; if a section appeared since, the change
                // returns false and nothing is written twice.
                if (FindRegSection(doc, *path))
                    return false;
                doc.sections.push_back(RegSection{});
                doc.sections.back().ours = true;
                doc.sections.back().keyPath = *path;
                return true;
            });
        } catch (const std::system_error&) {
            return false;
        }
    }
    impl_->currentKey = *path;
    return true;
}

void TRegistry::CloseKey()
{
    impl_->currentKey.reset();
}

std::string TRegistry::CurrentPath() const
{
    return impl_->currentKey.value_or(std::string());
}

bool TRegistry::KeyExists(const std::string& key)
{
    const std::optional<std::string> path = NormaliseKeyPath(key);
    return path && RegKeyExists(RegistryStore::Load(impl_->root), *path);
}

bool TRegistry::ValueExists(const std::string& name)
{
    return impl_->Find(name).has_value();
}

TRegDataType TRegistry::GetDataType(const std::string& name)
{
    const std::optional<RegLine> line = impl_->Find(name);
    if (!line)
        return TRegDataType::rdUnknown;
    switch (line->type) {
    case RegValueType::String:
        return TRegDataType::rdString;
    case RegValueType::Dword:
        return TRegDataType::rdInteger;
    case RegValueType::Other:
        break;
    }
    return TRegDataType::rdUnknown;
}

std::string TRegistry::ReadString(const std::string& name)
{
    const std::optional<RegLine> line = impl_->Find(name);
    if (!line)
        return std::string();
    if (line->type != RegValueType::String)
        ThrowInvalidType(name);
    return line->text;
}

int32_t TRegistry::ReadInteger(const std::string& name)
{
    const std::optional<RegLine> line = impl_->Find(name);
    if (!line)
        ThrowGetFailed(name);
    if (line->type != RegValueType::Dword)
        ThrowInvalidType(name);
    // The stored 32 bits are reinterpreted: ffffffff reads as -1, and WriteInteger(-1) stores
    // ffffffff.
    return static_cast<int32_t>(line->dword);
}

void TRegistry::WriteString(const std::string& name, const std::string& value)
{
    impl_->Write(name, RegValueType::String, value, 0);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value)
{
    impl_->Write(name, RegValueType::Dword, std::string(), static_cast<uint32_t>(value));
}

bool TRegistry::DeleteValue(const std::string& name)
{
    if (!impl_->currentKey)
        return false;
    const std::string key = *impl_->currentKey;
    bool deleted = false;
    try {
        RegistryStore::Update(impl_->root, [&](RegDocument& doc) {
            RegSection* section = FindRegSection(doc, key);
            // Returning false leaves the file unwritten when the section or the value is missing.
            if (!section)
                return false;
            auto& lines = section->lines;
            for (auto it = lines.begin(); it != lines.end(); ++it) {
                if (it->isValue && SameRegName(it->name, name)) {
                    // Returning right after erase keeps the erased iterator from being used again.
                    lines.erase(it);
                    deleted = true;
                    return true;
                }
            }
            return false;
        });
    } catch (const std::system_error&) {
        return false;
    }
    // If Update throws after the change has run, the catch above returns false, so true means the
    // rewrite succeeded.
    return deleted;
}

} // namespace platform
