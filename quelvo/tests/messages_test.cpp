// Message queues, the external message path and the console event table, driven from the test's
// main thread in the role of the Game Start Thread (no current guest thread, nothing blocks).
#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/child_process.h"
#include "quelvo/src/events.h"
#include "quelvo/src/threads.h"
#include "quelvo/src/vi_state.h"

namespace {

using namespace quelvo;
namespace mq = message_queue_record;

// These are guest addresses. Subtracting 0x80000000 gives the offset into rdram, which is what the
// raw read and write helpers take.
constexpr std::uint32_t kQueue = 0x80200000u;
constexpr std::uint32_t kBuffer = 0x80300000u;
constexpr std::uint32_t kDest = 0x80380000u;

class MessageQueues : public ::testing::Test {
protected:
    // The queue calls need guest memory first, so allocation leads. set_main_thread makes the
    // test's thread count as a game thread; without it, sends would take the external path and
    // leave the queue unchanged. The event registrations outlive a single test and are therefore
    // reset. The requeue flags give the results that the requeue test below expects: entries are
    // kept for Timer, Sp, Si and Dp and dropped for Ai, Vi and Pi.
    void SetUp() override {
        ASSERT_TRUE(memory.allocate());
        rdram = memory.rdram();
        set_main_thread();
        reset_events_for_tests();
        set_message_requeue_flags({true, true, true, false, false, false, true, false});
    }
    // Reads the record straight from guest memory without calling into the queue code, so looking
    // at a field does not trigger delivery of waiting external messages.
    std::int32_t field(std::uint32_t queue, std::uint32_t offset) {
        return static_cast<std::int32_t>(guest::read_u32_at(rdram, queue - 0x80000000u + offset));
    }
    std::uint32_t dest() { return guest::read_u32_at(rdram, kDest - 0x80000000u); }
    // Receives everything the queue holds, without blocking.
    std::vector<std::uint32_t> drain(std::uint32_t queue) {
        // A non-blocking receive returns 0 for a message and -1 on an empty queue, which ends the
        // loop. Each receive is also a call from a game thread, so external messages still waiting
        // are delivered first and show up in the result.
        std::vector<std::uint32_t> got;
        while (recv_message(rdram, queue, kDest, 0) == 0) got.push_back(dest());
        return got;
    }
    // Runs the call on a host thread that is not a game thread, as a service thread would.
    template <typename F>
    void on_service_thread(F call) {
        // The new thread never calls set_main_thread, and that is what sends its messages down the
        // external path. Joining before returning keeps captured references valid and ensures that
        // everything is posted when the test goes on.
        std::thread t(call);
        t.join();
    }

    GuestMemory memory;
    std::uint8_t* rdram = nullptr;
};

TEST_F(MessageQueues, CreationWritesAnEmptyRecord) {
    // Filling the record with ones first means that a zero read back below was really written by
    // the creation call, not left over from fresh memory.
    for (std::uint32_t off = 0; off < mq::kSize; off += 4) guest::write_u32_at(rdram, kQueue - 0x80000000u + off, 0xFFFFFFFF);
    create_message_queue(rdram, kQueue, kBuffer, 4);
    EXPECT_EQ(field(kQueue, mq::kReceivers), 0);
    EXPECT_EQ(field(kQueue, mq::kSenders), 0);
    EXPECT_EQ(field(kQueue, mq::kValid), 0);
    EXPECT_EQ(field(kQueue, mq::kFirst), 0);
    EXPECT_EQ(field(kQueue, mq::kCount), 4);
    EXPECT_EQ(static_cast<std::uint32_t>(field(kQueue, mq::kBuffer)), kBuffer);
}

TEST_F(MessageQueues, NonBlockingOperationsOnFullAndEmptyQueues) {
    struct Op {
        // For 'r', value is the message expected at kDest. A value of 0 instead passes a null
        // destination, so a receive that is expected to fail must use 0 as well, or the check on
        // kDest would look for a message that never came.
        char kind;  // 's' send, 'j' jam, 'r' receive
        std::uint32_t value;
        std::int32_t result;
    };
    struct Case {
        const char* what;
        std::int32_t capacity;
        std::vector<Op> ops;
        std::vector<std::uint32_t> left;  // what the queue holds afterwards, oldest first
    };
    // In the wrapping case, 1 and 2 fill slots 0 and 1, and the receive moves first to 1. Then 3
    // goes to slot 2 and 4 wraps round to slot 0. The queue now holds three messages, so 5 is
    // refused and 2, 3, 4 remain.
    const Case cases[] = {
        {"second send into capacity 1 fails", 1, {{'s', 0xA, 0}, {'s', 0xB, -1}}, {0xA}},
        {"jam into a full queue fails", 1, {{'s', 0xA, 0}, {'j', 0xB, -1}}, {0xA}},
        {"receive from empty fails", 2, {{'r', 0, -1}}, {}},
        {"jam goes before the oldest", 4, {{'s', 0xA, 0}, {'s', 0xB, 0}, {'j', 0xC, 0}}, {0xC, 0xA, 0xB}},
        {"ring wraps", 3, {{'s', 1, 0}, {'s', 2, 0}, {'r', 1, 0}, {'s', 3, 0}, {'s', 4, 0}, {'s', 5, -1}}, {2, 3, 4}},
        {"receive to 0 discards", 2, {{'s', 1, 0}, {'s', 2, 0}, {'r', 0, 0}}, {2}},
    };
    for (const Case& c : cases) {
        create_message_queue(rdram, kQueue, kBuffer, c.capacity);
        for (const Op& op : c.ops) {
            switch (op.kind) {
                case 's': EXPECT_EQ(send_message(rdram, kQueue, op.value, 0), op.result) << c.what; break;
                case 'j': EXPECT_EQ(jam_message(rdram, kQueue, op.value, 0), op.result) << c.what; break;
                case 'r': {
                    // The marker shows whether the receive wrote anything: after a failed or
                    // discarding receive it must still be there.
                    guest::write_u32_at(rdram, kDest - 0x80000000u, 0xEEEEEEEE);
                    EXPECT_EQ(recv_message(rdram, kQueue, op.value == 0 ? 0 : kDest, 0), op.result) << c.what;
                    EXPECT_EQ(dest(), op.value != 0 ? op.value : 0xEEEEEEEEu) << c.what;
                    break;
                }
            }
        }
        // Draining checks order as well as content, and the queue is created anew for the next
        // case, so no first index carries over.
        EXPECT_EQ(drain(kQueue), c.left) << c.what;
    }
}

TEST_F(MessageQueues, JamMovesFirstBackOneSlot) {
    create_message_queue(rdram, kQueue, kBuffer, 4);
    send_message(rdram, kQueue, 0xA, 0);
    send_message(rdram, kQueue, 0xB, 0);
    jam_message(rdram, kQueue, 0xC, 0);
    // With first at 0 and four slots, stepping back one gives slot 3. The jammed message therefore
    // sits at byte offset 3 * 4 = 12 of the buffer, while the valid count rises from 2 to 3 as for
    // a normal send.
    EXPECT_EQ(field(kQueue, mq::kFirst), 3);
    EXPECT_EQ(field(kQueue, mq::kValid), 3);
    EXPECT_EQ(guest::read_u32_at(rdram, kBuffer - 0x80000000u + 12), 0xCu);
}

TEST_F(MessageQueues, ServiceThreadSendsArriveAtTheNextCallAndAreDroppedWhenFull) {
    create_message_queue(rdram, kQueue, kBuffer, 2);
    std::int32_t results[3] = {};
    on_service_thread([&] {
        // The block flag is set here, yet the call returns at once: off a game thread, a send only
        // hands the message over. A result of 0 therefore means accepted for delivery, not stored
        // in the queue.
        results[0] = send_message(rdram, kQueue, 1, 1);
        results[1] = jam_message(rdram, kQueue, 2, 0);
        results[2] = send_message(rdram, kQueue, 3, 0);  // finds the queue full at delivery
    });
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(field(kQueue, mq::kValid), 0);  // nothing delivered until guest code calls in
    // Delivery keeps the posting order: 1 is stored, 2 is jammed in front of it, and 3 finds both
    // slots taken. The second drain shows that 3 was dropped and not held back for a later call.
    EXPECT_EQ(drain(kQueue), (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(drain(kQueue), std::vector<std::uint32_t>{});
}

TEST_F(MessageQueues, RequeueFlagsDecideWhetherAFullQueueKeepsTheEntry) {
    struct Case {
        EventIndex event;
        bool kept;
    };
    const Case cases[] = {{EventIndex::Timer, true}, {EventIndex::Sp, true}, {EventIndex::Si, true},
                          {EventIndex::Ai, false},   {EventIndex::Vi, false}, {EventIndex::Pi, false},
                          {EventIndex::Dp, true}};
    for (const Case& c : cases) {
        // With capacity 1, the direct send of 0xA fills the queue, so 0xB cannot be stored when it
        // is delivered.
        create_message_queue(rdram, kQueue, kBuffer, 1);
        send_message(rdram, kQueue, 0xA, 0);
        on_service_thread([&] { enqueue_external_message(kQueue, 0xB, false, c.event); });
        dequeue_external_messages(rdram);  // delivery finds the queue full
        EXPECT_EQ(recv_message(rdram, kQueue, kDest, 0), 0);
        EXPECT_EQ(dest(), 0xAu);
        // The receive above freed the only slot, so a kept 0xB can be delivered now. Draining it
        // also stops a kept entry from leaking into the next case.
        const std::vector<std::uint32_t> later = drain(kQueue);
        EXPECT_EQ(later, c.kept ? std::vector<std::uint32_t>{0xB} : std::vector<std::uint32_t>{})
            << static_cast<int>(c.event);
    }
}

TEST_F(MessageQueues, EachConsoleEventReachesItsRegisteredQueue) {
    struct Case {
        std::uint32_t event_number;
        void (*post)();
    };
    // SP, SI and PI are posted by their own routines; AI, VI and DP by the threads that read the
    // registrations, as done here.
    const Case cases[] = {
        {4, send_sp_message},
        {5, send_si_message},
        {6, [] {
             // The registrations are read under the mutex that also guards the VI state. The
             // lambda captures nothing, which lets it convert to the plain function pointer in
             // post.
             std::lock_guard lock(vi_state_mutex());
             enqueue_external_message(event_registrations().ai.queue, event_registrations().ai.message, false, EventIndex::Ai);
         }},
        {7, [] {
             std::lock_guard lock(vi_state_mutex());
             const ViSlot& slot = vi_state().slots[vi_state().current];
             enqueue_external_message(slot.queue, slot.message, false, EventIndex::Vi);
         }},
        {8, send_pi_message},
        {9, [] {
             std::lock_guard lock(vi_state_mutex());
             enqueue_external_message(event_registrations().dp.queue, event_registrations().dp.message, false, EventIndex::Dp);
         }},
    };
    for (const Case& c : cases) {
        // Each event gets its own queue and room for four messages. Event 4 uses the queue at
        // 80200080, the buffer at 80300040 and message 0x104, so a message that reaches the wrong
        // queue can be recognised by its value.
        const std::uint32_t queue = kQueue + 0x20 * c.event_number;
        create_message_queue(rdram, queue, kBuffer + 0x10 * c.event_number, 4);
        set_event_message(rdram, c.event_number, queue, 0x100 + c.event_number);
    }
    // These numbers lie just outside the accepted range of 4 to 9. If either overwrote a
    // neighbouring registration, 0x999 would turn up in kQueue, which must stay empty.
    set_event_message(rdram, 3, kQueue, 0x999);   // not a console event: ignored
    set_event_message(rdram, 10, kQueue, 0x999);
    create_message_queue(rdram, kQueue, kBuffer, 4);
    // Everything is posted before the first drain, so entries for several queues wait side by side
    // and must be told apart at delivery.
    for (const Case& c : cases) on_service_thread(c.post);
    for (const Case& c : cases) {
        EXPECT_EQ(drain(kQueue + 0x20 * c.event_number), std::vector<std::uint32_t>{0x100 + c.event_number})
            << c.event_number;
    }
    EXPECT_EQ(drain(kQueue), std::vector<std::uint32_t>{});
    {
        std::lock_guard lock(vi_state_mutex());
        // Registering event 7 sets no retrace count of its own, so each slot is expected to read
        // 1.
        for (const ViSlot& slot : vi_state().slots) EXPECT_EQ(slot.retrace_count, 1u);
    }
}

TEST_F(MessageQueues, EventsBeforeRegistrationPostNothing) {
    create_message_queue(rdram, kQueue, kBuffer, 4);
    // SetUp cleared the registrations, so these routines have no queue to post to and must return
    // without leaving an entry behind.
    on_service_thread([] {
        send_sp_message();
        send_si_message();
        send_pi_message();
    });
    dequeue_external_messages(rdram);
    EXPECT_EQ(drain(kQueue), std::vector<std::uint32_t>{});
}

}  // namespace

namespace {

TEST(MessageDiagnostics, WatchedQueuesPrintCappedLinesAndEveryWakePrintsOne) {
    auto r = platform::testing::run_in_child([] {
        // The variable is set inside the child, before its first queue call, so the parent's
        // environment and the other tests are unaffected.
        setenv("VORNAK2_RUNTIME_DIAGNOSTICS", "1", 1);
        GuestMemory memory;
        if (!memory.allocate()) std::abort();
        std::uint8_t* rdram = memory.rdram();
        set_main_thread();
        constexpr std::uint32_t watched = 0x8011AD28u, plain = 0x80200000u, waiter = 0x80100000u;
        create_message_queue(rdram, watched, 0x80300000, 2);
        create_message_queue(rdram, plain, 0x80300040, 2);
        // A thread waiting on each queue's receiver list, as a blocked receive leaves it.
        guest::write_u32_at(rdram, waiter - 0x80000000u + 4, 5);
        // The queue's address doubles as the address of its receiver list, because the list head
        // is the first word of the record.
        thread_queue_insert(rdram, watched, waiter);
        send_message(rdram, watched, 0x11, 0);
        recv_message(rdram, watched, 0x80380000, 0);
        recv_message(rdram, watched, 0, 0);  // empty: only the first line
        // The wake moved the waiter to the run queue. It has to leave that list before it is
        // inserted into another one.
        thread_queue_pop(rdram, kRunQueue);
        thread_queue_insert(rdram, plain, waiter);
        // The queue has room, so the block flag does not make this send wait. Its wake line ends
        // in external=0, while the non-blocking send above gives external=1.
        send_message(rdram, plain, 0x22, kMesgBlock);
        send_message(rdram, plain, 0x33, 0);  // nothing watched, no receiver: silent
    });
    EXPECT_EQ(r.exit_code, 0);
    // Comparing the whole error output also proves that the last send and the unwatched queue's
    // ordinary operations printed nothing.
    EXPECT_EQ(r.err,
              "[mq:send-before] q=8011AD28 valid=0 count=2 first=0 recv_head=80100000\n"
              "[mq:wake] q=8011AD28 msg=00000011 valid=1 count=2 recv_head_after=00000000 resumed=80100000 external=1\n"
              "[mq:send-wake] q=8011AD28 thread=80100000\n"
              "[mq:send-after] q=8011AD28 valid=1 recv_head=00000000\n"
              "[mq:recv-before] q=8011AD28 valid=1 count=2 first=0 block=0 thread=00000000\n"
              "[mq:recv-after] q=8011AD28 valid=0 msg=00000011\n"
              "[mq:recv-before] q=8011AD28 valid=0 count=2 first=1 block=0 thread=00000000\n"
              "[mq:wake] q=80200000 msg=00000022 valid=1 count=2 recv_head_after=00000000 resumed=80100000 external=0\n");
}

TEST(MessageDiagnostics, WatchedQueueLinesStopAfter128Operations) {
    auto r = platform::testing::run_in_child([] {
        setenv("VORNAK2_RUNTIME_DIAGNOSTICS", "1", 1);
        GuestMemory memory;
        if (!memory.allocate()) std::abort();
        set_main_thread();
        create_message_queue(memory.rdram(), 0x8011ADD0u, 0x80300000, 1);
        // Each receive empties the single slot again, so all 200 sends succeed. Each of the four
        // line kinds has its own cap: 128 of each are expected, not 128 in total.
        for (int i = 0; i < 200; ++i) {
            send_message(memory.rdram(), 0x8011ADD0u, 1, 0);
            recv_message(memory.rdram(), 0x8011ADD0u, 0, 0);
        }
    });
    EXPECT_EQ(r.exit_code, 0);
    auto count = [&](const char* tag) {
        std::size_t n = 0;
        for (std::size_t p = r.err.find(tag); p != std::string::npos; p = r.err.find(tag, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("[mq:send-before]"), 128u);
    EXPECT_EQ(count("[mq:send-after]"), 128u);
    EXPECT_EQ(count("[mq:recv-before]"), 128u);
    EXPECT_EQ(count("[mq:recv-after]"), 128u);
}

}  // namespace
