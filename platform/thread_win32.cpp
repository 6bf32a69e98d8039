#include "platform/thread.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cxxabi.h>

#include <bitset>
#include <string>
#include <thread>

#include "platform/utf16.h"

namespace platform {

namespace {

// Thread descriptions arrived in Windows 10 1607: looked up, so older systems only lose names.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <typename F>
F kernel_function(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

// Names are shown, never parsed: a bad sequence becomes a replacement character.
std::wstring widen(std::string_view utf8) { return utf8_to_wide(utf8, BadText::Replace); }

std::string narrow(const wchar_t* wide) { return wide_to_utf8(wide, BadText::Replace); }

std::string description_of(HANDLE thread) {
    static const GetDescription get = kernel_function<GetDescription>("GetThreadDescription");
    if (get == nullptr) return {};
    PWSTR text = nullptr;
    std::string name;
    if (SUCCEEDED(get(thread, &text)) && text != nullptr) name = narrow(text);
    if (text != nullptr) LocalFree(text);
    return name;
}

#if defined(__MINGW32__)
// MinGW's GCC, and Clang built to match its C++ library (-femulated-tls), keep thread_local
// objects in emulated storage: a block per thread, freed by the destructor of one thread-specific
// key when the thread ends, while the thread_local destructors run from the destructor of a
// second key. The threads library runs key destructors in the order the keys were made, and the
// storage key is made at the first thread_local access, before the destructor key (made when the
// first thread_local destructor is registered): an ending thread's thread_local objects would be
// destroyed after their storage was freed, and a container's destructor would free whatever the
// heap had written there since. Registering one destructor before any thread_local is touched
// makes the destructor key first, so an ending thread destroys its thread_local objects and only
// then frees their storage. The platform library's link options keep this file in every program
// that links it.
char destruction_order_anchor;
void keep_anchor(void*) {}
#endif

}  // namespace

#if defined(__MINGW32__)
extern "C" {
extern void* __dso_handle;
// Before every constructor of ordinary priority, which may touch a thread_local.
__attribute__((constructor(101))) void zovi_platform_thread_local_destruction_order() {
    abi::__cxa_thread_atexit(keep_anchor, &destruction_order_anchor, &__dso_handle);
}
}
#endif

// Descriptions have no short limit; this one keeps names readable in every tool that shows them.
std::size_t max_thread_name_length() { return 255; }

unsigned available_processor_count() {
    // A process whose threads span several processor groups gets empty masks: the system's count
    // stands then.
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) != 0 && processMask != 0) {
        return unsigned(std::bitset<sizeof(DWORD_PTR) * 8>(processMask).count());
    }
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? reported : 1;
}

std::string current_thread_name() { return description_of(GetCurrentThread()); }

void set_current_thread_name(std::string_view name) {
    std::size_t n = name.size() < max_thread_name_length() ? name.size() : max_thread_name_length();
    // Do not split a UTF-8 sequence: back up over continuation bytes.
    if (n < name.size()) {
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    static const SetDescription set = kernel_function<SetDescription>("SetThreadDescription");
    if (set != nullptr) set(GetCurrentThread(), widen(name.substr(0, n)).c_str());
}

bool set_current_thread_priority(ThreadPriority priority) {
    int value = THREAD_PRIORITY_NORMAL;
    switch (priority) {
        case ThreadPriority::Idle: value = THREAD_PRIORITY_IDLE; break;
        case ThreadPriority::Lowest: value = THREAD_PRIORITY_LOWEST; break;
        case ThreadPriority::BelowNormal: value = THREAD_PRIORITY_BELOW_NORMAL; break;
        case ThreadPriority::Normal: value = THREAD_PRIORITY_NORMAL; break;
        case ThreadPriority::AboveNormal: value = THREAD_PRIORITY_ABOVE_NORMAL; break;
        case ThreadPriority::Highest: value = THREAD_PRIORITY_HIGHEST; break;
        case ThreadPriority::TimeCritical: value = THREAD_PRIORITY_TIME_CRITICAL; break;
    }
    return SetThreadPriority(GetCurrentThread(), value) != 0;
}

std::vector<std::string> thread_names(std::string_view prefix) {
    std::vector<std::string> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return names;
    const DWORD process = GetCurrentProcessId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process) continue;
        // A thread that ended since the listing can no longer be opened.
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        std::string name = description_of(thread);
        CloseHandle(thread);
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(std::move(name));
    }
    CloseHandle(snapshot);
    return names;
}

}  // namespace platform
