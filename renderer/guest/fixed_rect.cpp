#include "renderer/guest/fixed_rect.h"

#include <algorithm>
#include <cmath>

namespace Zaph {

FixedRect FixedRect::intersection(const FixedRect &o) const {
    if (isNull() || o.isNull()) {
        return FixedRect();
    }
    return FixedRect(std::max(ulx, o.ulx), std::max(uly, o.uly), std::min(lrx, o.lrx), std::min(lry, o.lry));
}

void FixedRect::merge(const FixedRect &o) {
    ulx = std::min(ulx, o.ulx);
    uly = std::min(uly, o.uly);
    lrx = std::max(lrx, o.lrx);
    lry = std::max(lry, o.lry);
}

FixedRect FixedRect::scaled(float sx, float sy) const {
    auto lower = [](int32_t edge, float s) {
        return static_cast<int32_t>(std::floor(static_cast<float>(edge >> 2) * s)) * 4;
    };
    auto upper = [](int32_t edge, float s) {
        const int32_t px = static_cast<int32_t>((static_cast<int64_t>(edge) + 3) >> 2);
        return static_cast<int32_t>(std::ceil(static_cast<float>(px) * s)) * 4;
    };
    return FixedRect(lower(ulx, sx), lower(uly, sy), upper(lrx, sx), upper(lry, sy));
}

FixedRect ViewportTransform::transformRect(const int16_t bounds[4]) const {
    const long x0 = std::lroundf((translate.x - bounds[0] * scale.x) * 4.0f);
    const long y0 = std::lroundf((translate.y - bounds[1] * scale.y) * 4.0f);
    const long x1 = std::lroundf((translate.x - bounds[2] * scale.x) * 4.0f);
    const long y1 = std::lroundf((translate.y - bounds[3] * scale.y) * 4.0f);
    return FixedRect(static_cast<int32_t>(std::min(x0, x1)), static_cast<int32_t>(std::min(y0, y1)),
                     static_cast<int32_t>(std::max(x0, x1)), static_cast<int32_t>(std::max(y0, y1)));
}

} // namespace Zaph
