/*
 * Matches names against Windows wildcards and lists a host folder the way a Windows directory
 * search does. FindFirst splits the pattern into folder and mask, reads the whole folder at once,
 * and keeps each entry that passes the mask. It stats each kept entry, resolving symbolic links
 * subject to a root check, and filters it by attributes. The results are stored, FindNext hands
 * them out one by one, and FindClose or the next FindFirst discards them. FileGetAttr applies the
 * same attribute rules to a single path.
 */
#include "platform/fs/FileSearch.h"

#include "platform/fs/FileOps.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace platform {
namespace {

char Lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Greedy wildcard match that backtracks to the last '*': on a mismatch the star takes one more
// character of the name and matching resumes after it. For "ab.txt" against "*.txt", the star
// first takes nothing and '.' fails against 'a' and then 'b'. The star grows to "ab", ".txt" then
// matches, and the trailing loop finds the mask used up.
bool Match(std::string_view name, std::string_view mask)
{
    size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name, so "abc" matches "abc**".
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

// Only the owner's write bit decides read-only, and "." and ".." are never hidden. Anything that
// is neither a directory nor a regular file, a bare link included, counts as a system entry.
int AttributesOf(const std::string& name, const struct stat& st)
{
    int attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else
        attr |= faArchive;
    if (!(st.st_mode & S_IWUSR))
        attr |= faReadOnly;
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attr |= faHidden;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        attr |= faSysFile;
    return attr;
}

// root is compared as a plain string with the resolved path, so it must be in the resolved form
// realpath yields, without a trailing slash. The '/' test keeps "/srv/ab" from counting as under
// "/srv/a", and a path that cannot be resolved is never under root.
bool LeadsUnder(const std::string& path, const std::string& root)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr)
        return false;
    const std::string real = buf;
    return root == "/" || real == root ||
           (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
            real[root.size()] == '/');
}

} // namespace

bool MatchesMask(std::string_view name, std::string_view mask)
{
    // "*.*" stands for every name, as "*." followed by anything would.
    if (mask == "*.*" || mask == "*")
        return true;
    // A name without a point is matched against the mask minus its ".*", so "README" matches
    // "READ*.*" through "READ*".
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return Match(name, mask.substr(0, mask.size() - 2));
    return Match(name, mask);
}

// found holds the whole listing of the last FindFirst; next is the index of the entry FindNext
// hands out next.
struct TFileSearch::Impl
{
    std::vector<TSearchRec> found;
    size_t next = 0;
};

TFileSearch::TFileSearch() : impl_(std::make_unique<Impl>()) {}
TFileSearch::~TFileSearch() = default;

bool TFileSearch::FindFirst(const std::string& hostPattern, int attributes, TSearchRec& rec,
                            const std::string& rootFolder)
{
    // Drops any earlier listing first, so a folder that cannot be opened leaves FindNext returning
    // false.
    FindClose();
    const size_t slash = hostPattern.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string(1, '/')
                                                          : hostPattern.substr(0, slash);
    const std::string mask =
        slash == std::string::npos ? hostPattern : hostPattern.substr(slash + 1);
    std::string folderNorm = folder;
    while (folderNorm.size() > 1 && folderNorm.back() == '/')
        folderNorm.pop_back();
    // Trailing slashes are stripped first, so a pattern whose folder is written as "root/" still
    // counts as the root.
    const bool isRoot = !rootFolder.empty() && folderNorm == rootFolder;

    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    std::vector<TSearchRec> entries;
    while (struct dirent* ent = ::readdir(dir)) {
        const std::string name = ent->d_name;
        if (isRoot && (name == "." || name == ".."))
            continue;
        if (!MatchesMask(name, mask))
            continue;
        struct stat st
        {
        };
        const std::string full = folderNorm + "/" + name;
        if (::lstat(full.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            // A link shows what it leads to, unless that lies outside the
            // root folder: then the link is shown as it is, with nothing
            // of the file behind it (no size, no dates).
            struct stat target
            {
            };
            if (::stat(full.c_str(), &target) != 0)
                continue;
            if (!rootFolder.empty() && !LeadsUnder(full, rootFolder)) {
                // Such a bare link gets faArchive and faSysFile from AttributesOf, so a search
                // shows it only when faSysFile is asked for. Its time stays the link's own, from
                // lstat.
                st.st_size = 0;
                st.st_mode = S_IFLNK | 0777;
            } else {
                st = target;
            }
        }
        TSearchRec r;
        r.Name = name;
        r.Attr = AttributesOf(name, st);
        // An entry is skipped when it carries a directory, hidden or system bit the caller did not
        // ask for; a hidden folder needs both faDirectory and faHidden.
        const int special = r.Attr & (faDirectory | faHidden | faSysFile);
        if ((special & ~attributes) != 0)
            continue;
        r.Size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        r.MTime = st.st_mtime;
        r.Time = DateTimeToFileDate(st.st_mtime);
        entries.push_back(std::move(r));
    }
    ::closedir(dir);
    // "." and ".." first, as a Windows search gives them; the rest in the
    // order of the folder.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const TSearchRec& r) { return r.Name == "." || r.Name == ".."; });
    impl_->found = std::move(entries);
    impl_->next = 0;
    return FindNext(rec);
}

bool TFileSearch::FindNext(TSearchRec& rec)
{
    if (impl_->next >= impl_->found.size())
        return false;
    rec = impl_->found[impl_->next++];
    return true;
}

void TFileSearch::FindClose()
{
    impl_->found.clear();
    impl_->next = 0;
}

int FileGetAttr(const std::string& path)
{
    struct stat st
    {
    };
    // stat follows links, and the hidden rule looks only at the part after the last slash.
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    const size_t slash = path.rfind('/');
    return AttributesOf(slash == std::string::npos ? path : path.substr(slash + 1), st);
}

} // namespace platform
