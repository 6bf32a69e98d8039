/*
 * Carries messages between the game's queue records in guest memory and the threads that use them.
 * A guest thread's send, jam or receive first drains the external queue, then works on the ring
 * buffer, where it may block or wake a waiter, and ends with a preemption check. A send from any
 * other host thread is only posted to the external queue, and guest-side code or the idle loop
 * delivers it later. One mutex covers the event registrations and the VI state; the queue records
 * have no lock here and rely on one guest thread running at a time.
 */
#include "quelvo/src/events.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "libzovi/src/base/guest_memory.h"
#include "platform/env.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/guest_record.h"
#include "quelvo/src/threads.h"
#include "quelvo/src/vi_state.h"

namespace quelvo {
namespace {

using namespace message_queue_record;

// vi_mutex covers vi and registrations. The external queue and the atomics need no lock, and
// set_aside has none because only the thread that holds the CPU may touch it.
struct Events {
    // This queue keeps the order of entries from one posting thread, but promises no order between
    // entries from different threads.
    moodycamel::BlockingConcurrentQueue<QueuedMessage> external;
    // Requeue-flagged entries whose queue was full, kept by the thread that holds the CPU.
    std::vector<QueuedMessage> set_aside;
    // Bit n belongs to the EventIndex of value n, so Dp (6) is tested as 0x40.
    std::atomic<std::uint8_t> requeue_flags{0};
    std::mutex vi_mutex;
    ViState vi;
    EventRegistrations registrations;
    std::atomic<int> send_lines{0};
    std::atomic<int> recv_lines{0};
};

Events& events() {
    // Service threads may post while the process ends, so this is never destroyed.
    static Events* e = new Events();
    return *e;
}

// How long the idle loop waits before it retries set-aside entries when nothing new arrives.
constexpr std::chrono::milliseconds kSetAsideRetry{1};
constexpr int kDiagnosticCap = 128;

bool diagnostics_on() { return platform::env_is_on("VORNAK2_RUNTIME_DIAGNOSTICS"); }

bool watched(std::uint32_t queue) { return queue == 0x8011AD28u || queue == 0x8011ADD0u || queue == 0x8011AE08u; }

std::uint32_t word(const std::uint8_t* rdram, std::uint32_t offset) { return guest::read_u32_at(rdram, offset); }
std::int32_t sword(const std::uint8_t* rdram, std::uint32_t offset) {
    return static_cast<std::int32_t>(guest::read_u32_at(rdram, offset));
}
void set_word(std::uint8_t* rdram, std::uint32_t offset, std::uint32_t value) {
    guest::write_u32_at(rdram, offset, value);
}
void set_sword(std::uint8_t* rdram, std::uint32_t offset, std::int32_t value) {
    guest::write_u32_at(rdram, offset, static_cast<std::uint32_t>(value));
}

// A slot of a queue's message buffer.
std::uint32_t slot_offset(const std::uint8_t* rdram, std::uint32_t queue_offset, std::int32_t slot) {
    // Each message takes 4 bytes: with the buffer at 0x80200000, slot 3 is at 0x8020000C, which
    // gives offset 0x0020000C. The buffer address is checked here, on each access, and not when
    // the queue is created.
    return record_offset(word(rdram, queue_offset + kBuffer) + 4u * static_cast<std::uint32_t>(slot), 4);
}

// Only a guest thread can be put on a blocked list; the Game Start Thread has none to put there.
void require_blockable(std::uint32_t queue, const char* operation) {
    if (get_current_thread() == 0) {
        fatal_error("Blocking %s on message queue %08X outside a guest thread\n", operation, queue);
    }
}

// True means the entry is finished with, false that its queue was full. It must never block, since
// the idle loop calls it too and has no guest thread to put on a waiting list.
bool deliver(std::uint8_t* rdram, const QueuedMessage& entry) {
    if (entry.queue == 0) return true;  // the event fired before the game registered its queue
    return send_message_internal(rdram, entry.queue, entry.message, entry.jam, false);
}

// Retries the set-aside entries in order; those still failing stay set aside.
void retry_set_aside(std::uint8_t* rdram) {
    std::vector<QueuedMessage>& pending = events().set_aside;
    std::size_t kept = 0;
    for (const QueuedMessage& entry : pending) {
        // Failed entries are moved down in place. The write index never passes the read index, so
        // no unread entry is lost: if B of A, B, C is delivered, C moves to index 1 and the size
        // becomes 2.
        if (!deliver(rdram, entry)) pending[kept++] = entry;
    }
    pending.resize(kept);
}

}  // namespace

std::mutex& vi_state_mutex() { return events().vi_mutex; }
ViState& vi_state() { return events().vi; }
EventRegistrations& event_registrations() { return events().registrations; }

// Makes the queue empty with no waiters. Any thread still linked to an old record at this address
// is forgotten, and the buffer's contents are left as they are.
void create_message_queue(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t buffer, std::int32_t count) {
    const std::uint32_t q = record_offset(queue, kSize);
    set_word(rdram, q + kReceivers, 0);
    set_word(rdram, q + kSenders, 0);
    set_sword(rdram, q + kCount, count);
    set_word(rdram, q + kBuffer, buffer);
    set_sword(rdram, q + kValid, 0);
    set_sword(rdram, q + kFirst, 0);
}

bool recv_message_internal(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t destination, bool block) {
    Events& e = events();
    const std::uint32_t q = record_offset(queue, kSize);
    const bool watch = watched(queue) && diagnostics_on();
    if (watch && e.recv_lines.load() < kDiagnosticCap) {
        std::fprintf(stderr, "[mq:recv-before] q=%08X valid=%d count=%d first=%d block=%d thread=%08X\n", queue,
                     sword(rdram, q + kValid), sword(rdram, q + kCount), sword(rdram, q + kFirst), block ? 1 : 0,
                     get_current_thread());
    }
    if (sword(rdram, q + kValid) == 0) {
        if (!block) return false;
        require_blockable(queue, "receive");
        // The thread must be on the receivers list before it yields, or no sender could find it to
        // wake it. The count is tested again after each wake-up because another thread may have
        // taken the message first.
        do {
            thread_queue_insert(rdram, queue + kReceivers, get_current_thread());
            yield_self(rdram);
        } while (sword(rdram, q + kValid) == 0);
    }

    // Read only after the wait, since other threads may have moved the ring while this one was off
    // the CPU.
    const std::int32_t first = sword(rdram, q + kFirst);
    const std::int32_t count = sword(rdram, q + kCount);
    std::uint32_t message = 0;
    // A destination of 0 skips only the copy; the message still leaves the queue below.
    if (destination != 0) {
        message = word(rdram, slot_offset(rdram, q, first));
        set_word(rdram, record_offset(destination, 4), message);
    }
    // The oldest index wraps at the capacity: with count 4, first goes from 3 to 0.
    set_sword(rdram, q + kFirst, (first + 1) % count);
    set_sword(rdram, q + kValid, sword(rdram, q + kValid) - 1);
    // The count has already dropped, so a woken sender that tests it again finds room. One receive
    // frees one slot and so wakes one sender.
    if (!thread_queue_empty(rdram, queue + kSenders)) {
        schedule_thread(rdram, thread_queue_pop(rdram, queue + kSenders));
    }
    // Only a completed receive advances the counter; the line printed before the receive merely
    // reads it.
    if (watch && e.recv_lines.fetch_add(1) < kDiagnosticCap) {
        std::fprintf(stderr, "[mq:recv-after] q=%08X valid=%d msg=%08X\n", queue, sword(rdram, q + kValid), message);
    }
    return true;
}

// Puts a message at the back of the ring, or at the front for a jam, and wakes at most one
// receiver. It returns false only for a full queue with block unset, and then the record is
// unchanged.
bool send_message_internal(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam, bool block) {
    Events& e = events();
    const std::uint32_t q = record_offset(queue, kSize);
    // The switch is read only where its answer decides something: on a watched queue, or when the
    // send wakes a receiver.
    const bool watch = watched(queue) && diagnostics_on();
    if (watch && e.send_lines.load() < kDiagnosticCap) {
        std::fprintf(stderr, "[mq:send-before] q=%08X valid=%d count=%d first=%d recv_head=%08X\n", queue,
                     sword(rdram, q + kValid), sword(rdram, q + kCount), sword(rdram, q + kFirst),
                     word(rdram, q + kReceivers));
    }
    if (sword(rdram, q + kValid) >= sword(rdram, q + kCount)) {
        if (!block) return false;
        require_blockable(queue, "send");
        // Mirrors the wait in recv_message_internal, on the senders list: join the list, yield,
        // then test for room again, as another sender may have filled the slot.
        do {
            thread_queue_insert(rdram, queue + kSenders, get_current_thread());
            yield_self(rdram);
        } while (sword(rdram, q + kValid) >= sword(rdram, q + kCount));
    }

    const std::int32_t count = sword(rdram, q + kCount);
    const std::int32_t valid = sword(rdram, q + kValid);
    std::int32_t slot;
    if (jam) {
        // Adding count before the remainder keeps the index from going negative: with first 0 and
        // count 4 the slot is 3, which becomes the new first, so the next receive takes this
        // message.
        slot = (sword(rdram, q + kFirst) + count - 1) % count;
        set_sword(rdram, q + kFirst, slot);
    } else {
        // The first free slot follows the held messages: first 3, valid 2 and count 4 give 5 % 4 =
        // 1.
        slot = (sword(rdram, q + kFirst) + valid) % count;
    }
    set_word(rdram, slot_offset(rdram, q, slot), message);
    set_sword(rdram, q + kValid, valid + 1);

    // The message is stored and counted before the wake-up, so the receiver finds it when it tests
    // the queue again.
    if (!thread_queue_empty(rdram, queue + kReceivers)) {
        const std::uint32_t woken = thread_queue_pop(rdram, queue + kReceivers);
        schedule_thread(rdram, woken);
        if (watch || diagnostics_on()) {
            std::fprintf(stderr,
                         "[mq:wake] q=%08X msg=%08X valid=%d count=%d recv_head_after=%08X resumed=%08X external=%d\n",
                         queue, message, valid + 1, count, word(rdram, q + kReceivers), woken, block ? 0 : 1);
            std::fflush(stderr);
        }
        if (watch && e.send_lines.load() < kDiagnosticCap) {
            std::fprintf(stderr, "[mq:send-wake] q=%08X thread=%08X\n", queue, woken);
        }
    }
    if (watch && e.send_lines.fetch_add(1) < kDiagnosticCap) {
        std::fprintf(stderr, "[mq:send-after] q=%08X valid=%d recv_head=%08X\n", queue, valid + 1,
                     word(rdram, q + kReceivers));
    }
    return true;
}

namespace {

std::int32_t post_or_send(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam,
                          std::int32_t flags) {
    // A thread outside the game must not change guest queues or block, so flags is ignored here.
    // The result 0 means posted, not delivered, and with requeue false the message is dropped if
    // its queue is full at delivery.
    if (!is_game_thread()) {
        events().external.enqueue(QueuedMessage{queue, message, jam, false});
        return 0;
    }
    // Draining first puts messages already posted ahead of this one. The preemption check comes
    // last, when threads woken by the drain or by the send have been scheduled.
    dequeue_external_messages(rdram);
    const bool sent = send_message_internal(rdram, queue, message, jam, flags == kMesgBlock);
    check_preemption(rdram);
    return sent ? 0 : -1;
}

}  // namespace

std::int32_t send_message(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flags) {
    return post_or_send(rdram, queue, message, false, flags);
}

std::int32_t jam_message(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flags) {
    return post_or_send(rdram, queue, message, true, flags);
}

std::int32_t recv_message(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t destination, std::int32_t flags) {
    // The drain comes first so that a message already posted can satisfy even a receive that does
    // not block.
    dequeue_external_messages(rdram);
    const bool received = recv_message_internal(rdram, queue, destination, flags == kMesgBlock);
    check_preemption(rdram);
    return received ? 0 : -1;
}

void enqueue_external_message(std::uint32_t queue, std::uint32_t message, bool jam, EventIndex event) {
    Events& e = events();
    // The flag is copied into the entry when it is posted, so a later change of the flags does not
    // affect entries already waiting.
    const bool requeue = (e.requeue_flags.load(std::memory_order_relaxed) >> static_cast<unsigned>(event)) & 1u;
    e.external.enqueue(QueuedMessage{queue, message, jam, requeue});
}

void dequeue_external_messages(std::uint8_t* rdram) {
    Events& e = events();
    QueuedMessage entry;
    // Called at every send and receive: with nothing set aside and nothing posted, it touches no
    // shared state beyond one read of the queue's count.
    if (e.set_aside.empty() && !e.external.try_dequeue(entry)) return;
    // Failed entries are held here until the drain is over. Put back at once, they would be
    // dequeued again by the same loop, which would not end while their queue stays full.
    std::vector<QueuedMessage> kept;
    if (!e.set_aside.empty()) {
        for (const QueuedMessage& set_aside : e.set_aside) {
            if (!deliver(rdram, set_aside)) kept.push_back(set_aside);
        }
        // The survivors are now in kept and return to the external queue, so leaving them here as
        // well would deliver them twice.
        e.set_aside.clear();
        // With entries set aside, the test at the top stopped before its dequeue, so nothing has
        // been read into entry yet.
        if (!e.external.try_dequeue(entry)) {
            for (const QueuedMessage& again : kept) e.external.enqueue(again);
            return;
        }
    }
    do {
        // An entry without the requeue flag is dropped when its queue is full.
        if (!deliver(rdram, entry) && entry.requeue) kept.push_back(entry);
    } while (e.external.try_dequeue(entry));
    for (const QueuedMessage& again : kept) e.external.enqueue(again);
}

void wait_for_external_message(std::uint8_t* rdram) {
    Events& e = events();
    QueuedMessage entry;
    // With entries set aside, wake now and then to retry them even when nothing new arrives; a
    // full queue only drains once a guest thread runs, so retrying at once would only spin.
    const bool arrived = e.set_aside.empty() ? (e.external.wait_dequeue(entry), true)
                                             : e.external.wait_dequeue_timed(entry, kSetAsideRetry);
    // Older entries go before the new one, so they get the first chance at any room.
    retry_set_aside(rdram);
    // A failed entry goes to set_aside rather than back to the external queue, where the next wait
    // would return with it at once. After a timeout, entry holds nothing and is not used.
    if (arrived && !deliver(rdram, entry) && entry.requeue) e.set_aside.push_back(entry);
}

void set_event_message(std::uint8_t* /*rdram*/, std::uint32_t event, std::uint32_t queue, std::uint32_t message) {
    Events& e = events();
    std::lock_guard lock(e.vi_mutex);
    EventRegistrations& r = e.registrations;
    switch (event) {
        case 4: r.sp = {queue, message}; break;
        case 5: r.si = {queue, message}; break;
        case 6: r.ai = {queue, message}; break;
        case 7:
            // The VI event has no entry in the registrations; its queue and message go into every
            // VI slot, so whichever slot is in use carries them.
            for (ViSlot& slot : e.vi.slots) {
                slot.queue = queue;
                slot.message = message;
                slot.retrace_count = 1;
            }
            break;
        case 8: r.pi = {queue, message}; break;
        case 9: r.dp = {queue, message}; break;
        default: break;
    }
}

void set_message_requeue_flags(const std::array<bool, 8>& message_queue_control) {
    std::uint8_t flags = 0;
    // Only seven entries have an EventIndex, so the eighth is ignored.
    for (unsigned i = 0; i < 7; ++i) {
        if (message_queue_control[i]) flags |= static_cast<std::uint8_t>(1u << i);
    }
    events().requeue_flags.store(flags);
}

void send_sp_message() {
    Events& e = events();
    // The lock keeps queue and message from the same registration. It is held across the enqueue,
    // so enqueue_external_message must not take this mutex itself.
    std::lock_guard lock(e.vi_mutex);
    enqueue_external_message(e.registrations.sp.queue, e.registrations.sp.message, false, EventIndex::Sp);
}

void send_si_message() {
    Events& e = events();
    std::lock_guard lock(e.vi_mutex);
    enqueue_external_message(e.registrations.si.queue, e.registrations.si.message, false, EventIndex::Si);
}

void send_pi_message() {
    Events& e = events();
    std::lock_guard lock(e.vi_mutex);
    // An unregistered PI event is not posted at all, whereas SP and SI entries with queue 0 are
    // posted and then discarded by deliver.
    if (e.registrations.pi.queue != 0) {
        enqueue_external_message(e.registrations.pi.queue, e.registrations.pi.message, false, EventIndex::Pi);
    }
}

// The requeue flags are not touched and stay as last set.
void reset_events_for_tests() {
    Events& e = events();
    QueuedMessage entry;
    while (e.external.try_dequeue(entry)) {
    }
    e.set_aside.clear();
    std::lock_guard lock(e.vi_mutex);
    e.vi = ViState{};
    e.registrations = EventRegistrations{};
    e.send_lines.store(0);
    e.recv_lines.store(0);
}

}  // namespace quelvo
