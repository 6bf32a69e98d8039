// Dynamic libraries.
#pragma once
#include <filesystem>
#include <string>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // Loads the library; on failure error() says why.
    bool open(const std::filesystem::path& path);
    void close();
    bool is_open() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    const std::string& error() const { return error_; }

    // The platform's file extension for libraries, with the dot (".so", ".dll").
    static const char* extension();

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform
