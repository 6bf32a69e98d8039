/*
 * Passes one virtual CPU between host threads, so that guest threads run one at a time in priority
 * order. create_thread ties a guest record to a new host thread through a handle, and that thread
 * sleeps on its own semaphore until start_thread or a switch signals it. A switch pops the next
 * thread from the run queue, signals it and puts the caller to sleep; the run queue has no lock
 * because it belongs to whoever holds the CPU. A thread that wakes to a foreign handle in its
 * record unwinds. Ended threads hand their context to a cleaner thread, which joins and frees it.
 */
#include "quelvo/src/threads.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "platform/thread.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/events.h"
#include "quelvo/src/guest_record.h"
#include "quelvo/src/guest_registries.h"

namespace quelvo {

// Allocated by create_thread and owned by its host thread until guest_thread_entry enqueues it;
// from then on the cleaner owns it and deletes it.
struct QuelvoThreadContext {
    std::thread host_thread;
    // Waited on whenever the thread does not hold the CPU.
    moodycamel::LightweightSemaphore running{0, 10000};
    // Signalled once by the new host thread after it has named itself.
    moodycamel::LightweightSemaphore initialized{0, 10000};
    // The value the thread's record holds while the record belongs to this thread.
    std::uint64_t handle = 0;
};

namespace {

using namespace thread_record;

// Live contexts by handle. A handle is (generation << 32) | (slot + 1): never 0, and a handle
// that a game or mod wrote into a record names no context unless it matches a live slot exactly.
// Slots live in chunks that never move, so the lookup done at every hand-over of the CPU takes no
// lock; adding and removing (thread creation and the cleaner) take one.
class ContextTable {
public:
    ContextTable() = default;
    ContextTable(const ContextTable&) = delete;
    ContextTable& operator=(const ContextTable&) = delete;

    // Reuses the most recently freed slot before opening a new one. The first thread gets slot 0
    // at generation 1, so its handle is 0x0000000100000001; once that slot is freed and reused,
    // the next handle is 0x0000000200000001.
    std::uint64_t add(QuelvoThreadContext* context) {
        std::lock_guard lock(mutex_);
        std::size_t slot;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            slot = used_;
            if (slot == kChunkSize * kChunkCount) fatal_error("[thread] more than %zu live thread contexts\n", slot);
            // Each multiple of 64 opens a new chunk, so slot 64 is the first of chunk 1. The chunk
            // must be stored before used_published_ grows, or a lock-free find could pass the
            // range check and then follow a null chunk pointer.
            if (slot % kChunkSize == 0) chunks_[slot / kChunkSize].store(new Slot[kChunkSize], std::memory_order_release);
            used_ = slot + 1;
            used_published_.store(used_, std::memory_order_release);
        }
        Slot& s = at(slot);
        s.context.store(context, std::memory_order_release);
        return (std::uint64_t{s.generation.load(std::memory_order_relaxed)} << 32) | (slot + 1);
    }

    // Returns null for index 0, for a slot never handed out, for an empty slot and for a handle of
    // an earlier generation. After slot 0 has been reused, 0x0000000100000001 fails here because
    // the slot's generation is now 2.
    QuelvoThreadContext* find(std::uint64_t handle) const {
        const std::uint64_t index = handle & 0xFFFFFFFFu;
        if (index == 0 || index > used_published_.load(std::memory_order_acquire)) return nullptr;
        const Slot& slot = at(index - 1);
        QuelvoThreadContext* context = slot.context.load(std::memory_order_acquire);
        if (context == nullptr || slot.generation.load(std::memory_order_acquire) != static_cast<std::uint32_t>(handle >> 32)) {
            return nullptr;
        }
        return context;
    }

    // The handle must be one that add returned and that is still live, since neither index nor
    // generation is checked here. Raising the generation before the slot goes back on the free
    // list is what keeps old handles from naming the slot's next owner.
    void remove(std::uint64_t handle) {
        const std::size_t index = (handle & 0xFFFFFFFFu) - 1;
        std::lock_guard lock(mutex_);
        Slot& slot = at(index);
        slot.context.store(nullptr, std::memory_order_release);
        slot.generation.fetch_add(1, std::memory_order_acq_rel);
        free_.push_back(index);
    }

private:
    struct Slot {
        std::atomic<QuelvoThreadContext*> context{nullptr};
        std::atomic<std::uint32_t> generation{1};
    };
    static constexpr std::size_t kChunkSize = 64;
    static constexpr std::size_t kChunkCount = 1024;

    // The index must be below the count of slots handed out; the chunk pointer beyond that may
    // still be null.
    Slot& at(std::size_t index) const {
        return chunks_[index / kChunkSize].load(std::memory_order_acquire)[index % kChunkSize];
    }

    std::mutex mutex_;
    std::array<std::atomic<Slot*>, kChunkCount> chunks_{};
    std::size_t used_ = 0;                          // guarded by mutex_
    std::atomic<std::size_t> used_published_{0};    // slots ever handed out, for the lock-free lookup
    std::vector<std::size_t> free_;                 // guarded by mutex_
};

// One remembered stack, kept so that create_thread can report stacks that lie close together;
// scheduling does not use it.
struct StackEntry {
    std::int32_t id;
    std::uint32_t entry;
    std::uint32_t stack_top;
};
inline constexpr std::size_t kStackTableSize = 24;

struct Scheduler {
    // Head word of the run queue; only the thread that holds the CPU touches it.
    std::uint32_t run_queue_head = 0;
    ContextTable contexts;
    std::mutex stack_mutex;
    std::vector<StackEntry> stacks;
    std::atomic<bool> any_created{false};
    moodycamel::BlockingConcurrentQueue<QuelvoThreadContext*> cleaner_queue;
    std::thread cleaner;
};

Scheduler& scheduler() {
    // Guest threads may still run while the process ends, so this is never destroyed.
    static Scheduler* s = new Scheduler();
    return *s;
}

thread_local bool game_thread_flag = false;
// 0 on any host thread that does not back a guest thread. start_thread and check_preemption use
// that to tell boot code from guest code.
thread_local std::uint32_t current_thread = 0;
thread_local QuelvoThreadContext* current_context = nullptr;

std::uint32_t thread_offset(std::uint32_t thread) { return record_offset(thread, kSize); }

std::int32_t priority_of(const std::uint8_t* rdram, std::uint32_t thread) {
    return static_cast<std::int32_t>(guest::read_u32_at(rdram, thread_offset(thread) + kPriority));
}

std::uint32_t next_of(const std::uint8_t* rdram, std::uint32_t thread) {
    return guest::read_u32_at(rdram, thread_offset(thread) + kNext);
}

void set_state(std::uint8_t* rdram, std::uint32_t thread, std::uint16_t state) {
    guest::write_u16_at(rdram, thread_offset(thread) + kState, state);
}

// The low word lies at the lower offset: handle 0x0000000200000001 is stored as 1 at kContext and
// 2 at kContext + 4. set_context_handle must keep the same order.
std::uint64_t context_handle(const std::uint8_t* rdram, std::uint32_t thread) {
    const std::uint32_t offset = thread_offset(thread);
    return guest::read_u32_at(rdram, offset + kContext) |
           (std::uint64_t{guest::read_u32_at(rdram, offset + kContext + 4)} << 32);
}

void set_context_handle(std::uint8_t* rdram, std::uint32_t thread, std::uint64_t handle) {
    const std::uint32_t offset = thread_offset(thread);
    guest::write_u32_at(rdram, offset + kContext, static_cast<std::uint32_t>(handle));
    guest::write_u32_at(rdram, offset + kContext + 4, static_cast<std::uint32_t>(handle >> 32));
}

// The live context a thread record names; a record naming none cannot be scheduled.
QuelvoThreadContext* context_of(const std::uint8_t* rdram, std::uint32_t thread) {
    const std::uint64_t handle = context_handle(rdram, thread);
    QuelvoThreadContext* context = scheduler().contexts.find(handle);
    if (context == nullptr) {
        fatal_error("[thread] thread %08X holds no live thread context (handle %016llX)\n", thread,
                    static_cast<unsigned long long>(handle));
    }
    return context;
}

// The head word of a thread queue, in guest memory or, for the run queue, on the host.
std::uint32_t* queue_head(std::uint8_t* rdram, std::uint32_t queue) {
    if (queue == kRunQueue) return &scheduler().run_queue_head;
    return reinterpret_cast<std::uint32_t*>(rdram + record_offset(queue, 4));
}

// Returns the link word itself rather than its value, so that thread_queue_insert can treat the
// queue head and a record's next field alike. Plain access through this pointer is mixed with
// guest::write_u32_at on the same word, so both must agree on how a guest word is stored.
std::uint32_t* next_link(std::uint8_t* rdram, std::uint32_t thread) {
    return reinterpret_cast<std::uint32_t*>(rdram + thread_offset(thread) + kNext);
}

// Body of each guest thread's host thread: publish the thread-local identity, report ready, sleep
// until first given the CPU, then run the guest entry point until it returns or thread_terminated
// unwinds it.
void guest_thread_entry(std::uint8_t* rdram, std::uint32_t thread, std::uint32_t entry, std::uint32_t argument,
                        QuelvoThreadContext* context) {
    current_thread = thread;
    game_thread_flag = true;
    current_context = context;
    set_native_thread_name(get_thread_name(rdram, thread));
    context->initialized.signal();

    try {
        wait_for_resumed(rdram, context);
        if (context_handle(rdram, thread) == context->handle) {
            const std::uint32_t sp = guest::read_u32_at(rdram, thread_offset(thread) + kSp);
            try {
                zovi::run_guest_thread(rdram, entry, sp, argument);
            } catch (const thread_terminated&) {
            }
        }
    } catch (const thread_terminated&) {
    }

    // A thread that still owns its record holds the CPU and must pass it on. One whose record was
    // taken over leaves the record and the run queue alone, since both are now in use by others.
    if (context_handle(rdram, thread) == context->handle) {
        // The handle is cleared before the hand-over because the next thread runs at once and may
        // create a new thread in this record; clearing it later would wipe out the new handle.
        set_context_handle(rdram, thread, 0);
        run_next_thread(rdram);
    }
    // This has to come last: after the enqueue the cleaner may delete the context at any moment.
    scheduler().cleaner_queue.enqueue(context);
}

void thread_cleaner_func() {
    Scheduler& s = scheduler();
    while (!zovi::exit_requested()) {
        QuelvoThreadContext* context = nullptr;
        // The 10 ms limit lets the loop notice an exit request even when no thread ends.
        if (!s.cleaner_queue.wait_dequeue_timed(context, std::chrono::milliseconds(10))) continue;
        // The join comes first because the host thread may still be returning from its entry
        // function. The table entry then goes before the delete, so that no slot is left pointing
        // at freed memory.
        context->host_thread.join();
        s.contexts.remove(context->handle);
        delete context;
    }
}

}  // namespace

bool thread_queue_empty(std::uint8_t* rdram, std::uint32_t queue) { return *queue_head(rdram, queue) == 0; }

// Walks from link word to link word, so inserting at the head needs no special case. With
// priorities 20, 10, 10 queued, a new 10 stops at the first 10 and the order becomes 20, new, 10,
// 10.
void thread_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t thread) {
    const std::int32_t priority = priority_of(rdram, thread);
    std::uint32_t* link = queue_head(rdram, queue);
    while (*link != 0 && priority_of(rdram, *link) > priority) link = next_link(rdram, *link);
    const std::uint32_t offset = thread_offset(thread);
    // The new record takes over the rest of the queue before the link is overwritten; the other
    // way round, the threads behind it would be lost.
    guest::write_u32_at(rdram, offset + kNext, *link);
    *link = thread;
    guest::write_u32_at(rdram, offset + kQueue, queue);
}

std::uint32_t thread_queue_peek(std::uint8_t* rdram, std::uint32_t queue) { return *queue_head(rdram, queue); }

std::uint32_t thread_queue_pop(std::uint8_t* rdram, std::uint32_t queue) {
    std::uint32_t* head = queue_head(rdram, queue);
    const std::uint32_t thread = *head;
    *head = next_of(rdram, thread);
    // Only the queue identity is cleared. kNext keeps its stale value until the next insert
    // overwrites it, so it means nothing while the thread is in no queue.
    guest::write_u32_at(rdram, thread_offset(thread) + kQueue, 0);
    return thread;
}

// The new thread is left in state 0 and in no queue; it sleeps in wait_for_resumed until it is
// started. Reusing the record of a living thread replaces its handle, which makes the old thread
// unwind when it next wakes.
void create_thread(std::uint8_t* rdram, std::uint32_t thread, std::int32_t id, std::uint32_t entry,
                   std::uint32_t argument, std::uint32_t stack_top, std::int32_t priority) {
    Scheduler& s = scheduler();
    const std::uint32_t offset = thread_offset(thread);
    guest::write_u32_at(rdram, offset + kNext, 0);
    guest::write_u16_at(rdram, offset + kState, 0);
    guest::write_u32_at(rdram, offset + kQueue, 0);
    guest::write_u32_at(rdram, offset + kPriority, static_cast<std::uint32_t>(priority));
    guest::write_u32_at(rdram, offset + kId, static_cast<std::uint32_t>(id));
    guest::write_u32_at(rdram, offset + kSp, stack_top - 16);

    {
        std::lock_guard lock(s.stack_mutex);
        // Tops less than 4096 bytes apart are reported, but the thread is created all the same.
        // Tops 80201000 and 80200800 differ by 800 hex (2048) and are reported; a distance of
        // exactly 4096 is not. Entries are never removed, so a thread created again on the same
        // stack is reported too.
        for (const StackEntry& other : s.stacks) {
            const std::uint32_t distance = stack_top > other.stack_top ? stack_top - other.stack_top
                                                                      : other.stack_top - stack_top;
            if (distance < 4096) {
                std::fprintf(stderr,
                             "[thread:stack] thread %d entry %08X top %08X is %X bytes from thread %d entry %08X "
                             "top %08X\n",
                             id, entry, stack_top, distance, other.id, other.entry, other.stack_top);
                std::fflush(stderr);
            }
        }
        // Once 24 stacks are remembered, later threads are still compared with those but no longer
        // added.
        if (s.stacks.size() < kStackTableSize) s.stacks.push_back({id, entry, stack_top});
        std::fprintf(stderr, "[thread:stack] thread %d entry %08X stack top %08X pri %d\n", id, entry, stack_top,
                     priority);
        std::fflush(stderr);
    }

    record_guest_thread(thread, stack_top);

    auto* context = new QuelvoThreadContext();
    context->handle = s.contexts.add(context);
    // The record must hold the handle before the host thread starts, because that thread checks
    // the record against its context as soon as it is resumed.
    set_context_handle(rdram, thread, context->handle);
    s.any_created.store(true);
    context->host_thread = std::thread(guest_thread_entry, rdram, thread, entry, argument, context);
    context->initialized.wait();
}

// Called from a guest thread, this queues the new thread, and the caller loses the CPU at once if
// the new thread has a higher priority.
void start_thread(std::uint8_t* rdram, std::uint32_t thread) {
    if (current_thread != 0) {
        schedule_thread(rdram, thread);
        check_preemption(rdram);
        return;
    }
    // The boot code on the Game Start Thread: the thread runs at once, outside the run queue.
    set_state(rdram, thread, 1);
    context_of(rdram, thread)->running.signal();
}

// Only makes the thread runnable; the caller keeps the CPU until it calls check_preemption or
// switches itself.
void schedule_thread(std::uint8_t* rdram, std::uint32_t thread) {
    thread_queue_insert(rdram, kRunQueue, thread);
    set_state(rdram, thread, 1);
}

void check_preemption(std::uint8_t* rdram) {
    // No guest thread holds the CPU on the Game Start Thread, so nothing there can be preempted.
    if (current_thread == 0 || thread_queue_empty(rdram, kRunQueue)) return;
    const std::uint32_t head = thread_queue_peek(rdram, kRunQueue);
    // Only a strictly higher priority preempts: a running 10 stays when the head is 10 and gives
    // way when it is 11.
    if (priority_of(rdram, current_thread) < priority_of(rdram, head)) {
        thread_queue_pop(rdram, kRunQueue);
        // The current thread has to be back in the run queue before the swap, because the
        // signalled thread owns that queue from then on and nothing else would resume this one.
        schedule_thread(rdram, current_thread);
        swap_to_thread(rdram, head);
    }
}

// The target must already be out of the run queue, and the caller must already be queued wherever
// it is to be found again. The semaphore keeps count, so a signal that arrives before the caller
// starts waiting is not lost.
void swap_to_thread(std::uint8_t* rdram, std::uint32_t thread) {
    QuelvoThreadContext* target = context_of(rdram, thread);
    QuelvoThreadContext* own = current_context;
    target->running.signal();
    wait_for_resumed(rdram, own);
}

// Does not wait, so an ending thread can use it as its last act. An empty run queue ends the
// process.
void run_next_thread(std::uint8_t* rdram) {
    if (thread_queue_empty(rdram, kRunQueue)) fatal_error("No threads left to run!\n");
    const std::uint32_t next = thread_queue_pop(rdram, kRunQueue);
    context_of(rdram, next)->running.signal();
}

// Gives up the CPU without queueing the caller, who must first have put itself where another
// thread will find and reschedule it.
void yield_self(std::uint8_t* rdram) {
    QuelvoThreadContext* own = current_context;
    run_next_thread(rdram);
    wait_for_resumed(rdram, own);
}

void wait_for_resumed(std::uint8_t* rdram, QuelvoThreadContext* context) {
    context->running.wait();
    // The record may have been given to a new thread during the wait. Throwing unwinds the guest
    // code on this stack back to guest_thread_entry instead of letting two threads run on one
    // record.
    if (context_handle(rdram, current_thread) != context->handle) throw thread_terminated();
}

std::uint32_t get_current_thread() { return current_thread; }
bool is_game_thread() { return game_thread_flag; }
// Sets the flag alone; current_thread stays 0, so start_thread still takes its boot path on this
// thread.
void set_main_thread() { game_thread_flag = true; }

// Without a callback the name comes from the id field, so id 3 gives "Game Thread 3"; the record
// must therefore be filled in before the host thread names itself.
std::string get_thread_name(const std::uint8_t* rdram, std::uint32_t thread) {
    const std::uint32_t offset = thread_offset(thread);
    if (GetGameThreadNameCallback callback = thread_name_callback()) {
        std::string name;
        callback(name, rdram + offset);
        return name;
    }
    return "Game Thread " + std::to_string(static_cast<std::int32_t>(guest::read_u32_at(rdram, offset + kId)));
}

void set_native_thread_name(const std::string& name) { platform::set_current_thread_name(name); }

void set_native_thread_priority(int level) {
    // Levels are declared for the record; the host thread's scheduling priority stays as it is.
    if (level < 0 || level > 4) fatal_error("Invalid thread priority!\n");
}

void start_thread_cleaner() { scheduler().cleaner = std::thread(thread_cleaner_func); }

// Needs an earlier start_thread_cleaner, and returns only after an exit has been requested, since
// the cleaner loops until then.
void join_thread_cleaner() { scheduler().cleaner.join(); }

bool any_guest_thread_created() { return scheduler().any_created.load(); }

}  // namespace quelvo

void guest_idle_loop(std::uint8_t* rdram, GuestContext* /*ctx*/) {
    using namespace quelvo;
    const std::uint32_t self = get_current_thread();
    for (;;) {
        wait_for_external_message(rdram);
        if (thread_queue_empty(rdram, kRunQueue)) continue;
        const std::uint32_t head = thread_queue_peek(rdram, kRunQueue);
        // The same strict comparison as in check_preemption. The idle thread queues itself before
        // switching, so while others run it stays in the run queue as the thread run_next_thread
        // can fall back on when they all block.
        if (priority_of(rdram, head) > priority_of(rdram, self)) {
            thread_queue_pop(rdram, kRunQueue);
            schedule_thread(rdram, self);
            swap_to_thread(rdram, head);
        }
    }
}
