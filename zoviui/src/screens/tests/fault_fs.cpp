/*
 * Takes the place of the C library's rename, remove, unlink and link calls by defining functions
 * with the same names, which the dynamic linker finds first. Each wrapper asks strike() whether
 * this is the chosen call and otherwise forwards to the library's function. The counter and
 * switches are process-wide, so calls from all threads count together.
 */
#include "zoviui/src/screens/tests/fault_fs.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <unistd.h>

namespace faultfs {
namespace {

std::atomic<bool> no_links{false};
std::atomic<int> target{0};
std::atomic<bool> end_there{false};
std::atomic<int> count{0};

template <typename F>
F real(const char* name) {
    // RTLD_NEXT searches past this object; a plain lookup could return the wrapper itself and
    // recurse.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// True when this call is to fail (errno set); never returns when the process is to end here.
bool strike() {
    // While disarmed, calls are not counted.
    if (target.load() == 0) return false;
    const int n = ++count;
    // With a target of 3, calls 1 and 2 pass, the third fails and later ones pass again, though
    // still counted.
    if (n != target.load()) return false;
    // _exit skips destructors, exit handlers and the flushing of stdio buffers, as a kill would.
    if (end_there.load()) ::_exit(9);
    errno = EIO;
    return true;
}

}  // namespace

void refuse_hard_links(bool on) { no_links = on; }

void arm(int n, bool die) {
    count = 0;
    end_there = die;
    // Set last, since a non-zero target is what switches counting on.
    target = n;
}

int calls() { return count.load(); }

}  // namespace faultfs

extern "C" {

int rename(const char* from, const char* to) {
    if (faultfs::strike()) return -1;
    static auto next = faultfs::real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

int remove(const char* path) {
    if (faultfs::strike()) return -1;
    static auto next = faultfs::real<int (*)(const char*)>("remove");
    return next(path);
}

int unlink(const char* path) {
    if (faultfs::strike()) return -1;
    static auto next = faultfs::real<int (*)(const char*)>("unlink");
    return next(path);
}

int unlinkat(int dir, const char* path, int flags) {
    if (faultfs::strike()) return -1;
    static auto next = faultfs::real<int (*)(int, const char*, int)>("unlinkat");
    return next(dir, path, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (faultfs::strike()) return -1;
    static auto next = faultfs::real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(from_dir, from, to_dir, to);
}

int link(const char* from, const char* to) {
    if (faultfs::strike()) return -1;
    // Checked after strike(), so a refused link still counts as a call.
    if (faultfs::no_links.load()) {
        errno = EPERM;
        return -1;
    }
    static auto next = faultfs::real<int (*)(const char*, const char*)>("link");
    return next(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if (faultfs::strike()) return -1;
    if (faultfs::no_links.load()) {
        errno = EPERM;
        return -1;
    }
    static auto next = faultfs::real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return next(from_dir, from, to_dir, to, flags);
}

}  // extern "C"
