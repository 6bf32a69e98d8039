#include "renderer/guest/vi.h"

#include <cmath>
#include <cstring>

namespace Zaph {

bool VI::differs(const VI &o) const {
    return std::memcmp(this, &o, sizeof(VI)) != 0;
}

bool VI::sameView(const VI &o) const {
    auto fields10 = [](uint32_t v) { return v & 0x03FF03FFu; };
    auto fields12 = [](uint32_t v) { return v & 0x0FFF0FFFu; };
    return width == o.width && fields10(hStart) == fields10(o.hStart) && fields10(vStart) == fields10(o.vStart) &&
           fields12(xScale) == fields12(o.xScale) && fields12(yScale) == fields12(o.yScale);
}

uint32_t VI::fbAddress() const {
    uint32_t bytes = 0;
    if (pixelType() == 2) {
        bytes = 2;
    } else if (pixelType() == 3) {
        bytes = 4;
    } else {
        return origin;
    }
    const uint32_t lines = (serrate() && (current & 1)) ? 2 : 1;
    const uint32_t e = bytes * lines * width;
    return origin >= e ? origin - e : origin;
}

uint8_t VI::fbSiz() const {
    const uint32_t t = pixelType();
    return (t == 2 || t == 3) ? static_cast<uint8_t>(t) : 0;
}

std::array<uint32_t, 4> VI::viewRectangle() const {
    float w = static_cast<float>(width);
    const float fullWidth = static_cast<float>(width);
    if (serrate()) {
        const uint32_t hv = (hStart & 0x3FF) - ((hStart >> 16) & 0x3FF);
        const float xs = 1024.0f / static_cast<float>(xScale & 0xFFF);
        if (fullWidth / 1.875f > static_cast<float>(hv) / xs) {
            w = static_cast<float>(width >> 1);
        }
    }
    const uint32_t vv = (vStart & 0x3FF) - ((vStart >> 16) & 0x3FF);
    const float ys = (1024.0f / static_cast<float>(yScale & 0xFFF)) * 2.0f;
    const float dv = static_cast<float>(vv) / ((w / fullWidth) * ys);
    // A non-finite quotient (zero width) yields no view instead of an undefined conversion.
    const long d = std::isfinite(dv) ? std::lroundf(dv) : 0;
    const uint32_t wi = static_cast<uint32_t>(w);
    if (wi != 0 && d != 0) {
        const uint32_t d2 = static_cast<uint32_t>(d) + 2;
        const uint32_t height = static_cast<uint32_t>(std::lroundf(static_cast<float>(d2) * 0.25f)) * 4;
        return {wi, height, 0, 0};
    }
    return {0, 0, 0, 0};
}

uint32_t VIHistory::rate() const {
    const uint32_t s = rateSamples[0];
    if (s == 0 || rateSamples[1] != s || rateSamples[2] != s) {
        return 0;
    }
    return 60 / s;
}

} // namespace Zaph
