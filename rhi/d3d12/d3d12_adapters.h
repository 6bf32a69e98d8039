// The choice of a Direct3D 12 adapter, over plain records of what enumeration found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel {

struct AdapterRecord {
    std::string name;
    uint64_t dedicatedVideoMemory = 0;
    // Remote or software adapters (description flags bit 0 or 1) are never listed or chosen.
    uint32_t flags = 0;
    // The device could be made with the required features.
    bool usable = true;
};

bool adapterListed(const AdapterRecord &adapter);

// The index of the adapter to take, or -1: the one with the most dedicated memory (the first of
// equals), unless one's name equals the preferred name, which stops the enumeration there.
int chooseAdapter(const std::vector<AdapterRecord> &adapters, const std::string &preferredName);

} // namespace tarnel
