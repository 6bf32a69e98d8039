#include "platform/open_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace platform {

namespace {

// Folders held open during a walk: lookups only where the system has them, so a folder that may
// be searched but not listed can still be passed through.
#if defined(O_PATH)
constexpr int kLookupFlags = O_PATH;
#else
constexpr int kLookupFlags = O_RDONLY | O_NONBLOCK;
#endif
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
// The most links one resolution follows, as the kernel allows.
constexpr int kMaxLinks = 40;

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd >= 0) ::close(fd);
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }
};

// One component still to resolve; from_link when it came from a link's target.
struct Part {
    std::string name;
    bool from_link;
};

// Splits a relative path into components, dropping empty ones; a trailing '/' asks for a folder.
std::vector<Part> split(const std::string& path, bool from_link) {
    std::vector<Part> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back({path.substr(start, slash - start), from_link});
        start = slash + 1;
    }
    if (!path.empty() && path.back() == '/' && !parts.empty()) parts.push_back({".", from_link});
    return parts;
}

std::string join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += '/';
        text += name;
    }
    return text;
}

// Appends components to a resolved prefix as written: "." dropped, ".." removing the last name.
// False when they climb above the folder.
bool append_normalised(std::vector<std::string>& names, const std::vector<std::string>& rest) {
    for (const std::string& name : rest) {
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (names.empty()) return false;
            names.pop_back();
        } else {
            names.push_back(name);
        }
    }
    return true;
}

bool read_link(int folder, const std::string& name, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// How one resolution ended: the opened file, or the form of a missing path.
struct Walked {
    Beneath outcome = Beneath::failed;
    int error = 0;
    Fd file;
    std::vector<std::string> form;
    // Missing, and the components written after the missing one climb above the folder.
    bool form_outside = false;
};

// Resolves a relative path below the folder one component at a time, holding each folder reached
// open so that ".." only ever returns to a folder this walk came through. Links are read and their
// targets resolved in place; an absolute target, or ".." above the folder, is outside. The last
// component is opened with open_flags and never through a link.
Walked walk(int base, const std::string& path, int open_flags) {
    Walked result;
    if (!path.empty() && path.front() == '/') {
        result.outcome = Beneath::outside;
        return result;
    }
    std::vector<Part> initial = split(path, false);
    std::deque<Part> pending(initial.begin(), initial.end());
    std::vector<Fd> held;
    std::vector<std::string> names;
    // A path through a missing link target takes its form from the link's own name, as written:
    // the names before the latest link met among the path's own components, and the path's own
    // components from that link on.
    std::vector<std::string> anchor_names;
    std::vector<std::string> anchor_rest;
    int links = 0;

    const auto missing = [&](const Part& part, int error) {
        bool in_link = part.from_link;
        for (const Part& p : pending) in_link = in_link || p.from_link;
        std::vector<std::string> form = in_link ? anchor_names : names;
        std::vector<std::string> rest;
        if (in_link) {
            rest = anchor_rest;
        } else {
            rest.push_back(part.name);
            for (const Part& p : pending) rest.push_back(p.name);
        }
        result.error = error;
        result.outcome = Beneath::missing;
        if (append_normalised(form, rest)) {
            result.form = std::move(form);
        } else {
            result.form_outside = true;
        }
    };

    while (!pending.empty()) {
        Part part = std::move(pending.front());
        pending.pop_front();
        if (part.name == ".") continue;
        if (part.name == "..") {
            if (held.empty()) {
                result.outcome = Beneath::outside;
                return result;
            }
            held.pop_back();
            names.pop_back();
            continue;
        }
        const bool last = pending.empty();
        const int folder = held.empty() ? base : held.back().fd;
        struct stat st {};
        if (::fstatat(folder, part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) {
                missing(part, error);
            } else {
                result.error = error;
            }
            return result;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!last && !S_ISDIR(st.st_mode)) {
                missing(part, ENOTDIR);
                return result;
            }
            Fd fd(::openat(folder, part.name.c_str(), (last ? open_flags : kLookupFlags) | O_NOFOLLOW | O_CLOEXEC));
            if (fd.fd < 0) {
                const int error = errno;
                if (error == ENOENT || error == ENOTDIR) {
                    missing(part, error);
                    return result;
                }
                if (error != ELOOP) {
                    result.error = error;
                    return result;
                }
                // Replaced by a link since: look again.
            } else if (::fstat(fd.fd, &st) != 0) {
                result.error = errno;
                return result;
            } else if (!S_ISLNK(st.st_mode)) {
                if (!last && !S_ISDIR(st.st_mode)) {
                    missing(part, ENOTDIR);
                    return result;
                }
                names.push_back(part.name);
                if (last) {
                    result.outcome = Beneath::found;
                    result.file = std::move(fd);
                    result.form = std::move(names);
                    return result;
                }
                held.push_back(std::move(fd));
                continue;
            }
            // The name is a link now: resolve it as one.
            if (++links > kMaxLinks) {
                result.error = ELOOP;
                return result;
            }
            pending.push_front(std::move(part));
            continue;
        }
        if (++links > kMaxLinks) {
            result.error = ELOOP;
            return result;
        }
        std::string target;
        if (!read_link(folder, part.name, target)) {
            const int error = errno;
            if (error == ENOENT || error == EINVAL) {
                // Gone or no longer a link since: look again.
                pending.push_front(std::move(part));
                continue;
            }
            result.error = error;
            return result;
        }
        if (target.empty()) {
            missing(part, ENOENT);
            return result;
        }
        if (target.front() == '/') {
            result.outcome = Beneath::outside;
            return result;
        }
        if (!part.from_link) {
            anchor_names = names;
            anchor_rest.assign(1, part.name);
            for (const Part& p : pending) anchor_rest.push_back(p.name);
        }
        const std::vector<Part> expansion = split(target, true);
        pending.insert(pending.begin(), expansion.begin(), expansion.end());
    }
    // The path named a folder reached on the way (or the folder itself).
    Fd fd(::openat(held.empty() ? base : held.back().fd, ".", open_flags | O_CLOEXEC));
    if (fd.fd < 0) {
        result.error = errno;
        return result;
    }
    result.outcome = Beneath::found;
    result.file = std::move(fd);
    result.form = std::move(names);
    return result;
}

// The kernel's own resolution below a folder: -1 with errno set on failure, ENOSYS where the
// kernel has none.
int open_beneath_kernel(int base, const std::string& path, int flags, bool no_links) {
#if defined(__linux__) && defined(SYS_openat2)
    static std::atomic<bool> absent{false};
    if (absent.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (no_links ? RESOLVE_NO_SYMLINKS : 0);
    // EAGAIN: a rename meanwhile kept the kernel from proving ".." stayed below; try again.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EINTR || (errno == EAGAIN && attempt < 8)) continue;
        if (errno == ENOSYS) absent.store(true, std::memory_order_relaxed);
        return -1;
    }
#else
    (void)base;
    (void)path;
    (void)flags;
    (void)no_links;
    errno = ENOSYS;
    return -1;
#endif
}

// Whether a kernel failure means its resolution is unavailable here (absent, filtered out, or
// not told these flags) or gave up, so the walk must answer instead.
bool kernel_unavailable(int error) {
    return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG || error == EAGAIN;
}

}  // namespace

struct BeneathFolder::State {
    int fd = -1;
    Resolution resolution = Resolution::automatic;

    // Opens the path's last component with flags, resolving by the kernel where it can.
    Walked open(const std::string& path, int flags) const {
        Walked result;
        if (path.empty()) {
            result.outcome = Beneath::missing;
            result.error = ENOENT;
            return result;
        }
        if (path.front() == '/') {
            result.outcome = Beneath::outside;
            return result;
        }
        if (resolution == Resolution::automatic) {
            const int fd = open_beneath_kernel(this->fd, path, flags, false);
            if (fd >= 0) {
                result.outcome = Beneath::found;
                result.file = Fd(fd);
                return result;
            }
            const int error = errno;
            if (!kernel_unavailable(error)) {
                result.error = error;
                result.outcome = error == ENOENT || error == ENOTDIR ? Beneath::missing
                                 : error == EXDEV                    ? Beneath::outside
                                                                     : Beneath::failed;
                return result;
            }
        }
        return walk(fd, path, flags);
    }
};

BeneathFolder::BeneathFolder(const std::filesystem::path& folder, Resolution resolution)
    : state_(std::make_unique<State>()) {
    state_->resolution = resolution;
    state_->fd = ::open(folder.c_str(), kLookupFlags | O_DIRECTORY | O_CLOEXEC);
}

BeneathFolder::~BeneathFolder() {
    if (state_->fd >= 0) ::close(state_->fd);
}

bool BeneathFolder::is_open() const { return state_->fd >= 0; }

namespace {

BeneathEntry entry_of(const Walked& walked) {
    BeneathEntry entry;
    entry.outcome = walked.outcome;
    if (walked.outcome == Beneath::failed) entry.error = std::error_code(walked.error, std::generic_category());
    return entry;
}

}  // namespace

BeneathEntry BeneathFolder::stat(const std::filesystem::path& relative) const {
    if (state_->fd < 0) return {Beneath::failed, std::make_error_code(std::errc::bad_file_descriptor), false, 0};
    const Walked walked = state_->open(relative.native(), kLookupFlags);
    BeneathEntry entry = entry_of(walked);
    if (walked.outcome != Beneath::found) return entry;
    struct stat st {};
    if (::fstat(walked.file.fd, &st) != 0) {
        return {Beneath::failed, std::error_code(errno, std::generic_category()), false, 0};
    }
    entry.regular_file = S_ISREG(st.st_mode);
    entry.size = entry.regular_file ? static_cast<std::uint64_t>(st.st_size) : 0;
    return entry;
}

BeneathEntry BeneathFolder::read(const std::filesystem::path& relative, void* destination, std::size_t capacity,
                                 std::size_t& count) const {
    count = 0;
    if (state_->fd < 0) return {Beneath::failed, std::make_error_code(std::errc::bad_file_descriptor), false, 0};
    const Walked walked = state_->open(relative.native(), kReadFlags);
    BeneathEntry entry = entry_of(walked);
    if (walked.outcome != Beneath::found) return entry;
    struct stat st {};
    if (::fstat(walked.file.fd, &st) != 0) {
        return {Beneath::failed, std::error_code(errno, std::generic_category()), false, 0};
    }
    if (!S_ISREG(st.st_mode)) return {Beneath::missing, {}, false, 0};
    entry.regular_file = true;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    char* out = static_cast<char*>(destination);
    while (count < capacity) {
        const ssize_t n = ::read(walked.file.fd, out + count, capacity - count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {Beneath::failed, std::error_code(errno, std::generic_category()), true, entry.size};
        if (n == 0) break;
        count += static_cast<std::size_t>(n);
    }
    return entry;
}

Beneath BeneathFolder::canonical(const std::filesystem::path& relative, std::filesystem::path& result,
                                 std::error_code& error) const {
    result.clear();
    error.clear();
    if (state_->fd < 0) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return Beneath::failed;
    }
    const std::string& path = relative.native();
    if (!path.empty() && path.front() == '/') return Beneath::outside;
    if (state_->resolution == Resolution::automatic) {
        // Without links on the way the form is the path as written, normalised; only a path that
        // meets a link needs the walk.
        const Fd fd(open_beneath_kernel(state_->fd, path, kLookupFlags, true));
        const int kernel_error = fd.fd >= 0 ? 0 : errno;
        if (fd.fd >= 0 || kernel_error == ENOENT || kernel_error == ENOTDIR) {
            std::vector<std::string> names;
            std::vector<std::string> parts;
            for (const Part& part : split(path, false)) parts.push_back(part.name);
            if (!append_normalised(names, parts)) return Beneath::outside;
            result = join(names);
            return fd.fd >= 0 ? Beneath::found : Beneath::missing;
        }
        if (kernel_error == EXDEV) return Beneath::outside;
        if (kernel_error != ELOOP && !kernel_unavailable(kernel_error)) {
            error = std::error_code(kernel_error, std::generic_category());
            return Beneath::failed;
        }
    }
    const Walked walked = walk(state_->fd, path, kLookupFlags);
    if (walked.outcome == Beneath::failed) {
        error = std::error_code(walked.error, std::generic_category());
    } else if (walked.form_outside) {
        return Beneath::outside;
    } else if (walked.outcome != Beneath::outside) {
        result = join(walked.form);
    }
    return walked.outcome;
}

}  // namespace platform
