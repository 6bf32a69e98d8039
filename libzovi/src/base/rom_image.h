// The ROM image of the running game, and the cartridge DMA that copies from it into guest memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zovi {

void set_rom_contents(std::vector<std::uint8_t>&& rom);
std::span<const std::uint8_t> get_rom();

// Copies `size` bytes from cartridge address `cart` (0x10000000 = ROM offset 0) to guest memory
// at `ram`, wrapping at the end of the image.
void do_rom_dma(std::uint8_t* rdram, std::uint64_t ram, std::uint32_t cart, std::size_t size);

}  // namespace zovi
