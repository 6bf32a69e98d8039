/*
 * One process-wide byte vector holds the ROM, and cartridge transfers copy from it into guest
 * memory. The image must be set before the first transfer, since an empty one aborts the process.
 * Nothing here locks the vector.
 */
#include "libzovi/src/base/rom_image.h"

#include <cstdio>
#include <cstdlib>

#include "libzovi/src/base/guest_memory.h"

namespace zovi {
namespace {

std::vector<std::uint8_t>& rom_image() {
    static auto* rom = new std::vector<std::uint8_t>();  // read by guest threads until the process ends
    return *rom;
}

}  // namespace

// Replacing the image invalidates spans that get_rom returned earlier.
void set_rom_contents(std::vector<std::uint8_t>&& rom) { rom_image() = std::move(rom); }
std::span<const std::uint8_t> get_rom() { return rom_image(); }

void do_rom_dma(std::uint8_t* rdram, std::uint64_t ram, std::uint32_t cart, std::size_t size) {
    const std::vector<std::uint8_t>& rom = rom_image();
    // Ruling out an empty image also keeps the modulo below from dividing by zero.
    if (cart < 0x10000000u || rom.empty()) {
        std::fprintf(stderr, "Invalid ROM DMA: physical=0x%08X ram=0x%016llX size=0x%zX rom_size=0x%zX\n", cart,
                     static_cast<unsigned long long>(ram), size, rom.size());
        std::fflush(stderr);
        std::abort();
    }
    std::size_t position = (cart - 0x10000000u) % rom.size();
    const auto g = static_cast<std::uint32_t>(ram);
    constexpr std::uint32_t kWatched = 0x801DBBC8u;
    // The sum is widened to 64 bits so that a range ending past 0xFFFFFFFF does not wrap and miss
    // the watched byte.
    if (g <= kWatched && std::uint64_t{g} + size > kWatched) {
        std::fprintf(stderr, "[pi:watched-resource] phys=%08X romoff=%08zX ram=%08X size=%zX watched+%X\n", cart,
                     position, g, size, kWatched - g);
        std::fflush(stderr);
    }
    for (std::size_t k = 0; k < size; ++k) {
        guest::write_u8(rdram, g + static_cast<std::uint32_t>(k), rom[position]);
        if (++position == rom.size()) position = 0;
    }
}

}  // namespace zovi
