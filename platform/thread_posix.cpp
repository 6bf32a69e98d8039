/*
 * Names threads, sets their priorities and counts processors through pthread, scheduler and /proc
 * interfaces. Setting a name or priority and reading the current name act on the calling thread
 * only, while thread_names reads the comm file of each thread listed under /proc/self/task.
 */
#include "platform/thread.h"

#include <filesystem>
#include <fstream>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace platform {

std::size_t max_thread_name_length() { return 15; }

// A process bound to 3 processors of 16 gets 3. If the mask cannot be read, the library's count
// stands in, and its 0, meaning unknown, becomes 1.
unsigned available_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return unsigned(count);
    }
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? reported : 1;
}

std::string current_thread_name() {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

void set_current_thread_name(std::string_view name) {
    // If a two-byte character starts at index 14 of a 16-byte name, index 15 holds its
    // continuation byte, so n goes from 15 to 14 and the whole character is dropped.
    std::size_t n = name.size() < max_thread_name_length() ? name.size() : max_thread_name_length();
    // Do not split a UTF-8 sequence: back up over continuation bytes.
    if (n < name.size()) {
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    // A string_view need not end in a null, which pthread_setname_np relies on, hence the copy.
    std::string cut(name.substr(0, n));
    pthread_setname_np(pthread_self(), cut.c_str());
}

// A lower nice value means more processor time. Going from Lowest back to Normal also lowers it,
// from 10 to 0, and so can be refused like any other raise.
bool set_current_thread_priority(ThreadPriority priority) {
    int nice_value = 0;
    switch (priority) {
        case ThreadPriority::Idle: nice_value = 19; break;
        case ThreadPriority::Lowest: nice_value = 10; break;
        case ThreadPriority::BelowNormal: nice_value = 5; break;
        case ThreadPriority::Normal: nice_value = 0; break;
        case ThreadPriority::AboveNormal: nice_value = -5; break;
        case ThreadPriority::Highest: nice_value = -10; break;
        case ThreadPriority::TimeCritical: nice_value = -15; break;
    }
    // On Linux a nice value set on a thread id applies to that thread only.
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value) == 0;
}

std::vector<std::string> thread_names(std::string_view prefix) {
    std::vector<std::string> names;
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // A thread that ended since the listing has no name left to read.
        if (std::getline(comm, name) && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    return names;
}

}  // namespace platform
