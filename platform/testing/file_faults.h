// Test support: the faults of a player's machine on files, made for real on POSIX systems: a full
// disk (a small tmpfs mounted over a folder), files that cannot be read, also by root (the calling
// work runs on a thread without the capabilities that override file permissions), and pipes in
// place of files that no call may wait on.
#pragma once

#if !defined(_WIN32)

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace platform::testing {

// A tmpfs of the given size mounted over the folder (created when missing) for the object's life.
// mounted() is false where mounting is not allowed; the test then skips.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, const char* size) : folder_(folder) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        const std::string command =
            std::string("mount -t tmpfs -o size=") + size + " tmpfs '" + folder_.string() + "' 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) std::system(("umount '" + folder_.string() + "'").c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

// Runs the work on a thread of its own whose file operations obey permission bits even as root
// (capabilities are per thread on Linux). False, without running it, when they could not be
// dropped.
inline bool run_obeying_file_permissions(const std::function<void()>& work) {
    bool dropped = false;
    std::thread worker([&] {
        if (::geteuid() == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            if (::syscall(SYS_capget, &header, data) != 0) return;
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
            if (::syscall(SYS_capset, &header, data) != 0) return;
        }
        dropped = true;
        work();
    });
    worker.join();
    return dropped;
}

// Runs the call on a thread of its own and tells whether it returned within 20 seconds. One that
// did not (an open waiting on the pipe at the path) is let go by opening the pipe's other end.
template <typename Call>
bool returns_without_waiting_on(const std::filesystem::path& pipe, Call call) {
    auto done = std::async(std::launch::async, std::move(call));
    const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) {
        ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
        ::close(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
    }
    done.get();
    return returned;
}

}  // namespace platform::testing

#endif
