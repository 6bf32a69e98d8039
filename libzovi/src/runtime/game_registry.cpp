#include "libzovi/src/runtime/game_registry.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "libzovi/src/base/rom_image.h"
#include "libzovi/src/errors/errors.h"
#include "libzovi/src/runtime/mod_loader_link.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "platform/paths.h"

namespace zovi {
namespace fs = std::filesystem;

namespace {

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

std::uint64_t rom_hash(std::span<const std::uint8_t> data) { return XXH3_64bits(data.data(), data.size()); }

enum class ByteOrder { Big, WordSwapped, HalfSwapped, Unknown };

ByteOrder detect_byte_order(std::span<const std::uint8_t> data) {
    if (data.size() < 4) return ByteOrder::Unknown;
    const std::uint8_t* b = data.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return ByteOrder::Big;
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) return ByteOrder::WordSwapped;
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) return ByteOrder::HalfSwapped;
    return ByteOrder::Unknown;
}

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

// Writes the file under a temporary name and renames it into place, so a failed write leaves no
// partial ROM behind.
bool write_file_atomically(const fs::path& path, std::span<const std::uint8_t> data) {
    fs::path temp = path;
    temp += ".temp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// Deletes a stored ROM that no longer matches; a file that cannot be deleted is reported and the
// game simply has no valid ROM.
void delete_stored_rom(const fs::path& path) {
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
        if (r.games.emplace(entry.game_id, entry).second) r.order.push_back(entry.game_id);
    }
    if (!entry.mod_game_id.empty()) {
        std::lock_guard lock(mod_mutex());
        mods_link::register_game(entry.mod_game_id);
    }
    return true;
}

const GameEntry* find_game(const std::string& game_id) {
    Registry& r = registry();
    auto it = r.games.find(game_id);
    return it == r.games.end() ? nullptr : &it->second;
}

std::vector<std::string> registered_game_ids() { return registry().order; }

fs::path stored_rom_path(const GameEntry& entry) {
    return get_app_folder_path() / platform::path_from_utf8(entry.stored_filename());
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::vector<std::uint8_t> data;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return data;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return data;
    const std::streamoff size = in.tellg();
    if (size <= 0) return data;
    data.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), size);
    if (!in) data.clear();
    return data;
}

RomValidationError select_rom(const fs::path& path, const std::string& game_id) {
    const GameEntry* game = find_game(game_id);
    if (game == nullptr) return RomValidationError::OtherError;

    std::vector<std::uint8_t> data = read_file(path);
    if (data.empty()) return RomValidationError::FailedToOpen;
    data.resize((data.size() + 3) & ~std::size_t{3}, 0);

    const ByteOrder order = detect_byte_order(data);
    if (order == ByteOrder::Unknown) return RomValidationError::NotARom;
    normalise(data, order);

    if (rom_hash(data) == game->rom_hash) {
        // Reported as a failure to open, the launcher's message for a file that could not be taken in.
        if (!write_file_atomically(stored_rom_path(*game), data)) return RomValidationError::FailedToOpen;
        return RomValidationError::Good;
    }
    const std::string& name = game->internal_name;
    // A file too short to hold the name field is no copy of this game.
    if (data.size() < kRomNameOffset + name.size()) return RomValidationError::IncorrectRom;
    if (std::memcmp(data.data() + kRomNameOffset, name.data(), name.size()) == 0) {
        return RomValidationError::IncorrectVersion;
    }
    return RomValidationError::IncorrectRom;
}

bool check_stored_rom(const GameEntry& entry) {
    const fs::path path = stored_rom_path(entry);
    const std::vector<std::uint8_t> data = read_file(path);
    if (!data.empty() && rom_hash(data) == entry.rom_hash) return true;
    delete_stored_rom(path);
    return false;
}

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

bool load_stored_rom(const std::string& game_id) {
    const GameEntry* game = find_game(game_id);
    if (game == nullptr) return false;
    const fs::path path = stored_rom_path(*game);
    std::vector<std::uint8_t> data = read_file(path);
    if (data.empty() || rom_hash(data) != game->rom_hash) {
        delete_stored_rom(path);
        return false;
    }
    set_rom_contents(std::move(data));
    return true;
}

void reset_game_registry_for_tests() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.games.clear();
    r.order.clear();
    r.valid_roms.clear();
    set_rom_contents({});
}

}  // namespace zovi
