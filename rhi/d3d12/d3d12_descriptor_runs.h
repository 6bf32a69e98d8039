// Contiguous runs of descriptors in one heap: best-fit allocation with merging of freed runs.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace tarnel {

class DescriptorRunAllocator {
public:
    static constexpr uint32_t NoRoom = 0xFFFFFFFFu;

    explicit DescriptorRunAllocator(uint32_t capacity);

    // The offset of a run of `count` descriptors, or NoRoom.
    uint32_t allocate(uint32_t count);
    void free(uint32_t offset, uint32_t count);

    uint32_t capacity() const { return capacity_; }
    uint32_t freeCount() const;
    size_t freeRunCount() const;
    // The free runs by offset (offset -> length), for inspection.
    std::map<uint32_t, uint32_t> freeRuns() const;

private:
    struct Run {
        uint32_t length;
        std::multimap<uint32_t, uint32_t>::iterator bySize;
    };

    void addRun(uint32_t offset, uint32_t length);

    uint32_t capacity_;
    uint32_t freeCount_;
    std::map<uint32_t, Run> freeByOffset_;
    // Run length -> run offset; equal lengths keep the order they were freed in.
    std::multimap<uint32_t, uint32_t> freeBySize_;
    mutable std::mutex mutex_;
};

} // namespace tarnel
