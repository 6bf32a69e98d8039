// Thread queues and thread records, without host threads.
#include <gtest/gtest.h>

#include "quelvo/src/callbacks.h"
#include "quelvo/src/threads.h"

namespace {

using namespace quelvo;

// Records lie 0x40 bytes apart, so thread 2 is at 0x80100080. The pop loop reverses this with (t -
// thread_at(0)) / 0x40 to get the index back.
constexpr std::uint32_t thread_at(int i) { return 0x80100000u + 0x40u * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t kHead = 0x80200000u;

// gtest builds a new fixture for each test, so guest records and queues start afresh. The run
// queue lives outside this memory, so a test that uses it must empty it again.
class ThreadQueues : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory.allocate());
        rdram = memory.rdram();
    }
    // The guest accessors take offsets from the start of memory, hence the subtraction of
    // 0x80000000 from the record's address.
    void make_thread(int i, std::int32_t priority, std::int32_t id = 0) {
        guest::write_u32_at(rdram, thread_at(i) - 0x80000000u + thread_record::kPriority, static_cast<std::uint32_t>(priority));
        guest::write_u32_at(rdram, thread_at(i) - 0x80000000u + thread_record::kId, static_cast<std::uint32_t>(id));
    }
    std::uint32_t field(int i, std::uint32_t offset) { return guest::read_u32_at(rdram, thread_at(i) - 0x80000000u + offset); }

    GuestMemory memory;
    std::uint8_t* rdram = nullptr;
};

TEST_F(ThreadQueues, InsertionKeepsDescendingPriorityWithTheLatestFirstAmongEquals) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> priorities;  // thread i gets priorities[i], inserted in index order
        std::vector<int> pop_order;
    };
    // For priorities 9, 4, 6, 6, 4 the queue grows as 0; 0 1; 0 2 1; 0 3 2 1; 0 3 2 4 1, because a
    // newcomer goes in front of its equals. In the last row an unsigned comparison would put -1
    // first, as 0xFFFFFFFF.
    const Case cases[] = {
        {"distinct", {1, 3, 2}, {1, 2, 0}},
        {"equal: last inserted first", {5, 5, 5}, {2, 1, 0}},
        {"equal behind higher, ahead of lower", {9, 4, 6, 6, 4}, {0, 3, 2, 4, 1}},
        {"signed: -1 ranks below 0", {-1, 0, -2, 0x7FFFFFFF}, {3, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        // A head of zero is the empty queue, and guest memory is kept from one case to the next.
        guest::write_u32_at(rdram, kHead - 0x80000000u, 0);
        for (std::size_t i = 0; i < c.priorities.size(); ++i) {
            make_thread(static_cast<int>(i), c.priorities[i]);
            thread_queue_insert(rdram, kHead, thread_at(static_cast<int>(i)));
            // A queued thread records the address of the queue's head, and popping sets the field
            // back to zero, which the loop below checks.
            EXPECT_EQ(field(static_cast<int>(i), thread_record::kQueue), kHead) << c.what;
        }
        std::vector<int> order;
        while (!thread_queue_empty(rdram, kHead)) {
            const std::uint32_t peeked = thread_queue_peek(rdram, kHead);
            const std::uint32_t t = thread_queue_pop(rdram, kHead);
            EXPECT_EQ(peeked, t);
            EXPECT_EQ(field(static_cast<int>((t - thread_at(0)) / 0x40), thread_record::kQueue), 0u) << c.what;
            order.push_back(static_cast<int>((t - thread_at(0)) / 0x40));
        }
        EXPECT_EQ(order, c.pop_order) << c.what;
    }
}

TEST_F(ThreadQueues, RunQueueIsHeldOnTheHostAndNamedByAllOnes) {
    make_thread(0, 3);
    make_thread(1, 7);
    EXPECT_TRUE(thread_queue_empty(rdram, kRunQueue));
    schedule_thread(rdram, thread_at(0));
    schedule_thread(rdram, thread_at(1));
    // kRunQueue is stored in the field like a head address, although it is a marker and no guest
    // memory lies behind it.
    EXPECT_EQ(field(0, thread_record::kQueue), kRunQueue);
    EXPECT_EQ(guest::read_u16_at(rdram, thread_at(0) - 0x80000000u + thread_record::kState), 1u);
    EXPECT_EQ(thread_queue_pop(rdram, kRunQueue), thread_at(1));
    EXPECT_EQ(thread_queue_pop(rdram, kRunQueue), thread_at(0));
    EXPECT_TRUE(thread_queue_empty(rdram, kRunQueue));
}

TEST_F(ThreadQueues, DefaultThreadNamesCarryTheSignedIdUnlessTheHostNamesThem) {
    // The id is stored as 0xFFFFFFFE and must be printed as signed to give -2.
    make_thread(0, 0, -2);
    make_thread(1, 0, 3);
    set_thread_name_callback(nullptr);
    EXPECT_EQ(get_thread_name(rdram, thread_at(0)), "Game Thread -2");
    EXPECT_EQ(get_thread_name(rdram, thread_at(1)), "Game Thread 3");
    // The callback receives a host pointer to the record itself, so fields are read at their own
    // offset, without the thread's address.
    set_thread_name_callback([](std::string& out, const std::uint8_t* record) {
        out = "named " + std::to_string(guest::read_u32_at(record, thread_record::kId));
    });
    EXPECT_EQ(get_thread_name(rdram, thread_at(1)), "named 3");
    // The callback is global and would go on naming threads in later tests.
    set_thread_name_callback(nullptr);
}

}  // namespace
