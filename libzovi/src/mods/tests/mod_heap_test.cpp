#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "libzovi/src/mods/mod_heap.h"

namespace {

using zovi::kUsableGuestMemory;

// The usable guest memory as one heap allocation (pages are touched only where the heap writes),
// so that a write past its end is a fault the address sanitizer reports.
struct GuestMemory {
    std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[kUsableGuestMemory]};
    std::uint8_t* rdram() { return bytes.get(); }
};

std::uint32_t word(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct Block {
    std::uint32_t offset, size;
    bool used;
};

// Walks the heap's records and checks its invariants: blocks tile the managed area, links agree,
// no two free blocks touch, every free block is in the bin of its size and the bitmap says which
// bins hold blocks.
std::vector<Block> check_heap(std::uint8_t* rdram) {
    std::vector<Block> blocks;
    const std::uint8_t* base = rdram + zovi::heap_offset();
    const std::uint32_t total = word(base + 0x88);
    std::uint32_t at = 160, prev = 0;
    while (at != 0) {
        const Block b{at, word(base + at + 8), word(base + at + 12) != 0};
        EXPECT_EQ(word(base + at + 4), prev) << "previous link of " << at;
        EXPECT_GE(b.size, 32u);
        EXPECT_EQ(b.size % 32, 0u);
        if (!blocks.empty()) {
            EXPECT_FALSE(!b.used && !blocks.back().used) << "free neighbours at " << at;
        }
        blocks.push_back(b);
        const std::uint32_t next = word(base + at + 0);
        if (next != 0) EXPECT_EQ(next, at + b.size) << "gap after " << at;
        else EXPECT_EQ(at + b.size, 160 + total) << "the last block does not end the heap";
        prev = at;
        at = next;
        if (blocks.size() > 100000) {
            ADD_FAILURE() << "endless block list";
            break;
        }
    }
    std::size_t in_bins = 0;
    const std::uint32_t bitmap = word(base + 0x80);
    for (std::uint32_t bin = 0; bin < 32; ++bin) {
        std::uint32_t node = word(base + bin * 4), before = 0;
        EXPECT_EQ((bitmap >> bin) & 1u, node != 0 ? 1u : 0u) << "bitmap bit " << bin;
        while (node != 0 && in_bins <= blocks.size()) {
            const std::uint32_t size = word(base + node + 8);
            EXPECT_EQ(word(base + node + 12), 0u) << "used block in bin " << bin;
            EXPECT_GE(size, 32u << bin);
            EXPECT_LT(size / 2, 32u << bin);
            EXPECT_EQ(word(base + node + 20), before);
            before = node;
            node = word(base + node + 16);
            ++in_bins;
        }
    }
    EXPECT_EQ(in_bins, static_cast<std::size_t>(std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return !b.used; })));
    return blocks;
}

std::uint32_t guest(std::uint8_t* rdram, std::uint8_t* p) { return zovi::heap_guest_address(rdram, p); }

TEST(ModHeap, WithNoModsTheHeapStartsAtTheModArea) {
    GuestMemory memory;
    testing::internal::CaptureStdout();
    zovi::init_heap(memory.rdram(), 0x81000000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Initializing zovi heap at offset 0x01000000 with size 0x1F000000\n");
    EXPECT_EQ(zovi::heap_statistics(memory.rdram()).total_size, 0x1EFFFF60u);
    EXPECT_EQ(guest(memory.rdram(), zovi::heap_alloc(memory.rdram(), 8)), 0x810000B0u);
    check_heap(memory.rdram());
}

TEST(ModHeap, AnUnalignedStartMovesUpToSixteenBytes) {
    GuestMemory memory;
    testing::internal::CaptureStdout();
    zovi::init_heap(memory.rdram(), 0x81234561);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Initializing zovi heap at offset 0x01234570 with size 0x1EDCBA90\n");
    EXPECT_EQ(zovi::heap_offset(), 0x01234570u);
    EXPECT_EQ(guest(memory.rdram(), zovi::heap_alloc(memory.rdram(), 1)), 0x81234570u + 0xB0u);
}

TEST(ModHeap, SizeClassesArePowersOfTwoWithTheirHeader) {
    GuestMemory memory;
    testing::internal::CaptureStdout();
    zovi::init_heap(memory.rdram(), 0x81000000);
    testing::internal::GetCapturedStdout();
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 32}, {16, 32}, {17, 64}, {48, 64}, {49, 128}, {1000, 1024}};
    for (const auto& [request, block] : cases) {
        const std::uint32_t before = zovi::heap_statistics(memory.rdram()).bytes_in_use;
        ASSERT_NE(zovi::heap_alloc(memory.rdram(), request), nullptr);
        EXPECT_EQ(zovi::heap_statistics(memory.rdram()).bytes_in_use - before, block) << request << " bytes";
    }
    const auto stats = zovi::heap_statistics(memory.rdram());
    EXPECT_EQ(stats.largest_request, 1000u);
    EXPECT_EQ(stats.peak_bytes_in_use, stats.bytes_in_use);
    check_heap(memory.rdram());
}

TEST(ModHeap, RequestsThatGetNoBlock) {
    GuestMemory memory;
    testing::internal::CaptureStdout();
    zovi::init_heap(memory.rdram(), 0x81000000);
    testing::internal::GetCapturedStdout();
    const std::uint32_t total = zovi::heap_statistics(memory.rdram()).total_size;
    EXPECT_EQ(zovi::heap_alloc(memory.rdram(), 0), nullptr);
    EXPECT_EQ(zovi::heap_statistics(memory.rdram()).failed_allocations, 0u);
    EXPECT_EQ(zovi::heap_alloc(memory.rdram(), total - 15), nullptr);  // above the size check
    EXPECT_EQ(zovi::heap_alloc(memory.rdram(), total - 16), nullptr);  // passes it, but no such block
    EXPECT_EQ(zovi::heap_statistics(memory.rdram()).failed_allocations, 2u);
    EXPECT_EQ(zovi::heap_statistics(memory.rdram()).largest_request, total - 15);
}

TEST(ModHeap, FreeingTheMiddleOfThreeMergesThemAll) {
    GuestMemory memory;
    testing::internal::CaptureStdout();
    zovi::init_heap(memory.rdram(), 0x81000000);
    testing::internal::GetCapturedStdout();
    std::uint8_t* r = memory.rdram();
    std::uint8_t* a = zovi::heap_alloc(r, 100);
    std::uint8_t* b = zovi::heap_alloc(r, 100);
    std::uint8_t* c = zovi::heap_alloc(r, 100);
    std::uint8_t* guard = zovi::heap_alloc(r, 100);  // keeps the rest of the heap apart
    zovi::heap_free(r, a);
    zovi::heap_free(r, c);
    EXPECT_EQ(check_heap(r).size(), 5u);  // a, b, c, guard and the rest
    zovi::heap_free(r, b);
    const auto blocks = check_heap(r);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_FALSE(blocks[0].used);
    EXPECT_EQ(blocks[0].size, 3u * 128u);
    // The merged block serves a request of its whole size.
    EXPECT_EQ(zovi::heap_alloc(r, 200), a);
    (void)guard;
}

TEST(ModHeap, NoRoomMeansNoHeap) {
    GuestMemory memory;
    std::uint8_t* r = memory.rdram();
    struct Case {
        std::uint32_t start;
        const char* line;
    } cases[] = {
        {0x9FFFFF80, "Initializing zovi heap at offset 0x1FFFFF80 with size 0x00000080\n"},  // under 192 bytes
        {0xA0000010, "Initializing zovi heap at offset 0x20000010 with size 0x00000000\n"},  // past usable memory
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        zovi::init_heap(r, c.start);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(zovi::heap_offset(), 0u);
        EXPECT_EQ(zovi::heap_alloc(r, 16), nullptr);
        zovi::heap_free(r, r + 0x1FFFFFA0);  // ignored
        EXPECT_EQ(zovi::heap_statistics(r).total_size, 0u);
    }
    EXPECT_EQ(zovi::heap_init(nullptr, 4096), nullptr);
    EXPECT_EQ(zovi::heap_init(r + 8, 4096), nullptr);
    EXPECT_EQ(zovi::heap_init(r, 191), nullptr);
}

// A seeded run of allocations and frees against a model of the blocks handed out: results never
// overlap, lie inside the heap, have the size class asked for, and the heap's invariants and
// counters hold after every step.
TEST(ModHeap, RandomRunAgainstAModel) {
    GuestMemory memory;
    std::uint8_t* r = memory.rdram();
    testing::internal::CaptureStdout();
    zovi::init_heap(r, 0xA0000000u - 0x20000);  // a 128 KiB heap fills up now and then
    testing::internal::GetCapturedStdout();
    const std::uint32_t end = zovi::heap_offset() + 160 + zovi::heap_statistics(r).total_size;
    std::mt19937 rng(1234);
    std::map<std::uint32_t, std::uint32_t> live;  // user data offset -> block size
    std::uint32_t in_use = 0;
    for (int step = 0; step < 3000; ++step) {
        if (live.empty() || rng() % 3 != 0) {
            const std::uint32_t n = 1 + rng() % (rng() % 4 == 0 ? 8000 : 200);
            std::uint8_t* p = zovi::heap_alloc(r, n);
            if (!p) continue;
            const auto at = static_cast<std::uint32_t>(p - r);
            const std::uint32_t size = std::bit_ceil(n + 16);
            ASSERT_GE(at, zovi::heap_offset() + 176);
            ASSERT_LE(at - 16 + size, end);
            auto after = live.lower_bound(at);
            if (after != live.end()) {
                ASSERT_LE(at - 16 + size, after->first - 16) << "overlap at step " << step;
            }
            if (after != live.begin()) {
                ASSERT_LE(std::prev(after)->first - 16 + std::prev(after)->second, at - 16);
            }
            live[at] = size;
            in_use += size;
            std::memset(p, 0xEE, n);  // user data over the free-list links
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            zovi::heap_free(r, r + it->first);
            in_use -= it->second;
            live.erase(it);
        }
        ASSERT_EQ(zovi::heap_statistics(r).bytes_in_use, in_use);
        if (step % 10 == 0 || live.empty()) check_heap(r);
        if (testing::Test::HasFailure()) return;
    }
}

// Guest code may write anything over the heap's records. The heap then refuses or misplaces
// blocks, but never writes outside the managed area; pointers outside it are ignored by frees.
TEST(ModHeap, CorruptedRecordsAndForeignFreesStayInsideTheHeap) {
    GuestMemory memory;
    std::uint8_t* r = memory.rdram();
    testing::internal::CaptureStdout();
    zovi::init_heap(r, 0xA0000000u - 0x4000);  // the heap ends where the allocation ends
    testing::internal::GetCapturedStdout();
    const std::uint32_t base = zovi::heap_offset();
    const std::uint32_t end = base + 160 + zovi::heap_statistics(r).total_size;
    std::memset(r + base - 256, 0x5A, 256);  // a sentinel below the heap
    std::mt19937 rng(77);
    std::vector<std::uint8_t*> handed;
    for (int round = 0; round < 400; ++round) {
        for (int k = 0; k < 8; ++k)
            if (std::uint8_t* p = zovi::heap_alloc(r, 1 + rng() % 300)) handed.push_back(p);
        // Scribble over a few words of the heap, control block included.
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t at = base + (rng() % ((end - base) / 4)) * 4;
            std::uint32_t v = rng();
            if (rng() % 2) v = v % (end - base + 64);  // plausible-looking offsets
            std::memcpy(r + at, &v, 4);
        }
        for (int k = 0; k < 4 && !handed.empty(); ++k) {
            const std::size_t i = rng() % handed.size();
            zovi::heap_free(r, handed[i]);
            handed.erase(handed.begin() + static_cast<std::ptrdiff_t>(i));
        }
        zovi::heap_free(r, r + base - 16);           // below the heap
        zovi::heap_free(r, r + base + 8);            // inside the control block
        zovi::heap_free(r, r + end - 4);             // too close to the end for a header
        zovi::heap_free(r, r + (rng() % kUsableGuestMemory));  // anywhere at all
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(r[base - 256 + i], 0x5A) << "written below the heap";
}

}  // namespace
