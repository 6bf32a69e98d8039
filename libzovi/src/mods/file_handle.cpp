/*
 * Serves a mod's files by name, either from a folder through the file system or from a zip archive
 * that the handle keeps open. Both readers first reset exists and unreadable, so a missing file
 * leaves both unset, while a file that is there but cannot be delivered leaves a reason in
 * unreadable. A zip handle is constructed even when its archive fails to open: the constructor
 * reports that through error, and later lookups and reads on that handle find nothing.
 */
#include "libzovi/src/mods/file_handle.h"

#include <algorithm>
#include <fstream>
#include <new>
#include <system_error>

#include "libzovi/src/mods/manifest.h"
#include "platform/paths.h"

namespace zovi::mods {

namespace {

// InvalidArchive leaves the switch to share the final return, so a value outside the enumeration
// also becomes InvalidZip.
ModOpenError to_open_error(zip::OpenError error) {
    switch (error) {
        case zip::OpenError::None: return ModOpenError::Good;
        case zip::OpenError::FileError: return ModOpenError::FileError;
        case zip::OpenError::InvalidArchive: break;
    }
    return ModOpenError::InvalidZip;
}

}  // namespace

std::vector<std::uint8_t> LooseModFileHandle::read_file(const std::string& name, bool& exists, std::string& unreadable,
                                                       std::uint64_t max_size) {
    exists = false;
    unreadable.clear();
    const std::filesystem::path path = root_path / platform::path_from_utf8(name);
    std::error_code ec;
    // The error_code overload keeps a file system error from throwing. A folder, or a path that
    // cannot be examined, counts as missing and leaves unreadable empty.
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        unreadable = "could not be opened";
        return {};
    }
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    // tellg returns -1 on failure, which the unsigned cast below would turn into a huge size, so
    // it is caught here first.
    if (!stream || size < 0) {
        unreadable = "could not be read";
        return {};
    }
    // kMaxModFileSize stays the ceiling even when the caller passes a larger max_size. The check
    // comes before the resize, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(size) > std::min(max_size, kMaxModFileSize)) {
        unreadable = "is too large";
        return {};
    }
    stream.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        unreadable = "is too large";
        return {};
    }
    stream.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A file that shrank while it was read is absent, not padded.
    if (stream.gcount() != static_cast<std::streamsize>(data.size())) {
        unreadable = "could not be read";
        return {};
    }
    exists = true;
    return data;
}

bool LooseModFileHandle::file_exists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(root_path / platform::path_from_utf8(name), ec);
}

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error, std::string& detail) {
    zip::OpenError zip_error;
    archive = zip::ZipReader::open_file(path, zip_error, detail, {.refuse_duplicate_names = true});
    error = to_open_error(zip_error);
    // The budget belongs to the archive, not to one read: members that each fit the size limit
    // still share 4 GiB in total.
    if (archive) archive->set_output_budget(kMaxModPackageOutput);
}

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error) {
    std::string detail;
    zip::OpenError zip_error;
    archive = zip::ZipReader::open_file(path, zip_error, detail, {.refuse_duplicate_names = true});
    error = to_open_error(zip_error);
    if (archive) archive->set_output_budget(kMaxModPackageOutput);
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error, std::string& detail) {
    zip::OpenError zip_error;
    archive = zip::ZipReader::open_memory(bytes, zip_error, detail, {.refuse_duplicate_names = true});
    error = to_open_error(zip_error);
    if (archive) archive->set_output_budget(kMaxModPackageOutput);
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error) {
    std::string detail;
    zip::OpenError zip_error;
    archive = zip::ZipReader::open_memory(bytes, zip_error, detail, {.refuse_duplicate_names = true});
    error = to_open_error(zip_error);
    if (archive) archive->set_output_budget(kMaxModPackageOutput);
}

std::vector<std::uint8_t> ZipModFileHandle::read_file(const std::string& name, bool& exists, std::string& unreadable,
                                                     std::uint64_t max_size) {
    std::vector<std::uint8_t> data;
    unreadable.clear();
    exists = false;
    // After a failed open each name is simply missing, with no reason given.
    if (!archive) return data;
    const zip::ReadStatus status = archive->read(name, data, std::min(max_size, kMaxModFileSize));
    exists = status == zip::ReadStatus::Ok;
    if (status != zip::ReadStatus::Ok && status != zip::ReadStatus::NotFound) {
        // The descriptions are worded to follow "is ", except the one for ReadError, which is used
        // by itself.
        unreadable = std::string("is ") + zip::describe(status);
        if (status == zip::ReadStatus::ReadError) unreadable = zip::describe(status);
    }
    return data;
}

// True says only that the archive has the name; read_file can still refuse the member, for
// instance because of its size.
bool ZipModFileHandle::file_exists(const std::string& name) { return archive && archive->find(name).has_value(); }

}  // namespace zovi::mods
