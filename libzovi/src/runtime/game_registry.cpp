/*
 * Keeps the games that the host registers and manages their ROM files. select_rom reads a chosen
 * file, brings it to big-endian order, compares its hash with the game's and stores a copy in the
 * application folder. load_stored_rom later reads that copy, checks the hash again and hands the
 * bytes to the runtime. One Registry holds the shared state for the life of the process. Validity
 * marks are a separate step: neither selecting nor checking a ROM sets one, only mark_rom_valid
 * does.
 */
#include "libzovi/src/runtime/game_registry.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "libzovi/src/base/rom_image.h"
#include "libzovi/src/base/safe_file.h"
#include "libzovi/src/errors/errors.h"
#include "libzovi/src/runtime/mod_loader_link.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "platform/file_sync.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

namespace zovi {
namespace fs = std::filesystem;

namespace {

// games owns copies of the entries, and order remembers the sequence of registration, which the
// unordered map does not keep. Growth of the map does not move its elements, so pointers to
// entries stay good until the map is cleared.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, GameEntry> games;
    std::vector<std::string> order;
    std::mutex valid_mutex;
    std::unordered_set<std::string> valid_roms;
    fs::path app_folder;
};

Registry& registry() {
    static Registry* r = new Registry();  // read by guest threads until the process ends
    return *r;
}

constexpr std::uint32_t kRomNameOffset = 0x20;

// Comparable with GameEntry::rom_hash only for data already padded and in big-endian order.
std::uint64_t rom_hash(std::span<const std::uint8_t> data) { return XXH3_64bits(data.data(), data.size()); }

enum class ByteOrder { Big, WordSwapped, HalfSwapped, Unknown };

// Recognises the same four opening bytes as they stand, fully reversed, or swapped within each
// pair.
ByteOrder detect_byte_order(std::span<const std::uint8_t> data) {
    if (data.size() < 4) return ByteOrder::Unknown;
    const std::uint8_t* b = data.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return ByteOrder::Big;
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) return ByteOrder::WordSwapped;
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) return ByteOrder::HalfSwapped;
    return ByteOrder::Unknown;
}

// Big-endian data is left as it is. For a reversed word, 40 12 37 80 becomes 80 12 37 40 after the
// first swap and 80 37 12 40 after the second. An incomplete group at the end would stay
// unswapped, so the caller pads first.
void normalise(std::vector<std::uint8_t>& data, ByteOrder order) {
    if (order == ByteOrder::WordSwapped) {
        for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
            std::swap(data[i], data[i + 3]);
            std::swap(data[i + 1], data[i + 2]);
        }
    } else if (order == ByteOrder::HalfSwapped) {
        for (std::size_t i = 0; i + 2 <= data.size(); i += 2) std::swap(data[i], data[i + 1]);
    }
}

// Writes the file aside, under a name no other writer (another copy of the program included)
// draws, created afresh and flushed to disk, then renames it into place: a failed write leaves the
// previous file and nothing beside it. The system's reason on failure.
std::error_code write_file_atomically(const fs::path& path, std::span<const std::uint8_t> data) {
    const fs::path temp = unique_temp_path(path);
    std::error_code ignored;
    if (!platform::write_new_file_durably(temp, data.data(), data.size())) {
        // errno is saved before the removal below, which could overwrite it.
        const std::error_code error(errno, std::generic_category());
        fs::remove(temp, ignored);
        return error;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ignored);
        return ec;
    }
    // The rename is a change to the folder, so the folder is flushed as well for it to survive a
    // crash. By now the new file is in place, and the outcome of this step does not alter the
    // result.
    platform::sync_directory(path.parent_path());
    return {};
}

// Deletes a stored ROM that no longer matches; a file that cannot be deleted is reported and the
// game simply has no valid ROM.
void delete_stored_rom(const fs::path& path) {
    // A file that is already gone is not an error for fs::remove, so nothing is reported then.
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) {
        std::fprintf(stderr, "Failed to delete the stored ROM %s: %s\n", platform::path_to_utf8(path).c_str(),
                     ec.message().c_str());
    }
}

}  // namespace

void set_app_folder_path(fs::path path) { registry().app_folder = std::move(path); }
fs::path get_app_folder_path() { return registry().app_folder; }
fs::path get_mods_folder_path() { return registry().app_folder / "mods"; }

bool register_game(const GameEntry& entry) {
    if (entry.display_name.empty()) {
        show_error_message("Game display name was not set.");
        fatal_exit(__FILE__, __LINE__, "register_game", 1);
    }
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        // A repeated id keeps the first entry and gets no second place in the order; the function
        // still returns true.
        if (r.games.emplace(entry.game_id, entry).second) r.order.push_back(entry.game_id);
    }
    if (!entry.mod_game_id.empty()) {
        // The registry's lock has been released by now, so the two locks are not held together
        // here.
        std::lock_guard lock(mod_mutex());
        mods_link::register_game(entry.mod_game_id);
    }
    return true;
}

// Returns a pointer into the registry, not a copy, or null for an unknown id.
const GameEntry* find_game(const std::string& game_id) {
    Registry& r = registry();
    auto it = r.games.find(game_id);
    return it == r.games.end() ? nullptr : &it->second;
}

std::vector<std::string> registered_game_ids() { return registry().order; }

fs::path stored_rom_path(const GameEntry& entry) {
    return get_app_folder_path() / platform::path_from_utf8(entry.stored_filename());
}

namespace {

enum class RomRead { read, missing, not_a_file, too_large, failed };

// Reads a ROM-sized regular file whole. One larger than any cartridge is refused by the size the
// file system gives, before anything is read; `size` is that size.
RomRead read_rom_file(const fs::path& path, std::vector<std::uint8_t>& data, std::uint64_t& size,
                      std::error_code& error) {
    data.clear();
    size = 0;
    std::error_code ec;
    // Failures are not reported from here: the read below runs anyway and supplies the reason.
    if (fs::is_regular_file(fs::status(path, ec))) {
        size = fs::file_size(path, ec);
        if (!ec && size > kMaxRomSize) return RomRead::too_large;
    }
    std::string content;
    bool more = false;
    switch (platform::read_regular_file(path, kMaxRomSize, content, more, error)) {
        case platform::RegularFileRead::read: break;
        case platform::RegularFileRead::missing: return RomRead::missing;
        case platform::RegularFileRead::not_a_file: return RomRead::not_a_file;
        case platform::RegularFileRead::failed: return RomRead::failed;
    }
    if (more) {  // it grew past the limit since its size was taken
        size = fs::file_size(path, ec);
        return RomRead::too_large;
    }
    // An empty file counts as read, with size 0, so callers that need content must test for it.
    data.assign(content.begin(), content.end());
    size = data.size();
    return RomRead::read;
}

}  // namespace

// A failed read and an empty file both give an empty vector; callers cannot tell them apart.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::vector<std::uint8_t> data;
    std::uint64_t size;
    std::error_code error;
    if (read_rom_file(path, data, size, error) != RomRead::read) data.clear();
    return data;
}

namespace {

void set_reason(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
}

enum class StoredRom { matches, mismatch, missing, unreadable };

// Reads and checks the stored ROM of a game. A copy the system cannot read (a fault of the disk or
// of its rights, not of its content) is reported and kept: it is no proof that the content is bad.
StoredRom read_stored_rom(const GameEntry& entry, std::vector<std::uint8_t>& data) {
    const fs::path path = stored_rom_path(entry);
    std::uint64_t size;
    std::error_code error;
    const RomRead r = read_rom_file(path, data, size, error);
    if (r == RomRead::missing) return StoredRom::missing;
    if (r == RomRead::failed) {
        std::fprintf(stderr, "The stored ROM %s cannot be read: %s\n", platform::path_to_utf8(path).c_str(),
                     error.message().c_str());
        return StoredRom::unreadable;
    }
    // The stored copy was padded and put in big-endian order when it was written, so it is hashed
    // as it stands.
    if (r == RomRead::read && !data.empty() && rom_hash(data) == entry.rom_hash) return StoredRom::matches;
    // Reached by a wrong hash, an empty file, an oversized one or something that is not a regular
    // file; all are treated as bad content and removed.
    delete_stored_rom(path);
    return StoredRom::mismatch;
}

}  // namespace

// The reason is filled in for FailedToOpen, TooLarge and CannotStore only. The other results leave
// the string untouched, so a caller should not read an old text as theirs.
RomValidationError select_rom(const fs::path& path, const std::string& game_id, std::string* reason) {
    const GameEntry* game = find_game(game_id);
    if (game == nullptr) return RomValidationError::OtherError;

    std::vector<std::uint8_t> data;
    std::uint64_t size;
    std::error_code error;
    switch (read_rom_file(path, data, size, error)) {
        case RomRead::read: break;
        case RomRead::missing:
            set_reason(reason, std::make_error_code(std::errc::no_such_file_or_directory).message());
            return RomValidationError::FailedToOpen;
        case RomRead::not_a_file:
            set_reason(reason, "not a regular file");
            return RomValidationError::FailedToOpen;
        case RomRead::too_large:
            set_reason(reason, std::to_string(size) + " bytes, more than any cartridge holds (" +
                                   std::to_string(kMaxRomSize) + ")");
            return RomValidationError::TooLarge;
        case RomRead::failed:
            set_reason(reason, error.message());
            return RomValidationError::FailedToOpen;
    }
    if (data.empty()) {
        set_reason(reason, "the file is empty");
        return RomValidationError::FailedToOpen;
    }
    // Rounds the size up to a multiple of 4 with zeros, for example 4097 to 4100. It comes before
    // the swapping and hashing because both rely on whole words.
    data.resize((data.size() + 3) & ~std::size_t{3}, 0);

    const ByteOrder order = detect_byte_order(data);
    if (order == ByteOrder::Unknown) return RomValidationError::NotARom;
    normalise(data, order);

    if (rom_hash(data) == game->rom_hash) {
        const fs::path stored = stored_rom_path(*game);
        // Stores the normalised bytes rather than the user's file, so later checks can hash the
        // copy directly.
        if (const std::error_code error = write_file_atomically(stored, data)) {
            set_reason(reason, "cannot write " + platform::path_to_utf8(stored) + ": " + error.message());
            return RomValidationError::CannotStore;
        }
        return RomValidationError::Good;
    }
    const std::string& name = game->internal_name;
    // A file too short to hold the name field is no copy of this game.
    if (data.size() < kRomNameOffset + name.size()) return RomValidationError::IncorrectRom;
    // The hash already differs, so an equal name means another version of the same game. With a
    // 10-character name the data must reach 0x20 + 10 = 42 bytes to get here. An empty name
    // matches any data that is long enough.
    if (std::memcmp(data.data() + kRomNameOffset, name.data(), name.size()) == 0) {
        return RomValidationError::IncorrectVersion;
    }
    return RomValidationError::IncorrectRom;
}

// More than a query: a copy that does not match is deleted along the way. Success does not mark
// the game as valid.
bool check_stored_rom(const GameEntry& entry) {
    std::vector<std::uint8_t> data;
    return read_stored_rom(entry, data) == StoredRom::matches;
}

// Answers from the recorded marks alone, without looking at the disk.
bool is_rom_valid(const std::string& game_id) {
    Registry& r = registry();
    std::lock_guard lock(r.valid_mutex);
    return r.valid_roms.contains(game_id);
}

void mark_rom_valid(const std::string& game_id) {
    Registry& r = registry();
    std::lock_guard lock(r.valid_mutex);
    r.valid_roms.insert(game_id);
}

// Checks the file's hash on every load, whatever mark the game has, and leaves the current ROM
// contents alone on failure.
bool load_stored_rom(const std::string& game_id) {
    const GameEntry* game = find_game(game_id);
    if (game == nullptr) return false;
    std::vector<std::uint8_t> data;
    if (read_stored_rom(*game, data) != StoredRom::matches) return false;
    set_rom_contents(std::move(data));
    return true;
}

// Entry pointers obtained from find_game are invalid after this. The application folder is kept.
void reset_game_registry_for_tests() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.games.clear();
    r.order.clear();
    r.valid_roms.clear();
    set_rom_contents({});
}

}  // namespace zovi
