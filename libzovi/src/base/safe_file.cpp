#include "libzovi/src/base/safe_file.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_sync.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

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

fs::path unique_temp_path(const fs::path& path) {
    // Drawn afresh each time: a forked process shares its parent's counter.
    static std::atomic<std::uint64_t> counter{0};
    std::random_device rd;
    const std::uint64_t process_tag = (std::uint64_t{rd()} << 32) ^ rd();
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".temp.%016llx-%llu", static_cast<unsigned long long>(process_tag),
                  static_cast<unsigned long long>(counter.fetch_add(1)));
    return append_to_path(path, suffix);
}

// Each writer writes a file of its own and only then renames it to P.temp, so two writers of one
// file (two processes, or two threads) never truncate each other's half-written content: every
// step that others can see is the rename of a complete file.
namespace {

std::mutex pending_mutex;
// The file each thread is writing for a path, between opening and finalising.
std::map<std::pair<fs::path, std::thread::id>, fs::path> pending_writes;

// Copies the file open at `from` as it is at opening. (The library's copy_file compares the size it
// read by name with what it copied from the file it opened, which fails when another writer renames
// a new version into place between the two.)
bool copy_whole_file(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in.good()) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out.good()) return false;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize n = in.gcount();
        if (n > 0) out.write(buffer, n);
    }
    if (in.bad()) return false;
    out.close();
    return !out.fail();
}

std::optional<fs::path> take_pending(const fs::path& path) {
    std::lock_guard lock(pending_mutex);
    auto it = pending_writes.find({path, std::this_thread::get_id()});
    if (it == pending_writes.end()) return std::nullopt;
    fs::path own = std::move(it->second);
    pending_writes.erase(it);
    return own;
}

}  // namespace

std::ofstream open_output_file_with_backup(const fs::path& path, std::ios_base::openmode mode) {
    const fs::path temp = append_to_path(path, ".temp");
    // Something other than a file where P.temp goes (a folder) cannot be written, as ever.
    std::error_code ec;
    const fs::file_status temp_status = fs::symlink_status(temp, ec);
    if (!ec && fs::exists(temp_status) && !fs::is_regular_file(temp_status)) {
        std::ofstream failed;
        failed.setstate(std::ios_base::failbit);
        return failed;
    }
    const fs::path own = unique_temp_path(path);
    std::ofstream out(own, mode | std::ios_base::out | std::ios_base::trunc);
    std::lock_guard lock(pending_mutex);
    auto key = std::make_pair(path, std::this_thread::get_id());
    if (auto it = pending_writes.find(key); it != pending_writes.end()) {
        fs::remove(it->second, ec);  // an earlier write that was never finalised
        pending_writes.erase(it);
    }
    if (out.good()) pending_writes.emplace(std::move(key), own);
    return out;
}

bool finalize_output_file_with_backup(const fs::path& path) {
    const fs::path temp = append_to_path(path, ".temp");
    const fs::path backup = append_to_path(path, ".bak");
    std::error_code ec;
    // Something other than a file at P (a folder, a pipe, a device) is neither replaced nor read
    // for its backup: the write fails and what it wrote aside goes.
    const fs::file_status current = fs::status(path, ec);
    if (!ec && fs::exists(current) && !fs::is_regular_file(current)) {
        abandon_output_file_with_backup(path);
        return false;
    }
    ec.clear();
    // The new content must be on disk before it replaces the old one; the renames then swap
    // complete files atomically, so readers see either version in full and never a missing file.
    if (auto own = take_pending(path)) {
        if (!platform::sync_file(*own)) {
            fs::remove(*own, ec);
            return false;
        }
        fs::rename(*own, temp, ec);
        if (ec) {
            fs::remove(*own, ec);
            return false;
        }
    } else if (!platform::sync_file(temp)) {
        return false;
    }
    if (path_exists(path)) {
        // The backup too is made aside and renamed into place: a second name for the current file,
        // which keeps it alone once the new content replaces P below (files are only ever replaced,
        // never rewritten in place), or a copy where the file system has no links.
        const fs::path own_backup = unique_temp_path(backup);
        fs::create_hard_link(path, own_backup, ec);
        if (ec) {
            ec.clear();
            fs::remove(own_backup, ec);
            ec.clear();
            if (!copy_whole_file(path, own_backup)) ec = std::make_error_code(std::errc::io_error);
        }
        if (!ec) fs::rename(own_backup, backup, ec);
        if (ec) {
            fs::remove(own_backup, ec);
            return false;
        }
        // A rename between two names of one file (another writer linked the same P into place
        // first) succeeds without doing anything: the extra name goes.
        std::error_code ignored;
        fs::remove(own_backup, ignored);
    }
    fs::rename(temp, path, ec);
    // P.temp gone: another writer moved it (with this content or its own, both complete) into place.
    if (ec && ec != std::errc::no_such_file_or_directory) return false;
    platform::sync_directory(path.parent_path());
    return true;
}

void abandon_output_file_with_backup(const fs::path& path) {
    if (auto own = take_pending(path)) {
        std::error_code ec;
        fs::remove(*own, ec);
    }
}

namespace {

// The stream of a regular file; anything else (a folder, a pipe, which would hold the open until a
// writer came, a device) gives a failed stream without being opened.
std::ifstream open_regular_input(const fs::path& path, std::ios_base::openmode mode) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) {
        std::ifstream failed;
        failed.setstate(std::ios_base::failbit);
        return failed;
    }
    return std::ifstream(path, mode | std::ios_base::in);
}

}  // namespace

std::ifstream open_input_file_with_backup(const fs::path& path, std::ios_base::openmode mode) {
    std::ifstream in = open_regular_input(path, mode);
    if (in.good()) return in;
    return open_input_backup_file(path, mode);
}

std::ifstream open_input_backup_file(const fs::path& path, std::ios_base::openmode mode) {
    return open_regular_input(append_to_path(path, ".bak"), mode);
}

bool write_file_with_backup(const fs::path& path, std::string_view content, std::ios_base::openmode mode) {
    std::ofstream out = open_output_file_with_backup(path, mode);
    bool ok = out.good();
    if (ok) {
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        ok = !out.fail();
    }
    // A full disk fails the write or the close: the file written aside is removed, P stays.
    if (!ok) {
        abandon_output_file_with_backup(path);
        return false;
    }
    return finalize_output_file_with_backup(path);
}

fs::path keep_file_aside(const fs::path& path, std::error_code& error) {
    for (int n = 1; n <= 10000; ++n) {
        const fs::path aside = append_to_path(path, ".kept-" + std::to_string(n));
        if (platform::rename_without_replacing(path, aside, error)) return aside;
        std::error_code ignored;
        if (!fs::exists(fs::symlink_status(aside, ignored))) return {};
    }
    error = std::make_error_code(std::errc::file_exists);
    return {};
}

namespace {

// One of the two files as a reader found it.
struct Candidate {
    fs::path path;
    platform::RegularFileRead outcome = platform::RegularFileRead::missing;
    std::string content;
    ContentVerdict verdict;
    std::string problem;  // why it is not taken whole

    bool whole() const { return outcome == platform::RegularFileRead::read && verdict.fit == ContentFit::whole; }
    bool partial() const { return outcome == platform::RegularFileRead::read && verdict.fit == ContentFit::partial; }
    // A regular file that could not be read, or content not taken in full: the player's, maybe.
    bool worth_keeping() const {
        return outcome == platform::RegularFileRead::failed ||
               (outcome == platform::RegularFileRead::read && !content.empty() && verdict.fit != ContentFit::whole);
    }
};

Candidate look_at(const fs::path& path, const KeptFileReader& reader) {
    Candidate c;
    c.path = path;
    bool more = false;
    std::error_code error;
    c.outcome = platform::read_regular_file(path, reader.limit, c.content, more, error);
    switch (c.outcome) {
        case platform::RegularFileRead::read:
            c.verdict = reader.check(c.content, more);
            c.problem = c.verdict.problem;
            break;
        case platform::RegularFileRead::missing: c.problem = "missing"; break;
        case platform::RegularFileRead::not_a_file: {
            std::error_code ignored;
            c.problem = fs::is_directory(path, ignored) ? "a folder, not a file" : "not a regular file";
            break;
        }
        case platform::RegularFileRead::failed: c.problem = error.message(); break;
    }
    return c;
}

std::string file_name_text(const fs::path& path) { return platform::path_to_utf8(path.filename()); }

}  // namespace

KeptFileRead read_file_with_backup(const fs::path& path, const KeptFileReader& reader) {
    Candidate file = look_at(path, reader);
    if (file.whole()) return {KeptFileRead::Source::file, std::move(file.content)};
    Candidate backup = look_at(append_to_path(path, ".bak"), reader);
    const bool file_missing = file.outcome == platform::RegularFileRead::missing;
    // A first start (neither file), or a file gone with its backup whole: nothing to say.
    if (file_missing && (backup.outcome == platform::RegularFileRead::missing || backup.whole())) {
        if (!backup.whole()) return {};
        return {KeptFileRead::Source::backup, std::move(backup.content)};
    }

    Candidate* chosen = backup.whole()    ? &backup
                        : file.partial()   ? &file
                        : backup.partial() ? &backup
                                           : nullptr;
    // One line: the first file that exists and is not taken whole, and what the reader does.
    const Candidate& named = file_missing ? backup : file;
    std::string line = std::string(reader.tag) + " " + platform::path_to_utf8(named.path) + " could not be read (" +
                       named.problem + ")";
    if (chosen == &backup && &named == &file) {
        line += ": its backup is used";
        if (!backup.whole()) line += " as it is (" + backup.problem + ")";
    } else if (chosen == &named) {
        line += ": it is used as it is";
    } else {
        if (!file_missing) line += ", nor its backup (" + backup.problem + ")";
        line += ": " + std::string(reader.without_content);
    }
    // Files not taken that the next writes would replace are kept aside first. A file read and
    // found damaged while its backup is whole stays: the next write makes it the backup.
    const bool stays = chosen == &backup && backup.whole() && file.outcome == platform::RegularFileRead::read;
    for (Candidate* c : {&file, &backup}) {
        if (c == chosen || !c->worth_keeping() || (c == &file && stays)) continue;
        std::error_code error;
        const fs::path aside = keep_file_aside(c->path, error);
        line += aside.empty() ? "; " + file_name_text(c->path) + " could not be kept aside (" + error.message() + ")"
                              : "; " + file_name_text(c->path) + " is kept as " + file_name_text(aside);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (chosen == nullptr) return {};
    return {chosen == &file ? KeptFileRead::Source::file : KeptFileRead::Source::backup, std::move(chosen->content)};
}

}  // namespace zovi
