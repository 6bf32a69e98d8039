/*
 * Serves mod allocations out of one stretch of guest memory, keeping free blocks in lists by
 * power-of-two size class. init_heap picks the stretch, and heap_init writes its control block and
 * one big free block. heap_alloc rounds a request up to a power of two, takes a block through the
 * bin bitmap and files the split-off rest again; heap_free joins a block with free neighbours and
 * files the result. The calls share g_offset, g_total and the in-memory records and take no lock,
 * so they must not overlap.
 */
#include "libzovi/src/mods/mod_heap.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace zovi {

namespace {

// Control block (offsets from the heap's base): 32 bin heads, the bin bitmap, the counters.
constexpr std::uint32_t kControlSize = 160;
// The bin heads take 32 * 4 = 128 bytes, so the bitmap starts at 0x80. The failure count is 64
// bits wide and fills 0x98 to 0x9F, the end of the 160 bytes.
constexpr std::uint32_t kBitmap = 0x80, kTotal = 0x88, kInUse = 0x8C, kPeak = 0x90, kLargest = 0x94, kFailed = 0x98;
// Block header (offsets inside a block): address-order links, size, in-use flag, bin links.
constexpr std::uint32_t kNext = 0, kPrev = 4, kSize = 8, kUsed = 12, kNextFree = 16, kPrevFree = 20;
// A header needs 24 bytes, but the bin links matter only while a block is free: the payload starts
// at offset 16 and overlays them.
constexpr std::uint32_t kMinBlock = 32;
constexpr std::uint32_t kMaxManaged = 0x80000000u;

// The heap set up by init_heap. The bounds are kept here, never read back from guest memory, so
// whatever the guest writes over the heap's records, every offset followed is checked against
// them and no write leaves the managed area.
std::uint32_t g_offset = 0;
std::uint32_t g_total = 0;  // 0 while no heap is set up

class Heap {
public:
    Heap(std::uint8_t* base, std::uint32_t total) : base_(base), end_(kControlSize + total) {}

    std::uint8_t* base() const { return base_; }
    std::uint32_t end() const { return end_; }
    std::uint32_t get(std::uint32_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, base_ + offset, 4);
        return v;
    }
    void set(std::uint32_t offset, std::uint32_t value) { std::memcpy(base_ + offset, &value, 4); }

    // A block offset whose header lies inside the managed area.
    bool valid(std::uint32_t block) const {
        // Offset 0 lies below the control block's end, so this test also serves as the null test
        // for links.
        return block >= kControlSize && block % 16 == 0 && block <= end_ - kMinBlock;
    }
    // A block whose recorded size keeps it inside the managed area.
    bool sane(std::uint32_t block) const {
        // The header position is checked before the size is read, and the size is compared with
        // the room left, so no sum can wrap.
        if (!valid(block)) return false;
        const std::uint32_t size = get(block + kSize);
        return size >= kMinBlock && size % kMinBlock == 0 && size <= end_ - block;
    }
    // Bin b holds sizes from 32 << b up to just below twice that: 96 / 32 = 3 gives bin 1, 1024
    // gives bin 5. The size must be at least 32.
    static std::uint32_t bin_of(std::uint32_t size) { return 31u - static_cast<std::uint32_t>(std::countl_zero(size / kMinBlock)); }

    // The caller passes the bin the block was filed in, so its size may change only after this. A
    // block without a valid previous link is taken for the bin's head.
    void unlink(std::uint32_t block, std::uint32_t bin) {
        const std::uint32_t next = get(block + kNextFree);
        const std::uint32_t prev = get(block + kPrevFree);
        if (valid(prev)) set(prev + kNextFree, next);
        else set(bin * 4, valid(next) ? next : 0);
        if (valid(next)) set(next + kPrevFree, valid(prev) ? prev : 0);
        if (!valid(get(bin * 4))) {
            set(bin * 4, 0);
            set(kBitmap, get(kBitmap) & ~(1u << bin));
        }
    }
    void insert(std::uint32_t block) {
        const std::uint32_t bin = bin_of(get(block + kSize));
        const std::uint32_t head = get(bin * 4);
        set(block + kNextFree, valid(head) ? head : 0);
        set(block + kPrevFree, 0);
        if (valid(head)) set(head + kPrevFree, block);
        set(bin * 4, block);
        set(kBitmap, get(kBitmap) | (1u << bin));
    }
    bool is_free_neighbour(std::uint32_t block) const { return block != 0 && sane(block) && get(block + kUsed) == 0; }
    // Sets the previous-in-memory link of the block at `block` when there is one.
    void set_prev(std::uint32_t block, std::uint32_t prev) {
        if (valid(block)) set(block + kPrev, prev);
    }
    void count_failure() {
        const std::uint64_t failed = (std::uint64_t{get(kFailed)} << 32 | get(kFailed + 4)) + 1;
        set(kFailed, static_cast<std::uint32_t>(failed >> 32));
        set(kFailed + 4, static_cast<std::uint32_t>(failed));
    }

private:
    std::uint8_t* base_;
    std::uint32_t end_;
};

}  // namespace

void init_heap(std::uint8_t* rdram, std::uint32_t start_address) {
    // Start 0x81000004 rounds to 0x81000010 and gives offset 0x01000010. An address below
    // 0x80000000 wraps to a huge offset and so gets size 0.
    const std::uint32_t offset = ((start_address + 15u) & ~15u) - 0x80000000u;
    // No room (or a start outside usable memory): the size does not wrap, it is 0.
    const std::uint32_t size = offset < kUsableGuestMemory ? kUsableGuestMemory - offset : 0;
    std::printf("Initializing zovi heap at offset 0x%08X with size 0x%08X\n", offset, size);
    std::fflush(stdout);
    g_total = 0;
    g_offset = 0;
    if (size < 192 || !heap_init(rdram + offset, size)) return;
    g_offset = offset;
    // heap_init rounds the size down, so the managed size is read back; get checks no bounds,
    // hence the 0.
    g_total = Heap(rdram + offset, 0).get(kTotal);
}

std::uint8_t* heap_init(std::uint8_t* base, std::uint32_t size) {
    if (!base || reinterpret_cast<std::uintptr_t>(base) % 16 != 0 || size < 192) return nullptr;
    std::uint32_t managed = size - kControlSize;
    managed = managed > kMaxManaged ? kMaxManaged : managed / kMinBlock * kMinBlock;
    std::memset(base, 0, kControlSize);
    Heap heap(base, managed);
    const std::uint32_t first = kControlSize;
    heap.set(first + kNext, 0);
    heap.set(first + kPrev, 0);
    heap.set(first + kSize, managed);
    heap.set(first + kUsed, 0);
    heap.insert(first);
    heap.set(kTotal, managed);
    return base;
}

std::uint8_t* heap_alloc(std::uint8_t* rdram, std::uint32_t n) {
    if (g_total == 0) return nullptr;
    Heap heap(rdram + g_offset, g_total);
    // Refused and zero requests count here too, as this comes before the tests.
    heap.set(kLargest, std::max(heap.get(kLargest), n));
    if (n == 0) return nullptr;
    // The bound also keeps n + 15 below 2^31, so the shift below stays in range.
    if (n > g_total - 16) {
        heap.count_failure();
        return nullptr;
    }
    // The smallest power of two that holds n plus the 16-byte header: 16 gives 32, 17 gives 64,
    // 100 gives 128. The smallest size filed in first_bin is c, so a bin's head fits without a
    // walk along its list.
    const std::uint32_t c = 1u << (32 - std::countl_zero(n + 15u));
    const std::uint32_t first_bin = static_cast<std::uint32_t>(std::countr_zero(c)) - 5u;
    const std::uint32_t candidates = heap.get(kBitmap) & (~0u << first_bin);
    const std::uint32_t bin = candidates ? static_cast<std::uint32_t>(std::countr_zero(candidates)) : 0;
    const std::uint32_t block = candidates ? heap.get(bin * 4) : 0;
    // A bin head that is not a free block of the bin's class (the guest wrote over it) gives no block.
    if (!candidates || !heap.sane(block) || heap.get(block + kSize) < c || heap.get(block + kUsed) != 0) {
        heap.count_failure();
        return nullptr;
    }
    heap.unlink(block, bin);
    // Both sizes are multiples of 32, so the rest is either 0 or a block of its own: 1024 bytes
    // cut for c = 128 leave 896, filed in bin 4.
    const std::uint32_t remainder = heap.get(block + kSize) - c;
    heap.set(block + kSize, c);
    if (remainder >= kMinBlock) {
        const std::uint32_t split = block + c;
        const std::uint32_t next = heap.get(block + kNext);
        heap.set(split + kNext, heap.valid(next) ? next : 0);
        heap.set_prev(next, split);
        heap.set(block + kNext, split);
        heap.set(split + kPrev, block);
        heap.set(split + kSize, remainder);
        heap.set(split + kUsed, 0);
        heap.insert(split);
    }
    const std::uint32_t in_use = heap.get(kInUse) + c;
    heap.set(kInUse, in_use);
    heap.set(kPeak, std::max(heap.get(kPeak), in_use));
    heap.set(block + kUsed, 1);
    return heap.base() + block + 16;
}

void heap_free(std::uint8_t* rdram, std::uint8_t* pointer) {
    if (!pointer || g_total == 0) return;
    Heap heap(rdram + g_offset, g_total);
    const auto at = reinterpret_cast<std::uintptr_t>(pointer);
    const auto base = reinterpret_cast<std::uintptr_t>(heap.base());
    if (at < base + kControlSize + 16 || at >= base + heap.end()) return;
    const auto block = static_cast<std::uint32_t>(at - base) - 16u;
    if (!heap.sane(block)) return;
    const std::uint32_t size = heap.get(block + kSize);
    heap.set(block + kUsed, 0);
    heap.set(kInUse, heap.get(kInUse) - size);
    const std::uint32_t prev = heap.get(block + kPrev);
    const std::uint32_t next = heap.get(block + kNext);
    // Neighbours merge only when they really adjoin the block.
    const bool prev_free = heap.is_free_neighbour(prev) && prev + heap.get(prev + kSize) == block;
    const bool next_free = heap.is_free_neighbour(next) && block + size == next;
    // Unlinking comes before the size changes, because the bin is worked out from the old size.
    if (prev_free) heap.unlink(prev, Heap::bin_of(heap.get(prev + kSize)));
    if (next_free) heap.unlink(next, Heap::bin_of(heap.get(next + kSize)));
    std::uint32_t merged = block;
    if (prev_free) {
        merged = prev;
        heap.set(prev + kSize, heap.get(prev + kSize) + size);
        // An absorbed header gets size 0, which sane refuses, so a stale pointer to it is ignored
        // later.
        heap.set(block + kSize, 0);
        heap.set(prev + kNext, next);
        heap.set_prev(next, prev);
    }
    if (next_free) {
        const std::uint32_t after = heap.get(next + kNext);
        heap.set(merged + kSize, heap.get(merged + kSize) + heap.get(next + kSize));
        heap.set(next + kSize, 0);
        heap.set(merged + kNext, heap.valid(after) ? after : 0);
        heap.set_prev(after, merged);
    }
    // Filed last, under the joined size: 64 + 32 + 128 = 224 goes to bin 2.
    heap.insert(merged);
}

HeapStatistics heap_statistics(const std::uint8_t* rdram) {
    HeapStatistics out;
    if (g_total == 0) return out;
    const Heap heap(const_cast<std::uint8_t*>(rdram) + g_offset, g_total);
    out.total_size = heap.get(kTotal);
    out.bytes_in_use = heap.get(kInUse);
    out.peak_bytes_in_use = heap.get(kPeak);
    out.largest_request = heap.get(kLargest);
    out.failed_allocations = std::uint64_t{heap.get(kFailed)} << 32 | heap.get(kFailed + 4);
    return out;
}

std::uint32_t heap_offset() { return g_total ? g_offset : 0; }

}  // namespace zovi
