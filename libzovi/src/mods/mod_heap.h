// The heap that mods allocate from: a segregated-fit allocator whose records all lie in guest
// memory, between the loaded mods and the end of the usable guest memory.
#pragma once

#include <cstdint>

namespace zovi {

// Usable guest memory: the heap never reaches past this offset.
inline constexpr std::uint32_t kUsableGuestMemory = 0x20000000;
inline constexpr std::uint32_t kModAreaStart = 0x81000000;

// Sets the heap up from the first 16-byte boundary at or after `start_address` (a guest address
// in the mod area) to the end of usable guest memory and prints where it lies. With no room for
// a heap (or a start outside the mod area) no heap is set up: it then gives no blocks and
// ignores frees.
void init_heap(std::uint8_t* rdram, std::uint32_t start_address);

// Makes an empty heap of `size` bytes at `base` (16-byte aligned, at least 192 bytes); null and
// nothing written otherwise.
std::uint8_t* heap_init(std::uint8_t* base, std::uint32_t size);

// A block of at least `size` bytes from the heap set up by init_heap, or null.
std::uint8_t* heap_alloc(std::uint8_t* rdram, std::uint32_t size);
// Gives a block back; null, pointers outside the heap's blocks and a heap never set up are ignored.
void heap_free(std::uint8_t* rdram, std::uint8_t* pointer);

// Guest address of a host pointer into guest memory, and the mod-area mapping back (null for an
// address outside the mod area).
inline std::uint32_t heap_guest_address(const std::uint8_t* rdram, const std::uint8_t* pointer) {
    return static_cast<std::uint32_t>(pointer - rdram) + 0x80000000u;
}
inline std::uint8_t* mod_area_pointer(std::uint8_t* rdram, std::uint32_t address) {
    if (address < kModAreaStart || address >= 0x80000000u + kUsableGuestMemory) return nullptr;
    return rdram + (address - 0x80000000u);
}

// The control block's counters, for tests and diagnostics.
struct HeapStatistics {
    std::uint32_t total_size = 0;
    std::uint32_t bytes_in_use = 0;
    std::uint32_t peak_bytes_in_use = 0;
    std::uint32_t largest_request = 0;
    std::uint64_t failed_allocations = 0;
};
HeapStatistics heap_statistics(const std::uint8_t* rdram);
// Guest memory offset of the heap's base; 0 while no heap is set up.
std::uint32_t heap_offset();

}  // namespace zovi
