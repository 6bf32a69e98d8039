/*
 * Checks the vector routines bit for bit against the scalar model on random and hand-worked
 * inputs, then checks DMEM access and DMA against byte patterns that follow from the address. A
 * table ties each routine to a model operation and selector, and one loop feeds both sides the
 * same operands and starting state, then compares the result, the accumulator planes and the
 * flags. DMEM is reached through free functions with no handle, so its contents outlive a test;
 * the tests therefore fill the bytes they are about to read.
 */
#include "libzovi/src/base/rsp_vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/base/rsp_dmem.h"
#include "libzovi/src/base/tests/rsp_vector_model.h"

namespace {

using Routine = void (*)(RspVectorState*, RspVector&, const RspVector&, const RspVector&);

// One row ties a routine to the model operation and element selector that must reproduce it.
struct Entry {
    const char* name;
    Routine routine;
    model::Op op;
    unsigned selector;
};

// Lanes run opposite to elements, so a routine for lane n takes selector 15 - n: lane 7 is element
// 0, selector 8. Rows with selector 0 pair each element with its own counterpart. The operation
// cannot be read off the name: the mac_mixed rows for lanes 5 and 2 use MadM, where vt is the
// unsigned operand, while those for lanes 7, 6, 3 and 0 use MadN, where vs is.
const Entry kRoutines[] = {
    {"vand_lane7", rsp_vand_lane7, model::Op::And, 8},
    {"vand_lane6", rsp_vand_lane6, model::Op::And, 9},
    {"vand_lane5", rsp_vand_lane5, model::Op::And, 10},
    {"vand_lane4", rsp_vand_lane4, model::Op::And, 11},
    {"vxor", rsp_vxor, model::Op::Xor, 0},
    {"clip_low_lane7", rsp_clip_low_lane7, model::Op::Clip, 8},
    {"clip_low_lane4", rsp_clip_low_lane4, model::Op::Clip, 11},
    {"select_ge_lane7", rsp_select_ge_lane7, model::Op::Ge, 8},
    {"select_ge_lane4", rsp_select_ge_lane4, model::Op::Ge, 11},
    {"mac_fraction_lane7", rsp_mac_fraction_lane7, model::Op::MacF, 8},
    {"mac_fraction", rsp_mac_fraction, model::Op::MacF, 0},
    {"mac_high_lane7", rsp_mac_high_lane7, model::Op::MadH, 8},
    {"mac_high_lane6", rsp_mac_high_lane6, model::Op::MadH, 9},
    {"mac_high_lane5", rsp_mac_high_lane5, model::Op::MadH, 10},
    {"mac_high_lane4", rsp_mac_high_lane4, model::Op::MadH, 11},
    {"mac_high_lane3", rsp_mac_high_lane3, model::Op::MadH, 12},
    {"mac_high_lane2", rsp_mac_high_lane2, model::Op::MadH, 13},
    {"mac_high_lane1", rsp_mac_high_lane1, model::Op::MadH, 14},
    {"mac_high_lane0", rsp_mac_high_lane0, model::Op::MadH, 15},
    {"mac_mixed_lane5", rsp_mac_mixed_lane5, model::Op::MadM, 10},
    {"mac_mixed_lane2", rsp_mac_mixed_lane2, model::Op::MadM, 13},
    {"mac_mixed_lane7", rsp_mac_mixed_lane7, model::Op::MadN, 8},
    {"mac_mixed_lane6", rsp_mac_mixed_lane6, model::Op::MadN, 9},
    {"mac_mixed_lane3", rsp_mac_mixed_lane3, model::Op::MadN, 12},
    {"mac_mixed_lane0", rsp_mac_mixed_lane0, model::Op::MadN, 15},
    {"mul_low_lane5", rsp_mul_low_lane5, model::Op::MudL, 10},
    {"mul_low_lane2", rsp_mul_low_lane2, model::Op::MudL, 13},
    {"mul_low_lane0", rsp_mul_low_lane0, model::Op::MudL, 15},
    {"mul_mixed_lane7", rsp_mul_mixed_lane7, model::Op::MudM, 8},
    {"mul_fraction_lane1", rsp_mul_fraction_lane1, model::Op::MulF, 14},
    {"mul_fraction_lane0", rsp_mul_fraction_lane0, model::Op::MulF, 15},
};

// Random lanes, biased towards the values where saturation and carries happen.
std::uint16_t random_lane(std::mt19937& rng) {
    static const std::uint16_t edges[] = {0, 1, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0xFFFE, 0x4000, 0xC000};
    // About one lane in four comes from the edge list; uniform 16-bit draws would seldom hit
    // 0x8000 or 0xFFFF, let alone in both operands at once.
    if (rng() % 4 == 0) return edges[rng() % (sizeof edges / sizeof edges[0])];
    return static_cast<std::uint16_t>(rng());
}
RspVector random_vector(std::mt19937& rng) {
    RspVector v;
    for (auto& l : v.lane) l = random_lane(rng);
    return v;
}
RspVector random_flags(std::mt19937& rng) {
    RspVector v;
    // Flag lanes are all ones or all zeros, the two forms the model writes, so the bytewise
    // comparison of flags is meaningful.
    for (auto& l : v.lane) l = (rng() & 1) ? 0xFFFF : 0;
    return v;
}

// The 16 bytes are the eight 16-bit lanes. The round number in the message, together with the
// fixed seed, is enough to reproduce a mismatch.
void expect_same(const RspVector& a, const RspVector& b, const char* what, const char* name, int round) {
    EXPECT_EQ(std::memcmp(a.lane, b.lane, 16), 0) << name << " " << what << " round " << round;
}

TEST(RspVector, EveryRoutineMatchesTheScalarModel) {
    for (const Entry& entry : kRoutines) {
        // The seed depends on the selector alone, so runs are repeatable and routines that share a
        // selector see the same inputs.
        std::mt19937 rng(1234u + entry.selector);
        for (int round = 0; round < 3000; ++round) {
            RspVectorState s{};
            s.acc_high = random_vector(rng);
            s.acc_mid = random_vector(rng);
            s.acc_low = random_vector(rng);
            s.vco_ne = random_flags(rng);
            s.vco_carry = random_flags(rng);
            s.vcc_clip = random_flags(rng);
            s.vcc_compare = random_flags(rng);
            s.vce = random_flags(rng);
            const RspVector vs = random_vector(rng), vt = random_vector(rng);
            // The model's copy has to be taken before the routine runs, because the routine
            // updates s in place.
            RspVectorState m = s;
            RspVector got, want;
            entry.routine(&s, got, vs, vt);
            model::run(entry.op, entry.selector, m, want, vs, vt);
            expect_same(got, want, "result", entry.name, round);
            expect_same(s.acc_high, m.acc_high, "acc high", entry.name, round);
            expect_same(s.acc_mid, m.acc_mid, "acc mid", entry.name, round);
            expect_same(s.acc_low, m.acc_low, "acc low", entry.name, round);
            expect_same(s.vco_ne, m.vco_ne, "vco ne", entry.name, round);
            expect_same(s.vco_carry, m.vco_carry, "vco carry", entry.name, round);
            expect_same(s.vcc_clip, m.vcc_clip, "vcc clip", entry.name, round);
            expect_same(s.vcc_compare, m.vcc_compare, "vcc compare", entry.name, round);
            expect_same(s.vce, m.vce, "vce", entry.name, round);
            // Stops at the first bad round, after all nine comparisons for it have been reported,
            // instead of repeating one fault for thousands of rounds.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(RspVector, DestinationMayBeAnOperand) {
    RspVectorState s{};
    RspVector v;
    // Lane 0 holds 0x1000 and is the factor for every lane. Its own result is 0x0200, so a routine
    // that stored lane 0 before reading the factor for the others would multiply them by the wrong
    // number.
    for (int i = 0; i < 8; ++i) v.lane[i] = static_cast<std::uint16_t>(0x1000 * (i + 1));
    // The call below overwrites v, so the model needs the operands saved beforehand.
    RspVector copy = v;
    rsp_mul_fraction_lane0(&s, v, v, v);
    RspVectorState m{};
    RspVector want;
    model::run(model::Op::MulF, 15, m, want, copy, copy);
    expect_same(v, want, "result", "in place", 0);
}

// With equal lanes the choice of lane no longer matters, so the cases below test arithmetic alone
// and may look at whichever lane they like.
RspVector splat(std::uint16_t x) {
    RspVector v;
    for (auto& l : v.lane) l = x;
    return v;
}

TEST(RspVector, HandComputedCases) {
    RspVectorState s{};
    RspVector r;
    // -32768 x -32768 fractional saturates.
    rsp_mul_fraction_lane0(&s, r, splat(0x8000), splat(0x8000));
    // 2 x 0x40000000 + 0x8000 is 0x80008000. Its upper part, 32768, is one too large for a signed
    // lane, so the result saturates while the planes keep the exact sum 0x0000, 0x8000, 0x8000.
    EXPECT_EQ(r.lane[0], 0x7FFF);
    EXPECT_EQ(s.acc_high.lane[0], 0x0000);
    EXPECT_EQ(s.acc_mid.lane[0], 0x8000);
    EXPECT_EQ(s.acc_low.lane[0], 0x8000);
    // 0.5 x 0.5 = 0.25 (rounded).
    rsp_mul_fraction_lane0(&s, r, splat(0x4000), splat(0x4000));
    // 2 x 0x10000000 + 0x8000 is 0x20008000, whose mid plane is 0x2000.
    EXPECT_EQ(r.lane[3], 0x2000);

    // An accumulator of 0x9000 gives 0x9000 through the mixed multiply-accumulate: its top 32 bits
    // are 0, a sign extension, so the low plane is the result.
    s = RspVectorState{};
    rsp_mac_mixed_lane7(&s, r, splat(0x9000), splat(1));
    EXPECT_EQ(r.lane[5], 0x9000);
    // Past the signed 32-bit range of the top bits it clamps by sign.
    s.acc_high = splat(0x0001);
    // Zero operands add nothing, so the call just reads out the accumulator. With 1 in the high
    // plane, bits 47..16 are 0x10000, above 32767, and the positive sign gives 0xFFFF.
    rsp_mac_mixed_lane7(&s, r, splat(0), splat(0));
    EXPECT_EQ(r.lane[0], 0xFFFF);
    s.acc_high = splat(0xFFF0);
    // 0xFFF0 in the high plane makes the 48-bit value negative and far below the range, so the
    // clamp goes to 0.
    rsp_mac_mixed_lane7(&s, r, splat(0), splat(0));
    EXPECT_EQ(r.lane[0], 0x0000);

    // Saturating accumulation: 32767 x 32767 added to the top bits twice.
    s = RspVectorState{};
    rsp_mac_high_lane0(&s, r, splat(0x7FFF), splat(0x7FFF));
    EXPECT_EQ(r.lane[1], 0x7FFF);
    // Two subtractions are needed. The first brings the upper bits from 0x3FFF0001 to -32767,
    // which is still in range; the second takes them below -32768, where the result clamps.
    rsp_mac_high_lane0(&s, r, splat(0x8000), splat(0x7FFF));
    rsp_mac_high_lane0(&s, r, splat(0x8000), splat(0x7FFF));
    EXPECT_EQ(r.lane[1], 0x8000);

    // Unsigned low multiply.
    rsp_mul_low_lane0(&s, r, splat(0xFFFF), splat(0xFFFF));
    // 0xFFFF x 0xFFFF is 0xFFFE0001, and its upper half is the result. Read as signed, the
    // operands would be -1 x -1 and the upper half 0.
    EXPECT_EQ(r.lane[2], 0xFFFE);
    // The accumulation above left a nonzero mid plane, so a zero here shows that this multiply
    // replaces the accumulator.
    EXPECT_EQ(s.acc_mid.lane[2], 0);
}

TEST(RspVector, ElementSelectors) {
    RspVector v;
    for (unsigned e = 0; e < 8; ++e) v.lane[7 - e] = static_cast<std::uint16_t>(e);  // element e holds e
    // Row e is the selector and column i the destination element. Since v holds element numbers,
    // each entry is also the number of the source element.
    const unsigned expected[16][8] = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 2, 2, 4, 4, 6, 6}, {1, 1, 3, 3, 5, 5, 7, 7},
        {0, 0, 0, 0, 4, 4, 4, 4}, {1, 1, 1, 1, 5, 5, 5, 5}, {2, 2, 2, 2, 6, 6, 6, 6}, {3, 3, 3, 3, 7, 7, 7, 7},
        {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3},
        {4, 4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
    };
    for (unsigned e = 0; e < 16; ++e) {
        const RspVector r = rsp_select_elements(e, v);
        for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(r.lane[7 - i], expected[e][i]) << "e=" << e << " element " << i;
    }
}

// Refills the whole of DMEM before each test, so stores made by one test do not reach the next.
class RspDmemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 7 is odd, so the pattern takes all 256 byte values before it repeats. An access that
        // lands fewer than 256 bytes away from its target reads a different value.
        for (std::uint32_t a = 0; a < zovi::kRspDmemSize; ++a) zovi::rsp_dmem_set_byte(a, static_cast<std::uint8_t>(a * 7 + 1));
    }
    static std::uint8_t byte_at(std::uint32_t a) { return static_cast<std::uint8_t>(a * 7 + 1); }
    // Register byte k in the RSP's order.
    static std::uint8_t reg(const RspVector& v, unsigned k) { return reinterpret_cast<const std::uint8_t*>(v.lane)[15 - k]; }
};

TEST_F(RspDmemTest, QuadAndRestLoadsAtUnalignedAddresses) {
    RspVectorState s{};
    // The 0xAA filler shows which register bytes a partial load leaves alone.
    RspVector v = splat(0xAAAA);
    const std::uint32_t base = 0x3FA;
    // 0x3FA is six bytes short of the next 16-byte boundary. The load stops there and returns the
    // number of bytes it moved.
    EXPECT_EQ(rsp_load_quad(&s, v, base, 0), 6u);
    for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(reg(v, k), byte_at(0x3FA + k));
    for (unsigned k = 6; k < 16; ++k) EXPECT_EQ(reg(v, k), 0xAA);

    v = splat(0xAAAA);
    // The rest load is the other part: the ten bytes from 0x3F0 up to the address, placed at the
    // end of the register in bytes 6-15.
    rsp_load_rest(&s, v, base, 0);
    for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(reg(v, k), 0xAA);
    for (unsigned k = 6; k < 16; ++k) EXPECT_EQ(reg(v, k), byte_at(0x3F0 + k - 6));

    // A quad and a rest load of the same address together form the 16 bytes from it.
    RspVector q = splat(0), rest = splat(0);
    const std::uint32_t b2 = 0x3F5;
    // The offset counts 16-byte units, so 1 means 0x405. Eleven bytes remain up to 0x410, and the
    // rest load at 0x415 supplies the last five.
    const std::uint32_t n = rsp_load_quad(&s, q, b2, 1);  // 0x405
    rsp_load_rest(&s, rest, b2, 2);                       // 0x415: bytes 0x410-0x414
    EXPECT_EQ(n, 11u);
    for (unsigned k = 0; k < 11; ++k) EXPECT_EQ(reg(q, k), byte_at(0x405 + k));
    for (unsigned k = 11; k < 16; ++k) EXPECT_EQ(reg(rest, k), byte_at(0x410 + k - 11));

    // A store of the quad goes back only up to the boundary.
    rsp_store_quad(&s, splat(0x1234), b2, 1);
    EXPECT_EQ(zovi::rsp_dmem_byte(0x404), byte_at(0x404));
    EXPECT_EQ(zovi::rsp_dmem_byte(0x405), 0x12);
    EXPECT_EQ(zovi::rsp_dmem_byte(0x406), 0x34);
    EXPECT_EQ(zovi::rsp_dmem_byte(0x40F), 0x12);  // register byte 10
    EXPECT_EQ(zovi::rsp_dmem_byte(0x410), byte_at(0x410));
}

TEST_F(RspDmemTest, DoubleLongAndShortForms) {
    RspVectorState s{};
    RspVector v = splat(0);
    // The offset is scaled by the size of the access: 8 bytes for the double forms, 4 for the long
    // and 2 for the short. The low double is register bytes 8-15.
    rsp_load_double_low(&s, v, 0x100, 1);  // 0x108
    for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(reg(v, 8 + k), byte_at(0x108 + k));
    // Offsets are signed, and this load must leave the low half alone, since the store below still
    // expects the bytes from 0x108 there.
    rsp_load_double_high(&s, v, 0x100, -1);  // 0x0F8
    for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(reg(v, k), byte_at(0xF8 + k));

    rsp_store_double_low(&s, v, 0x200, 0);
    for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(zovi::rsp_dmem_byte(0x200 + k), byte_at(0x108 + k));
    // Stores register bytes 0-3, which came from 0x0F8.
    rsp_store_long_high(&s, v, 0x300, 1);  // 0x304
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(zovi::rsp_dmem_byte(0x304 + k), byte_at(0xF8 + k));

    std::uint16_t lane = 0;
    rsp_load_short(&s, lane, 0x10, 3);  // 0x16, big-endian
    EXPECT_EQ(lane, (byte_at(0x16) << 8) | byte_at(0x17));

    // Wrap-around at the end of DMEM, byte by byte.
    rsp_load_double_high(&s, v, 0xFFC, 0);
    // The eight bytes from 0xFFC split evenly: four up to 0xFFF, then four from address 0.
    EXPECT_EQ(reg(v, 3), byte_at(0xFFF));
    EXPECT_EQ(reg(v, 4), byte_at(0x000));

    // Each short store writes its lane big-endian.
    RspVector w;
    // The two bytes of a lane differ, as in 0x1100 for lane 0 and 0x8807 for lane 7, so a byte
    // swap or a wrong lane is visible.
    for (unsigned l = 0; l < 8; ++l) w.lane[l] = static_cast<std::uint16_t>(0x1100 * (l + 1) + l);
    void (*const stores[8])(RspVectorState*, const RspVector&, const std::uint32_t&, std::int32_t) = {
        rsp_store_short_lane0, rsp_store_short_lane1, rsp_store_short_lane2, rsp_store_short_lane3,
        rsp_store_short_lane4, rsp_store_short_lane5, rsp_store_short_lane6, rsp_store_short_lane7};
    for (unsigned l = 0; l < 8; ++l) {
        stores[l](&s, w, 0x500, static_cast<std::int32_t>(l));
        // The store counts its offset in halfwords, while the read takes a byte offset, hence 2 *
        // l.
        EXPECT_EQ(rsp_dmem_read_u16(0x500, 2 * l), w.lane[l]) << l;
    }
    // Reading a lane sign-extends it to 32 bits; setting one, below, keeps the low 16 bits of the
    // value.
    EXPECT_EQ(rsp_get_lane6(&s, splat(0x8001)), 0xFFFF8001u);
    EXPECT_EQ(rsp_get_lane3(&s, splat(0x7001)), 0x7001u);
    rsp_set_lane2(&s, w, 0x12345678u);
    rsp_set_lane7(&s, w, 0xABCDu);
    EXPECT_EQ(w.lane[2], 0x5678);
    EXPECT_EQ(w.lane[7], 0xABCD);
}

TEST_F(RspDmemTest, ScalarAccess) {
    // The word straddles the end: 0x11 and 0x22 go to 0xFFE and 0xFFF, 0x33 and 0x44 to 0x000 and
    // 0x001.
    rsp_dmem_write_u32(0xFFE, 0, 0x11223344u);  // wraps to 0x000
    EXPECT_EQ(zovi::rsp_dmem_byte(0xFFE), 0x11);
    EXPECT_EQ(zovi::rsp_dmem_byte(0x001), 0x44);
    EXPECT_EQ(rsp_dmem_read_u32(0xFF0, 0xE), 0x11223344u);
    // 0x20 + 0x1000 reduces to 0x20, where the reads below find the halfword, one of them as 0x10
    // + 0x10.
    rsp_dmem_write_u16(0x20, 0x1000, 0x8042);  // (a + b) mod 4096
    EXPECT_EQ(rsp_dmem_read_u16(0x20, 0), 0x8042u);
    EXPECT_EQ(rsp_dmem_read_s16(0x10, 0x10), 0xFFFF8042u);
}

TEST(RspDma, DramAddressesNameTheRightGuestBytes) {
    GuestMemory memory;
    ASSERT_TRUE(memory.allocate());
    std::uint8_t* rdram = memory.rdram();
    for (std::uint32_t i = 0; i < 16; ++i) {
        guest::write_u8(rdram, 0x800B0000 + i, static_cast<std::uint8_t>(0x10 + i));  // physical 0x0B0000
        guest::write_u8(rdram, 0x00450000 + i, static_cast<std::uint8_t>(0x80 + i));  // window: physical 0xB50000
    }
    struct Case { std::uint32_t dram; std::uint8_t first; };
    // Two DRAM addresses name each block: with and without the 0x80000000 base for the first, and
    // the window address or the physical one, 0x700000 higher, for the second. The last case is
    // unaligned and must still start at 0x10.
    const Case cases[] = {{0x800B0000, 0x10}, {0x000B0000, 0x10}, {0x00450000, 0x80}, {0x00B50000, 0x80}, {0x800B0004, 0x10}};
    for (const Case& c : cases) {
        rsp_dma_rdram_to_dmem(rdram, 0x100, c.dram, 15);  // length field 15: 16 bytes, low 3 bits cleared
        for (std::uint32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(zovi::rsp_dmem_byte(0x100 + i), c.first + i) << std::hex << c.dram;
        }
    }
    // The form each DMA address is reduced to: low three bits cleared, 0x00B50000 turned into its
    // window address, and 0x00700000, just past the window's last block at 0x006FFFF8, moved to
    // the 0x80000000 base.
    struct Norm { std::uint32_t in, out; };
    const Norm norms[] = {{0x800B0000, 0x800B0000}, {0x00450007, 0x00450000}, {0x00B50000, 0x00450000},
                          {0x00700000, 0x80700000}, {0x006FFFF8, 0x006FFFF8}, {0x00400000, 0x00400000}};
    for (const Norm& n : norms) EXPECT_EQ(rsp_normalize_dram_address(n.in), n.out) << std::hex << n.in;

    for (std::uint32_t i = 0; i < 8; ++i) zovi::rsp_dmem_set_byte(0x200 + i, static_cast<std::uint8_t>(0xC0 + i));
    rsp_dma_dmem_to_rdram(rdram, 0x200, 0x00460000, 7);  // the window: physical 0xB60000
    // Read at the physical address, so the check does not go through the window mapping. DMEM
    // bytes fill the words most significant first.
    EXPECT_EQ(guest::read_u32_at(rdram, 0xB60000), 0xC0C1C2C3u);
    EXPECT_EQ(guest::read_u32_at(rdram, 0xB60004), 0xC4C5C6C7u);
}

TEST(RspDma, RunsMatchAByteByByteCopyAcrossPagesWindowsAndWraps) {
    GuestMemory memory;
    ASSERT_TRUE(memory.allocate());
    std::uint8_t* rdram = memory.rdram();
    // A page table that maps guest pages out of order below 2 MiB.
    guest::write_u32_at(rdram, 0x121374, 0xFFFFFFFFu);
    guest::write_u32_at(rdram, 0x121318, (0x0010u << 16) | (0x03u << 8) | 0x01u);
    guest::write_u32_at(rdram, 0x12131C, (0x0012u << 16) | (0x07u << 8) | 0xFFu);
    std::mt19937 rng(77);
    // The fills stay below 0x40000 and inside 0xB00000-0xB1FFFF, so they do not overwrite the
    // table entries set above.
    for (std::uint32_t i = 0; i < 0x40000; i += 4) guest::write_u32_at(rdram, i, rng());
    for (std::uint32_t i = 0xB00000; i < 0xB20000; i += 4) guest::write_u32_at(rdram, i, rng());
    struct Case { std::uint32_t dram, dmem, length; };
    // The length field is one less than the byte count: 0xFFF fills all of DMEM. 0x10FF8 with 0x3F
    // crosses a 4 KiB boundary, DMEM 0xFF0 with 0x40 wraps past the end, and 0x807FFFF8 runs
    // across 0x80800000. Some DMEM starts and lengths are odd, to catch a copy that assumes whole
    // words.
    const Case cases[] = {
        {0x00010000, 0x000, 0xFFF}, {0x00010FF8, 0x004, 0x3F}, {0x00011FF0, 0x7F3, 0x2F}, {0x00012008, 0xFF0, 0x40},
        {0x00450FF0, 0x100, 0x1F},  {0x00B00FF8, 0x201, 0x10}, {0x800007F8, 0x00C, 0x800}, {0x807FFFF8, 0x10, 0x1F},
    };
    for (const Case& c : cases) {
        // Start comes from the normalizing function itself, so this test checks the copying and
        // relies on the test above for the address rule. The single-byte guest accessors are the
        // reference.
        const std::uint32_t start = rsp_normalize_dram_address(c.dram);
        rsp_dma_rdram_to_dmem(rdram, c.dmem, c.dram, c.length);
        for (std::uint32_t i = 0; i <= c.length; ++i) {
            ASSERT_EQ(zovi::rsp_dmem_byte(c.dmem + i), guest::read_u8(rdram, start + i)) << std::hex << c.dram << " +" << i;
        }
        // And back to another place, compared the same way.
        for (std::uint32_t i = 0; i <= c.length; ++i) zovi::rsp_dmem_set_byte(c.dmem + i, static_cast<std::uint8_t>(i * 13));
        // The bytes sent back differ from what was loaded, so a transfer that did nothing would
        // fail the comparison.
        rsp_dma_dmem_to_rdram(rdram, c.dmem, c.dram, c.length);
        for (std::uint32_t i = 0; i <= c.length; ++i) {
            ASSERT_EQ(guest::read_u8(rdram, start + i), static_cast<std::uint8_t>(i * 13)) << std::hex << c.dram << " +" << i;
        }
    }
}

TEST(RspVectorLoads, AlignedQuadEqualsTheByteForm) {
    for (std::uint32_t a = 0; a < zovi::kRspDmemSize; ++a) zovi::rsp_dmem_set_byte(a, static_cast<std::uint8_t>(a * 11 + 3));
    RspVectorState s{};
    RspVector quad{}, halves{};
    // From an aligned address the boundary is 16 bytes away, so the quad load fills the whole
    // register. Two 8-byte loads must build the same value.
    EXPECT_EQ(rsp_load_quad(&s, quad, 0x120, 0), 16u);
    rsp_load_double_high(&s, halves, 0x120, 0);
    rsp_load_double_low(&s, halves, 0x128, 0);
    EXPECT_EQ(std::memcmp(quad.lane, halves.lane, 16), 0);
    rsp_store_quad(&s, quad, 0x300, 0);
    for (std::uint32_t k = 0; k < 16; ++k) EXPECT_EQ(zovi::rsp_dmem_byte(0x300 + k), zovi::rsp_dmem_byte(0x120 + k));
}

}  // namespace
