// Read-only file mapping.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace platform {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;

    // The step of `open` that failed: opening the file, reading its size (a file that is not a
    // regular one has none), making the mapping (Windows only) or mapping the view.
    enum class Step { None, Open, Size, Mapping, View };

    // Maps the whole file for reading. An empty file opens with size 0 and no data. On failure
    // failed_step() and error_code() tell which call failed and the system's error code.
    bool open(const std::filesystem::path& path);
    void close();
    bool is_open() const { return open_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    Step failed_step() const { return failed_step_; }
    std::uint32_t error_code() const { return error_code_; }

private:
    bool fail(Step step, std::uint32_t code) {
        failed_step_ = step;
        error_code_ = code;
        return false;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool open_ = false;
    Step failed_step_ = Step::None;
    std::uint32_t error_code_ = 0;
};

}  // namespace platform
