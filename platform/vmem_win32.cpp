#include "platform/vmem.h"

#include <windows.h>

namespace platform {

static DWORD to_protect(Protection p) {
    switch (p) {
        case Protection::NoAccess: return PAGE_NOACCESS;
        case Protection::Read: return PAGE_READONLY;
        case Protection::ReadWrite: return PAGE_READWRITE;
        case Protection::ReadExecute: return PAGE_EXECUTE_READ;
        case Protection::ReadWriteExecute: return PAGE_EXECUTE_READWRITE;
    }
    return PAGE_NOACCESS;
}

void* reserve_address_space(std::size_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

bool protect_memory(void* address, std::size_t size, Protection protection) {
    // Committing pages already committed keeps their content and only sets the protection, so this
    // works on ranges that are partly committed; newly committed pages read as zero. Pages of a
    // loaded module (the program's own code, patched in place) cannot be committed: their
    // protection is changed as it stands.
    if (VirtualAlloc(address, size, MEM_COMMIT, to_protect(protection)) != nullptr) return true;
    DWORD previous = 0;
    return VirtualProtect(address, size, to_protect(protection), &previous) != 0;
}

bool release_address_space(void* address, std::size_t /*size*/) {
    return VirtualFree(address, 0, MEM_RELEASE) != 0;
}

std::size_t page_size() {
    static const std::size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return size;
}

}  // namespace platform
