// A lock file that one process at a time holds (one running program per data folder). The lock
// goes with the process however it ends; the file itself stays and holds nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace platform {

class FileLock {
public:
    enum Result { taken, held_elsewhere, not_a_file, failed };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens the lock file (created when missing) and takes the lock without waiting:
    // held_elsewhere when another process holds it, not_a_file when something other than a
    // regular file has the name, failed (with the system's reason) when it cannot be opened or
    // locked. Child processes started later do not inherit it.
    Result lock(const std::filesystem::path& path, std::error_code& error);
    bool is_locked() const { return handle_ != kNone; }
    void unlock();

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;  // the open lock file
};

}  // namespace platform
