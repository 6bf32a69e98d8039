// The video interface registers and their history across frames.
#pragma once

#include <array>
#include <cstdint>

namespace Zaph {

// A snapshot of the fourteen video-interface registers, in the console's register order.
struct VI {
    uint32_t status = 0;
    uint32_t origin = 0;
    uint32_t width = 0;
    uint32_t intr = 0;
    uint32_t current = 0;
    uint32_t burst = 0;
    uint32_t vSync = 0;
    uint32_t hSync = 0;
    uint32_t leap = 0;
    uint32_t hStart = 0;
    uint32_t vStart = 0;
    uint32_t vBurst = 0;
    uint32_t xScale = 0;
    uint32_t yScale = 0;

    uint32_t pixelType() const { return status & 3; }
    bool serrate() const { return (status & 0x40) != 0; }

    bool differs(const VI &o) const;
    bool sameView(const VI &o) const;
    uint32_t fbAddress() const;
    uint8_t fbSiz() const;
    std::array<uint32_t, 4> viewRectangle() const;
    std::array<float, 4> cropRect() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }
    float gamma() const { return (status & 0x8) ? 0.45454544f : 1.0f; }
    bool isVideoActive() const { return pixelType() != 0 && ((hStart >> 16) & 0x3FF) != 0; }
    float xOffset() const { return static_cast<float>((xScale >> 16) & 0xFFF) / 1024.0f; }
    float yOffset() const { return static_cast<float>((yScale >> 16) & 0xFFF) / 1024.0f; }
    float xScaleFactor() const { return 1024.0f / static_cast<float>(xScale & 0xFFF); }
    float yScaleFactor() const { return 1024.0f / static_cast<float>(yScale & 0xFFF); }
};

static_assert(sizeof(VI) == 56);

// The last three VI snapshots and frame-length samples.
struct VIHistory {
    struct Entry {
        VI vi;
        uint32_t width = 0;
    };
    Entry entries[3];
    uint32_t rateSamples[3] = {};
    int32_t entryIndex = 0;
    int32_t rateIndex = 0;

    void push(const VI &vi, uint32_t width) {
        entryIndex = (entryIndex + 1) % 3;
        entries[entryIndex] = {vi, width};
    }
    const Entry &current() const { return entries[entryIndex]; }
    void pushRateSample(uint32_t sample) {
        rateIndex = (rateIndex + 1) % 3;
        rateSamples[rateIndex] = sample;
    }
    uint32_t rate() const;
};

} // namespace Zaph
