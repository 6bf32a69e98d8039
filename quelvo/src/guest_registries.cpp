/*
 * Keeps two fixed-size tables, one of guest threads with their stack tops and one of message
 * queues with their capacities. Recording an address again updates its entry, and snapshots copy
 * entries out under the same mutex, so a reader never sees a half-written one.
 */
#include "quelvo/src/guest_registries.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace quelvo {
namespace {

template <typename Entry, std::size_t N>
struct Registry {
    std::array<Entry, N> entries{};
    std::size_t count = 0;

    void record(std::uint32_t address, std::uint32_t value) {
        // A linear search keeps addresses unique: a record created again at the same address
        // replaces its old value and takes no new slot.
        for (std::size_t i = 0; i < count; ++i) {
            if (entries[i].address == address) {
                set_value(entries[i], value);
                return;
            }
        }
        // When the table is full, new addresses are dropped without notice, while known ones can
        // still be updated.
        if (count == N) return;
        entries[count].address = address;
        set_value(entries[count], value);
        ++count;
    }

    std::size_t copy(Entry* out, std::size_t max_count) const {
        const std::size_t n = std::min(count, max_count);
        // With a null out nothing is copied, yet n is still returned, limited by max_count.
        if (out != nullptr) std::copy_n(entries.begin(), n, out);
        return n;
    }

    // The overloads choose the field to fill from the entry type.
    static void set_value(GuestThreadRecord& e, std::uint32_t v) { e.stack_top = v; }
    static void set_value(GuestQueueRecord& e, std::uint32_t v) { e.capacity = v; }
};

struct Registries {
    std::mutex mutex;
    Registry<GuestThreadRecord, kMaxRecordedThreads> threads;
    Registry<GuestQueueRecord, kMaxRecordedQueues> queues;
};

Registries& registries() {
    static Registries* r = new Registries();
    return *r;
}

// Accepts 8 MiB of addresses, so 0 and other stray values take no slot.
bool recordable(std::uint32_t address) { return address >= 0x80000000u && address <= 0x807FFFFFu; }

}  // namespace

void record_guest_thread(std::uint32_t thread, std::uint32_t stack_top) {
    if (!recordable(thread)) return;
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    r.threads.record(thread, stack_top);
}

void record_guest_message_queue(std::uint32_t queue, std::uint32_t capacity) {
    if (!recordable(queue)) return;
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    r.queues.record(queue, capacity);
}

void snapshot_thread_registry(GuestThreadRecord* entries, std::size_t* count, std::size_t max_count) {
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    const std::size_t n = r.threads.copy(entries, max_count);
    if (count != nullptr) *count = n;
}

void snapshot_queue_registry(GuestQueueRecord* entries, std::size_t* count, std::size_t max_count) {
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    const std::size_t n = r.queues.copy(entries, max_count);
    if (count != nullptr) *count = n;
}

void reset_guest_registries_for_tests() {
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    // Setting count to 0 is enough, as entries beyond it are never read.
    r.threads.count = 0;
    r.queues.count = 0;
}

}  // namespace quelvo
