#include "libzovi/src/base/safe_file.h"

#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/file_sync.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace zovi {

namespace {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1Fu; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0Fu; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07u; }
        else return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= s.size()) return false;
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

}  // namespace

fs::path append_to_path(const fs::path& path, std::string_view utf8_text) {
    if (utf8_text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::system_error(std::make_error_code(std::errc::value_too_large), "path suffix too long");
    }
    if (!is_valid_utf8(utf8_text)) {
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "path suffix is not UTF-8");
    }
    fs::path result = path;
    result += platform::path_from_utf8(utf8_text);
    return result;
}

std::ofstream open_output_file_with_backup(const fs::path& path, std::ios_base::openmode mode) {
    return std::ofstream(append_to_path(path, ".temp"), mode | std::ios_base::out | std::ios_base::trunc);
}

bool finalize_output_file_with_backup(const fs::path& path) {
    const fs::path temp = append_to_path(path, ".temp");
    const fs::path backup = append_to_path(path, ".bak");
    std::error_code ec;
    if (path_exists(path)) {
        fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    // The new content must be on disk before it replaces the old one; the rename then swaps the
    // two atomically, so readers see either version in full and never a missing file.
    if (!platform::sync_file(temp)) return false;
    fs::rename(temp, path, ec);
    if (ec) return false;
    platform::sync_directory(path.parent_path());
    return true;
}

std::ifstream open_input_file_with_backup(const fs::path& path, std::ios_base::openmode mode) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        std::ifstream in(path, mode | std::ios_base::in);
        if (in.good()) return in;
    }
    return open_input_backup_file(path, mode);
}

std::ifstream open_input_backup_file(const fs::path& path, std::ios_base::openmode mode) {
    return std::ifstream(append_to_path(path, ".bak"), mode | std::ios_base::in);
}

}  // namespace zovi
