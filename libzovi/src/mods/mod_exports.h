// The host functions the runtime offers mods by name: the mod heap, the calling mod's
// configuration values, version and paths, save-file switching and the dependency check, and
// the guest-memory helpers they share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zovi {

// What the mod API needs of the runtime above the mod loader; attached by the runtime before it
// registers the exports. Unset links make their exports do nothing (v0 = 0).
struct ModApiLinks {
    bool (*change_save_file)(const std::string& subfolder, const std::string& name) = nullptr;
    std::filesystem::path (*get_save_file_path)() = nullptr;
};
void set_mod_api_links(const ModApiLinks& links);

// "zovi_alloc" and "zovi_free".
void register_heap_exports();
// The other ten, in their documented order.
void register_mod_api_exports();

// Offset in guest memory of a guest address as mods see it: the mod area (0x81000000 up to the end
// of usable memory) directly, everything else through the game's address translation.
std::uint32_t mod_guest_offset(const std::uint8_t* rdram, std::uint32_t address);
// The bytes from `address` up to the first zero byte.
std::string read_guest_string(const std::uint8_t* rdram, std::uint32_t address);
// A new mod-heap block holding the text and a zero, sized to the next multiple of 16 above the
// length; its guest address, or 0 when the heap has no block for it.
std::uint32_t return_guest_string(std::uint8_t* rdram, const std::string& text);

}  // namespace zovi
