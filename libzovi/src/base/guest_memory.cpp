/*
 * Guest addresses become offsets into one host block, which GuestMemory reserves and releases. The
 * translation tries the mapped window first, then the plain mask, and consults the game's page
 * table only for low addresses. The byte copies and the word, halfword and byte accessors go
 * through it, so its order of tests decides where guest accesses land.
 */
#include "libzovi/src/base/guest_memory.h"

#include "platform/vmem.h"

namespace {

constexpr std::uint32_t kWindowStart = 0x400000;
constexpr std::uint32_t kWindowEnd = 0x8FFFFF;
constexpr std::uint32_t kWindowShift = 0x700000;
constexpr std::uint32_t kPageTableEnd = 0x200000;
constexpr std::uint32_t kPageTableGuard = 0x121374;
constexpr std::uint32_t kPageTableEntries = 0x121318;
constexpr int kPageTableCount = 24;
constexpr std::uint32_t kPagePool = 0x132000;
constexpr std::uint32_t kPhysicalMask = 0x7FFFFF;

}  // namespace

std::uint32_t translate_guest_address(const std::uint8_t* rdram, std::uint32_t va) {
    // Must precede the next test, which window addresses would also pass. Results span 0xB00000 to
    // 0xFFFFFF, above anything the 23-bit mask can yield.
    if (va >= kWindowStart && va <= kWindowEnd) return va + kWindowShift;
    if (va >= kPageTableEnd) return va & kPhysicalMask;
    // The table is read by raw offset, because translating these low addresses would call this
    // function again without end.
    if (guest::read_u32_at(rdram, kPageTableGuard) == 0xFFFFFFFFu) {
        const std::uint32_t key = (va >> 12) & 0xFFFEu;
        const bool odd_half = (va & 0x1000u) != 0;
        for (int i = 0; i < kPageTableCount; ++i) {
            // Entry bytes in the game's big-endian view: vpn2 (2 bytes), even page, odd page.
            const std::uint32_t entry = guest::read_u32_at(rdram, kPageTableEntries + 4u * static_cast<std::uint32_t>(i));
            if ((entry >> 16) != key) continue;
            // One entry covers two 4 KiB pages. For va 0x5678 the key is 4 and the odd half
            // applies, so entry 0x00040203 gives page 3 and offset 0x135678. Page 0xFF means
            // unmapped, and the search goes on.
            const std::uint32_t page = odd_half ? (entry & 0xFFu) : ((entry >> 8) & 0xFFu);
            if (page != 0xFFu) return kPagePool + ((page << 12) | (va & 0xFFFu));
        }
    }
    return va & kPhysicalMask;
}

namespace guest {

void copy_to_guest(std::uint8_t* rdram, std::uint32_t address, const std::uint8_t* src, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
        write_u8(rdram, address + static_cast<std::uint32_t>(k), src[k]);
    }
}

void copy_from_guest(const std::uint8_t* rdram, std::uint32_t address, std::uint8_t* dst, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
        dst[k] = read_u8(rdram, address + static_cast<std::uint32_t>(k));
    }
}

}  // namespace guest

GuestMemory::~GuestMemory() { release(); }

bool GuestMemory::allocate() {
    if (base_ != nullptr) return true;
    void* p = platform::reserve_address_space(kReservedSize + kGuardSize);
    if (p == nullptr) return false;
    if (!platform::protect_memory(p, kUsableSize, platform::Protection::ReadWrite)) {
        platform::release_address_space(p, kReservedSize + kGuardSize);
        return false;
    }
    base_ = static_cast<std::uint8_t*>(p);
    return true;
}

bool GuestMemory::release() {
    if (base_ == nullptr) return true;
    const bool ok = platform::release_address_space(base_, kReservedSize + kGuardSize);
    // Cleared even when the release fails, so a second call, such as the destructor's, does
    // nothing.
    base_ = nullptr;
    return ok;
}

void hook_map_tlb_window_pointer(std::uint8_t* rdram, GuestContext* ctx) {
    (void)rdram;
    const auto a0 = static_cast<std::int32_t>(static_cast<std::uint32_t>(ctx->r4));
    if (a0 >= 0 && static_cast<std::uint32_t>(a0) >= kWindowStart && static_cast<std::uint32_t>(a0) <= kWindowEnd) {
        const auto v0 = static_cast<std::int32_t>(static_cast<std::uint32_t>(a0) + kWindowShift);
        // Uses the same shift as translate_guest_address, so 0x400000 gives 0xB00000; for other
        // addresses v0 keeps its value.
        ctx->r2 = static_cast<std::uint64_t>(static_cast<std::int64_t>(v0));
    }
}
