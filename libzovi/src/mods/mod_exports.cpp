/*
 * Implements the functions that mods call by name and registers them. Arguments come from guest
 * registers, the answer comes from the mod heap, the mods layer or g_links, and results go back in
 * v0, f0 or guest memory. Strings cross as guest addresses: incoming ones are read up to their
 * zero byte, outgoing ones are copied into a new mod-heap block that stays allocated until the mod
 * frees it. Exports that depend on the calling mod also take its mod_index and are registered
 * through register_base_export_with_mod.
 */
#include "libzovi/src/mods/mod_exports.h"

#include <cmath>
#include <cstring>
#include <variant>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/mods/mod_heap.h"
#include "libzovi/src/mods/mods.h"

namespace zovi {

namespace {

ModApiLinks g_links;

// Argument n is register r4 + n, cut to its low 32 bits. This relies on the register fields lying
// next to one another in GuestContext.
std::uint32_t arg(const GuestContext* ctx, int n) { return static_cast<std::uint32_t>((&ctx->r4)[n]); }
// Sign-extends the value, the form in which 64-bit MIPS registers hold 32-bit results: 0x81000000
// is stored as 0xFFFFFFFF81000000.
void set_v0(GuestContext* ctx, std::uint32_t value) {
    ctx->r2 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}
// Copies the bits of the double unchanged, with no numeric conversion.
void set_f0_double(GuestContext* ctx, double value) { std::memcpy(&ctx->f0, &value, sizeof value); }

// A truncating conversion to a signed 32-bit integer whose invalid result is 0x80000000.
std::uint32_t truncate_to_s32(double value) {
    // The negated test also catches NaN, which fails both comparisons. The lower bound is
    // exclusive because -2147483648.5 still truncates to a value that fits. Without the check the
    // cast would be undefined for values out of range.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return 0x80000000u;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

void export_alloc(std::uint8_t* rdram, GuestContext* ctx) {
    std::uint8_t* block = heap_alloc(rdram, arg(ctx, 0));
    set_v0(ctx, block ? heap_guest_address(rdram, block) : 0);
}

void export_free(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t address = arg(ctx, 0);
    if (address == 0) return;
    heap_free(rdram, mod_area_pointer(rdram, address));
}

void export_get_config_u32(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    const auto value = mods::get_mod_config_value(mod_index, read_guest_string(rdram, arg(ctx, 0)));
    std::uint32_t out = 0;
    // A double of -1.5 becomes -1 and reaches the mod as 0xFFFFFFFF. A string or any other kind of
    // value leaves 0.
    if (auto* e = std::get_if<std::uint32_t>(&value)) out = *e;
    else if (auto* d = std::get_if<double>(&value)) out = truncate_to_s32(*d);
    else if (auto* b = std::get_if<bool>(&value)) out = *b ? 1 : 0;
    set_v0(ctx, out);
}

void export_get_config_double(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    const auto value = mods::get_mod_config_value(mod_index, read_guest_string(rdram, arg(ctx, 0)));
    double out = 0.0;
    if (auto* e = std::get_if<std::uint32_t>(&value)) out = static_cast<double>(*e);
    else if (auto* d = std::get_if<double>(&value)) out = *d;
    else if (auto* b = std::get_if<bool>(&value)) out = *b ? 1.0 : 0.0;
    set_f0_double(ctx, out);
}

void export_get_config_string(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    const auto value = mods::get_mod_config_value(mod_index, read_guest_string(rdram, arg(ctx, 0)));
    // A value that is not a string gives address 0, whereas an empty string gives a real block
    // holding just the zero byte.
    const auto* text = std::get_if<std::string>(&value);
    set_v0(ctx, text ? return_guest_string(rdram, *text) : 0);
}

void export_get_mod_version(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    const Version version = mods::get_mod_version(mod_index);
    // The first three arguments are guest addresses that receive major, minor and patch in that
    // order.
    const std::int32_t parts[3] = {version.major, version.minor, version.patch};
    for (int i = 0; i < 3; ++i)
        guest::write_u32_at(rdram, mod_guest_offset(rdram, arg(ctx, i)), static_cast<std::uint32_t>(parts[i]));
}

void export_change_save_file(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    const std::string name = read_guest_string(rdram, arg(ctx, 0));
    if (g_links.change_save_file) g_links.change_save_file(mods::get_mod_id(mod_index), name);
}

void export_get_save_file_path(std::uint8_t* rdram, GuestContext* ctx) {
    // The path and its UTF-8 text are temporaries that live until the full expression ends, so the
    // pointer is valid while the text is copied.
    set_v0(ctx, g_links.get_save_file_path
                    ? return_guest_string(rdram, reinterpret_cast<const char*>(g_links.get_save_file_path().u8string().c_str()))
                    : 0);
}

void export_get_mod_folder_path(std::uint8_t* rdram, GuestContext* ctx) {
    const auto text = mods::get_mods_folder_path().u8string();
    // u8string may hold char8_t, so the bytes are copied into a plain std::string without changing
    // the encoding.
    set_v0(ctx, return_guest_string(rdram, std::string(text.begin(), text.end())));
}

void export_get_mod_file_path(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    const auto text = mods::get_mod_file_path_by_index(mod_index).u8string();
    set_v0(ctx, return_guest_string(rdram, std::string(text.begin(), text.end())));
}

void export_is_dependency_met(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    const std::string id = read_guest_string(rdram, arg(ctx, 0));
    set_v0(ctx, static_cast<std::uint32_t>(mods::is_dependency_met(mod_index, id)));
}

void plain(const char* name, TranslatedFunction* function) {
    register_base_export(name, reinterpret_cast<void*>(function));
}

}  // namespace

void set_mod_api_links(const ModApiLinks& links) { g_links = links; }

void register_heap_exports() {
    plain("zovi_alloc", export_alloc);
    plain("zovi_free", export_free);
}

void register_mod_api_exports() {
    register_base_export_with_mod("zovi_get_config_u32", export_get_config_u32);
    register_base_export_with_mod("zovi_get_config_double", export_get_config_double);
    register_base_export_with_mod("zovi_get_config_string", export_get_config_string);
    // Configuration strings are ordinary mod-heap blocks, so the general free function serves them
    // too.
    plain("zovi_free_config_string", export_free);
    register_base_export_with_mod("zovi_get_mod_version", export_get_mod_version);
    register_base_export_with_mod("zovi_change_save_file", export_change_save_file);
    plain("zovi_get_save_file_path", export_get_save_file_path);
    plain("zovi_get_mod_folder_path", export_get_mod_folder_path);
    register_base_export_with_mod("zovi_get_mod_file_path", export_get_mod_file_path);
    register_base_export_with_mod("zovi_is_dependency_met", export_is_dependency_met);
}

// The result counts from the start of guest memory, so 0x81000010 becomes 0x01000010.
std::uint32_t mod_guest_offset(const std::uint8_t* rdram, std::uint32_t address) {
    if (address >= kModAreaStart && address < 0x80000000u + kUsableGuestMemory) return address - 0x80000000u;
    return translate_guest_address(rdram, address);
}

std::string read_guest_string(const std::uint8_t* rdram, std::uint32_t address) {
    std::string out;
    for (;; ++address) {
        // The address is translated anew for every byte, because neighbouring guest addresses need
        // not stay neighbours after translation.
        const std::uint8_t c = guest::read_u8_at(rdram, mod_guest_offset(rdram, address));
        if (c == 0) return out;
        out.push_back(static_cast<char>(c));
    }
}

std::uint32_t return_guest_string(std::uint8_t* rdram, const std::string& text) {
    // From this length on, rounding up would reach 0x100000000 and wrap to a size of 0.
    if (text.size() >= 0xFFFFFFF0u) return 0;
    // There is room for the zero even at exact multiples: 15 characters take 16 bytes, 16 take 32.
    const auto size = static_cast<std::uint32_t>(text.size() / 16 + 1) * 16;
    std::uint8_t* block = heap_alloc(rdram, size);
    if (!block) return 0;
    const std::uint32_t address = heap_guest_address(rdram, block);
    // The bound is inclusive, so the last pass writes the terminating zero.
    for (std::uint32_t i = 0; i <= text.size(); ++i) {
        const auto c = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{0};
        guest::write_u8_at(rdram, address - 0x80000000u + i, c);
    }
    return address;
}

}  // namespace zovi
