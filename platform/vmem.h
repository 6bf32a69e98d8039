// Address-space reservation, commit and protection.
#pragma once
#include <cstddef>

namespace platform {

enum class Protection { NoAccess, Read, ReadWrite, ReadExecute, ReadWriteExecute };

// Reserves `size` bytes of address space with no access rights. Returns null on failure.
void* reserve_address_space(std::size_t size);
// Changes the protection of a page-aligned range inside a reservation.
bool protect_memory(void* address, std::size_t size, Protection protection);
// Gives back a whole reservation made by reserve_address_space.
bool release_address_space(void* address, std::size_t size);
std::size_t page_size();

}  // namespace platform
