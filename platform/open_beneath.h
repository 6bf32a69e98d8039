// Files opened below a folder, by paths that can never reach outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

namespace platform {

// How resolving a path below a folder ended.
enum class Beneath {
    found,
    // A component does not exist, or one before the last is not a folder.
    missing,
    // The path is absolute, climbs above the folder through "..", or meets a link whose target is
    // absolute or climbs above the folder.
    outside,
    // Any other failure (no permission, a loop of links, ...): see the error code.
    failed,
};

// What a path below a folder names.
struct BeneathEntry {
    Beneath outcome = Beneath::failed;
    std::error_code error;  // set when the outcome is failed
    bool regular_file = false;
    std::uint64_t size = 0;  // of a regular file
};

// A folder below which relative paths are resolved, links inside it followed: the kernel resolves
// them where it can; otherwise (or when asked to) they are resolved here one component at a time
// under the same rules, holding each folder open so that nothing renamed meanwhile leads out. The
// calls change nothing in the object and may run concurrently.
class BeneathFolder {
public:
    enum class Resolution { automatic, step_by_step };

    // Opens the folder; is_open tells whether that worked.
    explicit BeneathFolder(const std::filesystem::path& folder, Resolution resolution = Resolution::automatic);
    ~BeneathFolder();
    BeneathFolder(const BeneathFolder&) = delete;
    BeneathFolder& operator=(const BeneathFolder&) = delete;

    bool is_open() const;

    BeneathEntry stat(const std::filesystem::path& relative) const;
    // Reads up to capacity bytes from the start of the regular file into destination; count gets
    // the number read (fewer at the end of the file). Anything but a regular file is missing.
    BeneathEntry read(const std::filesystem::path& relative, void* destination, std::size_t capacity,
                      std::size_t& count) const;
    // The path relative to the folder with links resolved and "." and ".." removed, as far as it
    // exists; the components from the first missing one on are appended and normalised as written
    // (so a path to a file not yet there still has a form; outside when they climb above the
    // folder). Empty for the folder itself. Found or missing on success.
    Beneath canonical(const std::filesystem::path& relative, std::filesystem::path& result,
                      std::error_code& error) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
