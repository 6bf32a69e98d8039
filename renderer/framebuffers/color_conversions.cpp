/*
 * Converts single pixels between the console's packed formats and floats with plain arithmetic and
 * no shared state.
 */
#include "renderer/framebuffers/color_conversions.h"

#include <algorithm>

namespace Zaph {

float depth16ToFloat(uint16_t value) {
    const uint32_t e = value >> 13;
    const uint32_t m = (value >> 2) & 0x7FF;
    // Exponent 0 gives m << 6, the unsigned wrap of the subtraction being undone by the final
    // addition. Exponent 7 with a full mantissa gives 0x3F800 + 0x7FF = 262143, exactly 1.0.
    const uint32_t z = (m << (6 - std::min(e, 6u))) - (0x40000u >> e) + 0x40000u;
    return static_cast<float>(z) / 262143.0f;
}

uint32_t packRGBA32(const Float4 &colour) {
    auto channel = [](float value) {
        float c = std::min(value * 255.0f, 255.0f);
        c = std::max(c, 0.0f);
        const float i = static_cast<float>(static_cast<int32_t>(c));
        const float f = c - i;
        // A fraction of 0.5 lands just below 1 and truncates to 0; 0.75 gives about 1.5 and adds
        // 1.
        const int32_t r = static_cast<int32_t>(i) + static_cast<int32_t>(f * 1.9999999f);
        return static_cast<uint32_t>(r) & 0xFFu;
    };
    return (channel(colour.x) << 24) | (channel(colour.y) << 16) | (channel(colour.z) << 8) | channel(colour.w);
}

Float4 rgba5551ToFloat4(uint16_t value) {
    // Repeating the top bits at the bottom makes 31 reach 255 and keeps 0 at 0.
    auto widen = [](uint32_t x) { return static_cast<float>((x << 3) | (x >> 2)) / 255.0f; };
    return {widen((value >> 11) & 31), widen((value >> 6) & 31), widen((value >> 1) & 31),
            (value & 1) != 0 ? 1.0f : 0.0f};
}

Float4 rgba8ToFloat4(uint32_t value) {
    return {static_cast<float>(value >> 24) / 255.0f, static_cast<float>((value >> 16) & 255) / 255.0f,
            static_cast<float>((value >> 8) & 255) / 255.0f, static_cast<float>(value & 255) / 255.0f};
}

} // namespace Zaph
