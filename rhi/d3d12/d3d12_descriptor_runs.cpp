/*
 * Hands out and takes back ranges of descriptor slots. Each free run sits in two maps, one by
 * length to find the tightest fit and one by offset to find neighbours, and every change must
 * touch both. addRun takes no lock itself, so callers hold the mutex, except the constructor.
 */
#include "rhi/d3d12/d3d12_descriptor_runs.h"

namespace tarnel {

DescriptorRunAllocator::DescriptorRunAllocator(uint32_t capacity) : capacity_(capacity), freeCount_(capacity) {
    if (capacity > 0) {
        addRun(0, capacity);
    }
}

void DescriptorRunAllocator::addRun(uint32_t offset, uint32_t length) {
    auto bySize = freeBySize_.emplace(length, offset);
    freeByOffset_.emplace(offset, Run{length, bySize});
}

uint32_t DescriptorRunAllocator::allocate(uint32_t count) {
    std::lock_guard lock(mutex_);
    if (count == 0 || freeCount_ < count) {
        return NoRoom;
    }
    // Best fit: with free runs of 2, 4 and 8, a request for 3 takes the 4 and leaves a run of 1.
    auto fit = freeBySize_.lower_bound(count);
    // The total can suffice while no single run does: two runs of 2 cannot serve 3.
    if (fit == freeBySize_.end()) {
        return NoRoom;
    }
    const uint32_t length = fit->first;
    const uint32_t offset = fit->second;
    freeBySize_.erase(fit);
    freeByOffset_.erase(offset);
    if (length > count) {
        addRun(offset + count, length - count);
    }
    freeCount_ -= count;
    return offset;
}

// Allocated lengths are not stored, so the caller must pass back the same offset and count.
void DescriptorRunAllocator::free(uint32_t offset, uint32_t count) {
    if (count == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    freeCount_ += count;
    uint32_t start = offset;
    uint32_t length = count;
    auto next = freeByOffset_.upper_bound(offset);
    if (next != freeByOffset_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.length == offset) {
            start = prev->first;
            length += prev->second.length;
            freeBySize_.erase(prev->second.bySize);
            freeByOffset_.erase(prev);
        }
    }
    // With 0-3 and 6-7 free, freeing 4-5 merges both sides into 0-7. Erasing the previous run
    // leaves this map iterator valid.
    if (next != freeByOffset_.end() && next->first == start + length) {
        length += next->second.length;
        freeBySize_.erase(next->second.bySize);
        freeByOffset_.erase(next);
    }
    addRun(start, length);
}

uint32_t DescriptorRunAllocator::freeCount() const {
    std::lock_guard lock(mutex_);
    return freeCount_;
}

size_t DescriptorRunAllocator::freeRunCount() const {
    std::lock_guard lock(mutex_);
    return freeByOffset_.size();
}

std::map<uint32_t, uint32_t> DescriptorRunAllocator::freeRuns() const {
    std::lock_guard lock(mutex_);
    std::map<uint32_t, uint32_t> runs;
    for (const auto &[offset, run] : freeByOffset_) runs.emplace(offset, run.length);
    return runs;
}

} // namespace tarnel
