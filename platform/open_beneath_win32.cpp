/*
 * Resolves relative paths below an open folder through native handle-relative opens. A path is
 * split into components that walk consumes from a queue: each one is opened without following
 * links, inspected, and then either kept as the parent for the next or, if it is a relative link,
 * replaced by the components of its target. The public methods turn the result into an entry, file
 * content or a normalised path. Their only shared state is the folder handle, which is set in the
 * constructor and then only read until the destructor closes it.
 */
#include "platform/open_beneath.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <deque>
#include <string>
#include <vector>

namespace platform {

namespace {

// The system has no resolution confined to a folder, so every path is walked here one component
// at a time (both resolutions are this walk). Each component is opened relative to the handle of
// the folder before it, as the reparse point itself, and only then inspected: what is inspected
// is what was opened, so nothing renamed meanwhile leads out.
constexpr int kMaxLinks = 40;

// These four statuses mean that the path does not exist; is_missing keeps them apart from real
// failures.
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056L);
constexpr ULONG kOpenReparsePoint = 0x00200000;   // FILE_OPEN_REPARSE_POINT
constexpr ULONG kSynchronousIo = 0x00000020;      // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kOpenExisting = 0x00000001;       // FILE_OPEN
constexpr ULONG kSymlinkRelative = 1;             // SYMLINK_FLAG_RELATIVE

// Both masks include SYNCHRONIZE because NtCreateFile requires it together with the synchronous
// option that open_relative passes.
constexpr ACCESS_MASK kLookupAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kReadAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Sole owner of a handle, with nullptr as the empty state. INVALID_HANDLE_VALUE is not recognised
// as empty, so a CreateFileW result has to be checked before it is wrapped.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : h(h) {}
    ~Handle() {
        if (h != nullptr) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h(other.h) { other.h = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            if (h != nullptr) CloseHandle(h);
            h = other.h;
            other.h = nullptr;
        }
        return *this;
    }
};

// The symbolic-link form of the reparse data the file system keeps for a link.
struct SymlinkReparse {
    ULONG tag;
    USHORT dataLength;
    USHORT reserved;
    // Offsets and lengths count bytes, not characters, and the offsets start at path.
    USHORT substituteOffset;
    USHORT substituteLength;
    USHORT printOffset;
    USHORT printLength;
    ULONG flags;
    // First character of a variable-length area, which is why the header size is taken with
    // offsetof and not sizeof.
    WCHAR path[1];
};

// One component still to resolve. from_link marks those that came out of a link's target, which
// decides how a missing path is spelled in the result.
struct Part {
    std::wstring name;
    bool from_link;
};

bool is_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Splits a relative path into components, dropping empty ones; a trailing separator asks for a folder.
std::vector<Part> split(const std::wstring& path, bool from_link) {
    std::vector<Part> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        if (end > start) parts.push_back({path.substr(start, end - start), from_link});
        start = end + 1;
    }
    // "a//b/" becomes a, b and ".": the added part means b is no longer the last one, so walk
    // insists that it is a folder.
    if (!path.empty() && is_separator(path.back()) && !parts.empty()) parts.push_back({L".", from_link});
    return parts;
}

// Absolute, rooted ("\x") or naming a drive ("C:x"): not a path below the folder.
bool leaves_folder(const std::wstring& path) {
    if (!path.empty() && is_separator(path.front())) return true;
    // Only the colon in second place is tested, whatever character precedes it.
    return path.size() >= 2 && path[1] == L':';
}

std::wstring join(const std::vector<std::wstring>& names) {
    std::wstring text;
    for (const std::wstring& name : names) {
        if (!text.empty()) text += L'/';
        text += name;
    }
    return text;
}

// Applies components to names as text, without looking at the disk: a, b followed by "..", c gives
// a, c. On false, names has already been partly changed and should be discarded.
bool append_normalised(std::vector<std::wstring>& names, const std::vector<std::wstring>& rest) {
    for (const std::wstring& name : rest) {
        if (name.empty() || name == L".") continue;
        if (name == L"..") {
            if (names.empty()) return false;
            names.pop_back();
        } else {
            names.push_back(name);
        }
    }
    return true;
}

// Opens one component relative to the folder handle, be it a file, a folder or a link. out is
// assigned only on success.
NTSTATUS open_relative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, Handle& out) {
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    // The length is in bytes and excludes the terminator; the structure borrows name's buffer, so
    // name must outlive the call.
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = NtCreateFile(&handle, access, &attributes, &io, nullptr, 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kOpenExisting,
                                         kOpenReparsePoint | kSynchronousIo, nullptr, 0);
    if (status >= 0) out = Handle(handle);
    return status;
}

// A file whose deletion is pending can no longer be opened, so it counts as missing, as does a
// path that runs through something that is not a folder.
bool is_missing(NTSTATUS status) {
    return status == kNameNotFound || status == kPathNotFound || status == kNotADirectory || status == kDeletePending;
}

// Converts to a Win32 code, so that walk's errors fit the system category used by entry_of and
// canonical.
int error_of(NTSTATUS status) { return static_cast<int>(RtlNtStatusToDosError(status)); }

enum class LinkKind { none, relative, absolute };

// Whether the opened object is a link and, for a relative one, its target.
bool inspect(HANDLE handle, bool& folder, LinkKind& link, std::wstring& target, int& error) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    folder = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    link = LinkKind::none;
    // Reparse points that are not name surrogates do not stand for another place, so they are
    // handled as ordinary files or folders.
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !IsReparseTagNameSurrogate(info.ReparseTag)) {
        return true;
    }
    // Junctions and other name surrogates always name a place by its full path.
    link = LinkKind::absolute;
    if (info.ReparseTag != IO_REPARSE_TAG_SYMLINK) return true;
    // This is the largest size reparse data can have, so one request is enough.
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                         &got, nullptr)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    const auto* data = reinterpret_cast<const SymlinkReparse*>(buffer.data());
    const std::size_t header = offsetof(SymlinkReparse, path);
    // The name has to lie within the bytes received. The header takes 20 bytes, so with 60
    // received and offset 0, a length of 40 fits and 42 is rejected.
    if (got < header || header + std::size_t(data->substituteOffset) + data->substituteLength > got) {
        error = ERROR_INVALID_REPARSE_DATA;
        return false;
    }
    // A link not flagged relative stays absolute with an empty target, since walk refuses it
    // without needing the text.
    if ((data->flags & kSymlinkRelative) == 0) return true;
    link = LinkKind::relative;
    target.assign(data->path + data->substituteOffset / sizeof(WCHAR), data->substituteLength / sizeof(WCHAR));
    return true;
}

// Result of one walk. file is open only when the outcome is found; form is filled for found, and
// for missing unless form_outside is set.
struct Walked {
    Beneath outcome = Beneath::failed;
    int error = 0;
    Handle file;
    std::vector<std::wstring> form;
    bool form_outside = false;
};

// Resolves a relative path below the folder, holding each folder reached open so that ".." only
// ever returns to a folder this walk came through. Link targets are resolved in place; an absolute
// target, or ".." above the folder, is outside. The last component is opened with `access`.
Walked walk(HANDLE base, const std::wstring& path, ACCESS_MASK access) {
    Walked result;
    if (leaves_folder(path)) {
        result.outcome = Beneath::outside;
        return result;
    }
    std::vector<Part> initial = split(path, false);
    std::deque<Part> pending(initial.begin(), initial.end());
    // held and names grow and shrink together: names[i] is the name under which held[i] was
    // opened. The base folder is in neither, so an empty held means the walk stands at the base.
    std::vector<Handle> held;
    std::vector<std::wstring> names;
    // A path through a missing link target takes its form from the link's own name, as written.
    std::vector<std::wstring> anchor_names;
    std::vector<std::wstring> anchor_rest;
    int links = 0;

    // Records a missing outcome and the form of the path. It reads pending, so it must run while
    // the components after part are still queued. Once a link has been fully resolved the form
    // uses its target: with link pointing to real, a missing x in link/x gives real/x.
    const auto missing = [&](const Part& part, int error) {
        bool in_link = part.from_link;
        for (const Part& p : pending) in_link = in_link || p.from_link;
        std::vector<std::wstring> form = in_link ? anchor_names : names;
        std::vector<std::wstring> rest;
        if (in_link) {
            rest = anchor_rest;
        } else {
            rest.push_back(part.name);
            for (const Part& p : pending) rest.push_back(p.name);
        }
        result.error = error;
        result.outcome = Beneath::missing;
        // With a resolved and gone missing, "a/gone/../../../x" removes gone, then a, and then has
        // nothing left to remove, so the form is outside.
        if (append_normalised(form, rest)) {
            result.form = std::move(form);
        } else {
            result.form_outside = true;
        }
    };

    while (!pending.empty()) {
        Part part = std::move(pending.front());
        pending.pop_front();
        if (part.name == L".") continue;
        if (part.name == L"..") {
            // ".." acts on the folders actually reached, so after a link it leads to the parent of
            // the link's target, not of the link. With nothing held it would climb above the base.
            if (held.empty()) {
                result.outcome = Beneath::outside;
                return result;
            }
            held.pop_back();
            names.pop_back();
            continue;
        }
        // Intermediate components need only lookup access; the caller's access is requested for
        // the final one alone.
        const bool last = pending.empty();
        HANDLE folder = held.empty() ? base : held.back().h;
        Handle opened;
        const NTSTATUS status = open_relative(folder, part.name, last ? access : kLookupAccess, opened);
        if (status < 0) {
            if (is_missing(status)) {
                missing(part, error_of(status));
            } else {
                result.error = error_of(status);
            }
            return result;
        }
        bool is_folder = false;
        LinkKind link = LinkKind::none;
        std::wstring target;
        // On failure inspect has stored the error and the outcome is still its default, failed.
        if (!inspect(opened.h, is_folder, link, target, result.error)) return result;
        if (link == LinkKind::none) {
            if (!last && !is_folder) {
                missing(part, ERROR_DIRECTORY);
                return result;
            }
            names.push_back(part.name);
            if (last) {
                result.outcome = Beneath::found;
                result.file = std::move(opened);
                result.form = std::move(names);
                return result;
            }
            // The folder stays open and becomes the parent for the next component.
            held.push_back(std::move(opened));
            continue;
        }
        // The count covers the whole resolution, nested links included: 40 are followed and the
        // next one fails, which also ends loops.
        if (++links > kMaxLinks) {
            result.error = ERROR_CANT_RESOLVE_FILENAME;
            return result;
        }
        // An absolute target is outside even if it names a place below the folder.
        if (link == LinkKind::absolute || leaves_folder(target)) {
            result.outcome = Beneath::outside;
            return result;
        }
        if (target.empty()) {
            missing(part, ERROR_FILE_NOT_FOUND);
            return result;
        }
        // Only links among the path's own components set the anchor. For d/link/x with link
        // pointing to gone/y, the anchor is d plus link, x, so a missing gone is reported as
        // d/link/x and not by its target.
        if (!part.from_link) {
            anchor_names = names;
            anchor_rest.assign(1, part.name);
            for (const Part& p : pending) anchor_rest.push_back(p.name);
        }
        const std::vector<Part> expansion = split(target, true);
        // The target goes ahead of the remaining components and is resolved from the folder that
        // holds the link, as held is unchanged. For a/link/c with link pointing to ../b, the queue
        // becomes "..", b, c and the walk ends at b/c.
        pending.insert(pending.begin(), expansion.begin(), expansion.end());
    }
    // The path named a folder reached on the way (or the folder itself).
    HANDLE copy = nullptr;
    // Reached when the path is empty or ends in "." or "..". The handle is duplicated because
    // those in held close when walk returns and base belongs to the BeneathFolder.
    if (!DuplicateHandle(GetCurrentProcess(), held.empty() ? base : held.back().h, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        result.error = static_cast<int>(GetLastError());
        return result;
    }
    result.outcome = Beneath::found;
    result.file = Handle(copy);
    result.form = std::move(names);
    return result;
}

// Passes on the error code only for failed; the code that walk records for a missing path is
// dropped here.
BeneathEntry entry_of(const Walked& walked) {
    BeneathEntry entry;
    entry.outcome = walked.outcome;
    if (walked.outcome == Beneath::failed) entry.error = std::error_code(walked.error, std::system_category());
    return entry;
}

// Whether an opened object is a regular file, and its size.
bool describe(HANDLE handle, bool& regular, std::uint64_t& size) {
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info)) return false;
    // Folders and anything not on a disk, such as devices and pipes, are not regular and get size
    // 0.
    regular = !info.Directory && GetFileType(handle) == FILE_TYPE_DISK;
    size = regular ? static_cast<std::uint64_t>(info.EndOfFile.QuadPart) : 0;
    return true;
}

// Has to be called straight after the failing call, before another system call, such as closing a
// handle, can replace the code.
std::error_code last_error() { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); }

}  // namespace

struct BeneathFolder::State {
    // Stays nullptr when the folder could not be opened; the public methods test for that first.
    HANDLE folder = nullptr;
};

BeneathFolder::BeneathFolder(const std::filesystem::path& folder, Resolution /*resolution*/)
    : state_(std::make_unique<State>()) {
    // Backup semantics are required to open a folder at all. Links in this path are followed as
    // usual, since confinement applies only below the folder.
    HANDLE handle = CreateFileW(folder.c_str(), kLookupAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    FILE_ATTRIBUTE_TAG_INFO info{};
    // The same open also succeeds on a plain file, so the folder attribute is checked before the
    // handle is kept.
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        return;
    }
    state_->folder = handle;
}

BeneathFolder::~BeneathFolder() {
    if (state_->folder != nullptr) CloseHandle(state_->folder);
}

bool BeneathFolder::is_open() const { return state_->folder != nullptr; }

BeneathEntry BeneathFolder::stat(const std::filesystem::path& relative) const {
    if (state_->folder == nullptr) return {Beneath::failed, std::make_error_code(std::errc::bad_file_descriptor), false, 0};
    // An empty path names nothing here or in read, whereas canonical accepts it as the folder
    // itself.
    if (relative.empty()) return {Beneath::missing, {}, false, 0};
    const Walked walked = walk(state_->folder, relative.native(), kLookupAccess);
    BeneathEntry entry = entry_of(walked);
    if (walked.outcome != Beneath::found) return entry;
    if (!describe(walked.file.h, entry.regular_file, entry.size)) return {Beneath::failed, last_error(), false, 0};
    return entry;
}

BeneathEntry BeneathFolder::read(const std::filesystem::path& relative, void* destination, std::size_t capacity,
                                 std::size_t& count) const {
    count = 0;
    if (state_->folder == nullptr) return {Beneath::failed, std::make_error_code(std::errc::bad_file_descriptor), false, 0};
    if (relative.empty()) return {Beneath::missing, {}, false, 0};
    const Walked walked = walk(state_->folder, relative.native(), kReadAccess);
    BeneathEntry entry = entry_of(walked);
    if (walked.outcome != Beneath::found) return entry;
    if (!describe(walked.file.h, entry.regular_file, entry.size)) return {Beneath::failed, last_error(), false, 0};
    // Folders and devices may open successfully, so the type is checked on the opened handle
    // before any byte is read.
    if (!entry.regular_file) return {Beneath::missing, {}, false, 0};
    char* out = static_cast<char*>(destination);
    while (count < capacity) {
        const std::size_t left = capacity - count;
        // ReadFile takes a 32-bit count, so large requests go in pieces of at most 1 GiB; 2.5 GiB
        // takes at least three reads.
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        // After a failure, count still tells how many bytes earlier rounds placed in destination.
        if (!ReadFile(walked.file.h, out + count, chunk, &n, nullptr)) return {Beneath::failed, last_error(), true, entry.size};
        // Zero bytes means end of file, which ends the loop whatever size was reported before.
        if (n == 0) break;
        count += n;
    }
    return entry;
}

Beneath BeneathFolder::canonical(const std::filesystem::path& relative, std::filesystem::path& result,
                                 std::error_code& error) const {
    result.clear();
    error.clear();
    if (state_->folder == nullptr) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return Beneath::failed;
    }
    // The final component is opened for lookup only, so resolving a path needs no right to read
    // the file's content.
    const Walked walked = walk(state_->folder, relative.native(), kLookupAccess);
    if (walked.outcome == Beneath::failed) {
        error = std::error_code(walked.error, std::system_category());
    } else if (walked.form_outside) {
        // The walk itself ended as missing, but the rest of the path climbs above the folder, so
        // the answer becomes outside and result stays empty.
        return Beneath::outside;
    } else if (walked.outcome != Beneath::outside) {
        result = std::filesystem::path(join(walked.form));
    }
    return walked.outcome;
}

}  // namespace platform
