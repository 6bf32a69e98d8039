#include "libzovi/src/base/guest_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class GuestMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(memory.allocate()); rdram = memory.rdram(); }
    // Writes page-table entry i in the game's big-endian view.
    void set_entry(int i, std::uint16_t vpn2, std::uint8_t even, std::uint8_t odd) {
        guest::write_u32_at(rdram, 0x121318 + 4u * static_cast<std::uint32_t>(i),
                            (std::uint32_t{vpn2} << 16) | (std::uint32_t{even} << 8) | odd);
    }
    void set_guard(bool on) { guest::write_u32_at(rdram, 0x121374, on ? 0xFFFFFFFFu : 0); }

    GuestMemory memory;
    std::uint8_t* rdram = nullptr;
};

TEST_F(GuestMemoryTest, BlockIsZeroAndUsableUpTo512MiB) {
    EXPECT_EQ(rdram[0], 0);
    rdram[GuestMemory::kUsableSize - 1] = 7;
    EXPECT_EQ(rdram[GuestMemory::kUsableSize - 1], 7);
}

TEST_F(GuestMemoryTest, AccessesPastTheUsableRangeFault) {
    EXPECT_DEATH({ rdram[GuestMemory::kUsableSize] = 1; }, "");
    // A word written at the very top of the 4 GiB cannot leave the block: the guard faults too.
    EXPECT_DEATH({ guest::write_u32_at(rdram, 0xFFFFFFFEu, 1); }, "");
}

TEST_F(GuestMemoryTest, ByteOrderRules) {
    // Word 0x11223344 at offset 0x100: guest bytes 0x100..0x103 read 11 22 33 44.
    guest::write_u32_at(rdram, 0x100, 0x11223344u);
    std::uint32_t host;
    std::memcpy(&host, rdram + 0x100, 4);
    EXPECT_EQ(host, 0x11223344u);
    EXPECT_EQ(guest::read_u8(rdram, 0x80000100), 0x11);
    EXPECT_EQ(guest::read_u8(rdram, 0x80000101), 0x22);
    EXPECT_EQ(guest::read_u8(rdram, 0x80000103), 0x44);
    EXPECT_EQ(guest::read_u16(rdram, 0x80000100), 0x1122);
    EXPECT_EQ(guest::read_u16(rdram, 0x80000102), 0x3344);

    guest::write_u8(rdram, 0x80000201, 0xAB);
    EXPECT_EQ(rdram[0x201 ^ 3], 0xAB);
    EXPECT_EQ(guest::read_u32(rdram, 0x80000200), 0x00AB0000u);
    guest::write_u16(rdram, 0x80000202, 0xBEEF);
    EXPECT_EQ(guest::read_u32(rdram, 0x80000200), 0x00ABBEEFu);

    // A doubleword is the high word at a, then the low word at a + 4; its most significant byte
    // lies at host offset a XOR 3.
    guest::write_u64(rdram, 0x80100008, 0x0102030405060708ull);
    EXPECT_EQ(guest::read_u32_at(rdram, 0x100008), 0x01020304u);
    EXPECT_EQ(guest::read_u32_at(rdram, 0x10000C), 0x05060708u);
    EXPECT_EQ(rdram[0x10000B], 0x01);
    EXPECT_EQ(guest::read_u64(rdram, 0x80100008), 0x0102030405060708ull);
}

TEST_F(GuestMemoryTest, StreamCopiesGoByteByByte) {
    const std::uint8_t stream[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    guest::copy_to_guest(rdram, 0x80000301, stream, sizeof stream);
    EXPECT_EQ(guest::read_u32_at(rdram, 0x300), 0x00DEADBEu);
    EXPECT_EQ(guest::read_u32_at(rdram, 0x304), 0xEF010000u);
    std::uint8_t back[5] = {};
    guest::copy_from_guest(rdram, 0x80000301, back, sizeof back);
    EXPECT_EQ(std::memcmp(back, stream, sizeof stream), 0);
}

TEST_F(GuestMemoryTest, TranslationWithoutPageTable) {
    struct Case { std::uint32_t va, offset; };
    const Case cases[] = {
        {0x3FFFFF, 0x3FFFFF},   {0x400000, 0xB00000},   {0x8FFFFF, 0xFFFFFF},   {0x900000, 0x100000},
        {0x80123456, 0x123456}, {0xA0001234, 0x1234},   {0x80801000, 0x1000},   {0x200000, 0x200000},
        {0x1FFFFF, 0x1FFFFF},   {0x00000000, 0x000000}, {0xFFFFFFFF, 0x7FFFFF},
    };
    set_entry(0, 0x01FE, 0x01, 0x02);  // would map 0x1FE000-0x1FFFFF, but the guard is clear
    for (const Case& c : cases) {
        EXPECT_EQ(translate_guest_address(rdram, c.va), c.offset) << std::hex << c.va;
    }
}

TEST_F(GuestMemoryTest, TranslationThroughThePageTable) {
    set_guard(true);
    set_entry(0, 0x0012, 0x05, 0xFF);
    set_entry(3, 0x0040, 0xFF, 0x07);
    set_entry(4, 0x0040, 0x09, 0x0A);  // same pair: used where entry 3 has no page for the half
    set_entry(5, 0x01FE, 0xFE, 0xFE);
    struct Case { std::uint32_t va, offset; };
    const Case cases[] = {
        {0x12345, 0x137345},  // even half of entry 0
        {0x13345, 0x13345},   // odd half unmapped, no later match: falls to the mask
        {0x41ABC, 0x139ABC},  // odd half: entry 3's page 7
        {0x40ABC, 0x13BABC},  // even half: entry 3 has 0xFF, entry 4's page 9 wins
        {0x1FEFFF, 0x230FFF}, // the highest pool result (page 0xFE, offset 0xFFF)
        {0x200000, 0x200000}, // at 2 MiB the table is no longer consulted
        {0x500000, 0xC00000}, // the window comes first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translate_guest_address(rdram, c.va), c.offset) << std::hex << c.va;
    }
    // Any other guard value switches the table off.
    guest::write_u32_at(rdram, 0x121374, 0xFFFFFFFEu);
    EXPECT_EQ(translate_guest_address(rdram, 0x12345), 0x12345u);
}

TEST(GuestContextTest, OddFloatRegistersFollowTheFrBit) {
    GuestContext ctx;
    init_guest_context(&ctx);
    *single_float_register(&ctx, 3) = 0x3F800000u;  // FR = 0: high half of slot f2
    EXPECT_EQ(ctx.f2, 0x3F80000000000000ull);
    EXPECT_EQ(ctx.f3, 0u);
    set_odd_float_base(&ctx, true);
    *single_float_register(&ctx, 3) = 0x40000000u;  // FR = 1: low half of slot f3
    EXPECT_EQ(ctx.f3, 0x40000000ull);
    *single_float_register(&ctx, 4) = 0x12345678u;  // even registers always use their own slot
    EXPECT_EQ(ctx.f4, 0x12345678ull);
}

TEST(GuestContextTest, WindowHook) {
    struct Case { std::uint64_t a0, v0_before, v0_after; };
    const Case cases[] = {
        {0x00450010, 0x1111, 0x00B50010},
        {0x00400000, 0x1111, 0x00B00000},
        {0x008FFFFF, 0x1111, 0x00FFFFFF},
        {0xFFFFFFFF80450010ull, 0x1111, 0x1111},  // negative: unchanged
        {0x00390000, 0x2222, 0x2222},
        {0x00900000, 0x2222, 0x2222},
    };
    for (const Case& c : cases) {
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r4 = c.a0;
        ctx.r2 = c.v0_before;
        hook_map_tlb_window_pointer(nullptr, &ctx);
        EXPECT_EQ(ctx.r2, c.v0_after) << std::hex << c.a0;
    }
}

}  // namespace
