// Rectangles in the RDP's 10.2 fixed-point screen coordinates, with merging and intersection.
#pragma once

#include <cstdint>

#include "renderer/math/vector.h"

namespace Zaph {

// A rectangle in quarter pixels (10.2 fixed point).
struct FixedRect {
    int32_t ulx, uly, lrx, lry;

    FixedRect() { reset(); }
    FixedRect(int32_t ulx_, int32_t uly_, int32_t lrx_, int32_t lry_) : ulx(ulx_), uly(uly_), lrx(lrx_), lry(lry_) {}

    static FixedRect makeEmpty() { return FixedRect(); }
    void reset() {
        ulx = INT32_MAX;
        uly = INT32_MAX;
        lrx = INT32_MIN;
        lry = INT32_MIN;
    }

    static int32_t toPixels(int32_t edge, bool ceil) {
        return static_cast<int32_t>((static_cast<int64_t>(edge) + (ceil ? 3 : 0)) >> 2);
    }
    int32_t left(bool ceil) const { return toPixels(ulx, ceil); }
    int32_t top(bool ceil) const { return toPixels(uly, ceil); }
    int32_t right(bool ceil) const { return toPixels(lrx, ceil); }
    int32_t bottom(bool ceil) const { return toPixels(lry, ceil); }
    int32_t width(bool ceilLeft, bool ceilRight) const { return right(ceilRight) - left(ceilLeft); }
    int32_t height(bool ceilTop, bool ceilBottom) const { return bottom(ceilBottom) - top(ceilTop); }

    bool isNull() const { return lrx < ulx || lry < uly; }
    bool isEmpty() const { return isNull() || lrx == ulx || lry == uly; }

    FixedRect intersection(const FixedRect &o) const;
    void merge(const FixedRect &o);
    bool contains(int32_t x, int32_t y) const {
        return !isNull() && ulx <= x && x <= lrx && uly <= y && y <= lry;
    }
    bool contains(const FixedRect &o) const {
        return ulx <= o.ulx && uly <= o.uly && o.lrx <= lrx && o.lry <= lry;
    }
    FixedRect scaled(float sx, float sy) const;

    bool operator==(const FixedRect &o) const = default;
};

static_assert(sizeof(FixedRect) == 16);

// The RSP viewport as floats: x and y in pixels, z in the viewport command's depth unit.
struct ViewportTransform {
    Float3 scale;
    Float3 translate;

    // Maps clip bounds (negative x, negative y, positive x, positive y) to screen quarter pixels.
    FixedRect transformRect(const int16_t bounds[4]) const;

    bool operator==(const ViewportTransform &o) const = default;
};

static_assert(sizeof(ViewportTransform) == 24);

} // namespace Zaph
