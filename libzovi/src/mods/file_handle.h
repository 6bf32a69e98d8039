// Reading the files of a mod, whether it is a folder or a zip package on disk or in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "libzovi/src/zip/zip_reader.h"

namespace zovi::mods {

enum class ModOpenError : std::int32_t;

// Largest file of a mod that is read into memory.
inline constexpr std::uint64_t kMaxModFileSize = zip::kDefaultMaxMemberSize;
// Most that all reads from one mod package together may extract.
inline constexpr std::uint64_t kMaxModPackageOutput = std::uint64_t{4} << 30;

class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    // The whole file; exists is false (and the result empty) when it is missing, unreadable,
    // larger than kMaxModFileSize, or stored in a form that cannot be extracted.
    std::vector<std::uint8_t> read_file(const std::string& name, bool& exists) {
        std::string unreadable;
        return read_file(name, exists, unreadable, kMaxModFileSize);
    }
    // The same; when the file is there but cannot be had, unreadable says why ("is corrupt",
    // "is too large", ...), and it is empty otherwise. A file larger than max_size is too large,
    // refused before anything is allocated or extracted for it.
    std::vector<std::uint8_t> read_file(const std::string& name, bool& exists, std::string& unreadable) {
        return read_file(name, exists, unreadable, kMaxModFileSize);
    }
    virtual std::vector<std::uint8_t> read_file(const std::string& name, bool& exists, std::string& unreadable,
                                                std::uint64_t max_size) = 0;
    virtual bool file_exists(const std::string& name) = 0;
};

// A mod folder. Names are relative to it.
class LooseModFileHandle final : public ModFileHandle {
public:
    explicit LooseModFileHandle(std::filesystem::path root_path) : root_path(std::move(root_path)) {}
    using ModFileHandle::read_file;
    std::vector<std::uint8_t> read_file(const std::string& name, bool& exists, std::string& unreadable,
                                        std::uint64_t max_size) override;
    bool file_exists(const std::string& name) override;

    std::filesystem::path root_path;
};

// A zip package. Names are full paths inside the archive, '/' separated, case-sensitive.
class ZipModFileHandle final : public ModFileHandle {
public:
    // error: Good, FileError (cannot be opened) or InvalidZip, with the reason in detail. Archives
    // that name a member twice are refused: readers differ over which one they take.
    ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error, std::string& detail);
    ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error);
    // An archive in memory; the bytes must outlive the handle.
    ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error, std::string& detail);
    ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error);
    using ModFileHandle::read_file;
    std::vector<std::uint8_t> read_file(const std::string& name, bool& exists, std::string& unreadable,
                                        std::uint64_t max_size) override;
    bool file_exists(const std::string& name) override;

private:
    std::unique_ptr<zip::ZipReader> archive;
};

}  // namespace zovi::mods
