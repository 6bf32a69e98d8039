/*
 * Scans the adapter records once in enumeration order, skipping unlisted or unusable ones, so a
 * preferred name cannot bring back a filtered adapter.
 */
#include "rhi/d3d12/d3d12_adapters.h"

namespace tarnel {

bool adapterListed(const AdapterRecord &adapter) { return (adapter.flags & 0x3u) == 0; }

int chooseAdapter(const std::vector<AdapterRecord> &adapters, const std::string &preferredName) {
    int taken = -1;
    for (size_t i = 0; i < adapters.size(); i++) {
        const AdapterRecord &a = adapters[i];
        if (!adapterListed(a) || !a.usable) {
            continue;
        }
        const bool preferred = !preferredName.empty() && a.name == preferredName;
        // The strict comparison keeps the earlier of equals: memory sizes 4, 8, 8 give index 1.
        if (taken < 0 || a.dedicatedVideoMemory > adapters[size_t(taken)].dedicatedVideoMemory || preferred) {
            taken = int(i);
        }
        if (preferred) {
            break;
        }
    }
    return taken;
}

} // namespace tarnel
