// The database of known microcodes: names, families and the fingerprints of their text and data
// segments.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/guest/gbi.h"

namespace Zaph {

// A known microcode: its family, flags and the fingerprints of its two segments (size and XXH3-64
// of the first size bytes, hashed as the segment lies in RDRAM).
struct GBIDescription {
    const char *name;
    GBIUCode family;
    uint32_t flags;
    bool pointLighting;
    uint32_t textSize;
    uint64_t textHash;
    uint32_t dataSize;
    uint64_t dataHash;
};
using GBIDescriptor = GBIDescription;

// One fingerprint row: every known microcode whose segment starts with these size bytes.
struct GBISegmentHash {
    uint32_t size = 0;
    uint64_t hash = 0;
    std::vector<const GBIDescription *> gbis;
};
using GBIDatabaseEntry = GBISegmentHash;

// The hash value of a probe row: the matcher prints the digest at its size.
constexpr uint64_t GBIProbeHash = 0xFFFFFFFFFFFFFFFFULL;

// The built-in records, in database order.
const std::vector<GBIDescription> &builtinGBIDescriptions();

} // namespace Zaph
