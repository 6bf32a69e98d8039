// Test support for the runtime: a scratch application folder and the stand-in game's entry.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libzovi/src/runtime/game_entry.h"
#include "platform/temp_dir.h"
#include "standin/rom_layout.h"
#include "standin/standin_rom.h"

namespace zovi::testing {

// The saves tests expect this id, with .bin added, as the save file's name.
inline constexpr const char kGameId[] = "vornak2.n64.us.1.0";

// A fresh folder under the system's temporary folder, removed with the object.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        path = platform::create_temp_dir("zovi-runtime-");
        // With an empty path, the tests' folders would become relative ones in the current
        // directory, so the run stops here.
        if (path.empty()) std::abort();
    }
    ~ScratchFolder() {
        // The error_code overload reports a failed removal without throwing, since an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline GameEntry standin_entry() {
    GameEntry e;
    e.rom_hash = standin::kRomHash;
    e.internal_name = standin::kInternalName;
    e.display_name = "Vornak 2: Glass Hollow";
    e.game_id = kGameId;
    e.mod_game_id = "vornak2";
    e.save_type = SaveType::AllowAll;
    e.reserved_flag = true;
    e.entry_address = 0xFFFFFFFF80000400ull;
    return e;
}

// A file that cannot be opened reads as an empty vector, so callers that care compare the size or
// the contents.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The parent folder must exist already, because ofstream creates
// none.
inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zovi::testing
