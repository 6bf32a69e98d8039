/*
 * Checks the fixed-size tables that record guest threads and message queues. Recording a known
 * address updates its entry, a new address is ignored once the table is full, and snapshots copy
 * entries out in recording order. The tables outlive a test, so the fixture empties them first.
 */
#include <gtest/gtest.h>

#include "quelvo/src/guest_registries.h"

namespace {

using namespace quelvo;

class GuestRegistries : public ::testing::Test {
protected:
    void SetUp() override { reset_guest_registries_for_tests(); }
};

TEST_F(GuestRegistries, ThreadsAreKeptUpTo32WithTheirLatestStackTop) {
    // The 33rd thread finds no place. The later update of the second address still works, although
    // the table is full.
    for (std::uint32_t i = 0; i < 33; ++i) record_guest_thread(0x80100000 + 0x40 * i, 0x80400000 + i);
    record_guest_thread(0x80100040, 0x80412345);  // known address: updated
    record_guest_thread(0x80800000, 1);           // outside KSEG0's 8 MiB
    record_guest_thread(0x7FFFFFC0, 1);
    std::vector<GuestThreadRecord> entries(40);
    std::size_t count = 0;
    snapshot_thread_registry(entries.data(), &count, entries.size());
    ASSERT_EQ(count, kMaxRecordedThreads);
    EXPECT_EQ(entries[0].address, 0x80100000u);
    EXPECT_EQ(entries[1].stack_top, 0x80412345u);
    EXPECT_EQ(entries[31].address, 0x80100000u + 0x40 * 31);
}

TEST_F(GuestRegistries, QueuesAreKeptUpTo64WithTheirLatestCapacity) {
    // The first queue is the highest that fits: 807FFFE8 plus 0x18 bytes ends exactly at 80800000.
    for (std::uint32_t i = 0; i < 65; ++i) record_guest_message_queue(0x807FFFE8 - 0x18 * i, i + 1);
    record_guest_message_queue(0x807FFFE8, 99);
    std::vector<GuestQueueRecord> entries(64);
    std::size_t count = 0;
    snapshot_queue_registry(entries.data(), &count, entries.size());
    ASSERT_EQ(count, kMaxRecordedQueues);
    EXPECT_EQ(entries[0].capacity, 99u);
    EXPECT_EQ(entries[63].address, 0x807FFFE8u - 0x18 * 63);
}

TEST_F(GuestRegistries, SnapshotsCopyAtMostTheGivenCountAndAcceptNulls) {
    for (std::uint32_t i = 0; i < 5; ++i) record_guest_message_queue(0x80200000 + 0x20 * i, 8);
    GuestQueueRecord two[2] = {};
    std::size_t count = 0;
    snapshot_queue_registry(two, &count, 2);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(two[1].address, 0x80200020u);
    // Without a destination only the count is reported, here the smaller of 5 and 10. A null count
    // must be accepted too.
    snapshot_queue_registry(nullptr, &count, 10);
    EXPECT_EQ(count, 5u);
    snapshot_queue_registry(two, nullptr, 2);
}

}  // namespace
