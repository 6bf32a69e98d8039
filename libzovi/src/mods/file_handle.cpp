#include "libzovi/src/mods/file_handle.h"

#include <fstream>
#include <new>
#include <system_error>

#include "libzovi/src/mods/manifest.h"
#include "platform/paths.h"

namespace zovi::mods {

namespace {

ModOpenError to_open_error(zip::OpenError error) {
    switch (error) {
        case zip::OpenError::None: return ModOpenError::Good;
        case zip::OpenError::FileError: return ModOpenError::FileError;
        case zip::OpenError::InvalidArchive: break;
    }
    return ModOpenError::InvalidZip;
}

}  // namespace

std::vector<std::uint8_t> LooseModFileHandle::read_file(const std::string& name, bool& exists) {
    exists = false;
    const std::filesystem::path path = root_path / platform::path_from_utf8(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return {};
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    if (!stream || size < 0 || static_cast<std::uint64_t>(size) > kMaxModFileSize) return {};
    stream.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return {};
    }
    stream.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A file that shrank while it was read is absent, not padded.
    if (stream.gcount() != static_cast<std::streamsize>(data.size())) return {};
    exists = true;
    return data;
}

bool LooseModFileHandle::file_exists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(root_path / platform::path_from_utf8(name), ec);
}

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error) {
    zip::OpenError zip_error;
    archive = zip::ZipReader::open_file(path, zip_error);
    error = to_open_error(zip_error);
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error) {
    zip::OpenError zip_error;
    archive = zip::ZipReader::open_memory(bytes, zip_error);
    error = to_open_error(zip_error);
}

std::vector<std::uint8_t> ZipModFileHandle::read_file(const std::string& name, bool& exists) {
    std::vector<std::uint8_t> data;
    exists = archive && archive->read(name, data, kMaxModFileSize) == zip::ReadStatus::Ok;
    return data;
}

bool ZipModFileHandle::file_exists(const std::string& name) { return archive && archive->find(name).has_value(); }

}  // namespace zovi::mods
