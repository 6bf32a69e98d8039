/*
 * Manages address space in whole mappings: a reservation starts without access, protect_memory
 * then opens or closes ranges of it, and release_address_space unmaps it. The caller has to keep
 * the reservation's size, since munmap removes just the range it is given.
 */
#include "platform/vmem.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

static int to_prot(Protection p) {
    switch (p) {
        case Protection::NoAccess: return PROT_NONE;
        case Protection::Read: return PROT_READ;
        case Protection::ReadWrite: return PROT_READ | PROT_WRITE;
        case Protection::ReadExecute: return PROT_READ | PROT_EXEC;
        case Protection::ReadWriteExecute: return PROT_READ | PROT_WRITE | PROT_EXEC;
    }
    return PROT_NONE;
}

void* reserve_address_space(std::size_t size) {
    // MAP_NORESERVE: pages are backed lazily once made accessible, like a Windows commit.
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null, so it is translated for callers
    // that test for null.
    return p == MAP_FAILED ? nullptr : p;
}

bool protect_memory(void* address, std::size_t size, Protection protection) {
    // mprotect works on whole pages and refuses an address that is not page-aligned.
    return mprotect(address, size, to_prot(protection)) == 0;
}

bool release_address_space(void* address, std::size_t size) {
    return munmap(address, size) == 0;
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace platform
