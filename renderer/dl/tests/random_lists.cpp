#include "random_lists.h"

#include <algorithm>
#include <cstring>

#include "harness.h"
#include "renderer/dl/gbi_handlers.h"

namespace ZaphTest {

void runArbitraryList(const uint8_t *data, size_t size, uint32_t family) {
    static const Zaph::GBIUCode families[] = {
        Zaph::GBIUCode::F3D,    Zaph::GBIUCode::F3DGE007, Zaph::GBIUCode::F3DPD, Zaph::GBIUCode::F3DWaveRace,
        Zaph::GBIUCode::F3DEX,  Zaph::GBIUCode::F3DEX2,   Zaph::GBIUCode::F3DZEX2, Zaph::GBIUCode::S2DEX,
        Zaph::GBIUCode::S2DEX2, Zaph::GBIUCode::L3DEX2,   Zaph::GBIUCode::Unknown};
    constexpr uint32_t RamBytes = 0x40000;
    constexpr uint32_t ListAddress = 0x20000;
    Harness h(RamBytes);
    // The list bytes double as guest data: the same bytes are also placed at the start of RAM,
    // where segmented addresses with a zero segment land.
    const size_t n = std::min<size_t>(size, RamBytes - ListAddress);
    std::memcpy(h.ram.data() + ListAddress, data, n);
    std::memcpy(h.ram.data(), data, std::min<size_t>(size, ListAddress));
    Zaph::State &s = *h.state;
    if (family == 1) {
        h.processor->runRDPCommands(ListAddress, s.commandPointer(ListAddress), s.commandPointer(ListAddress + uint32_t(n)));
        return;
    }
    Zaph::GBI &gbi = h.processor->gbiManager.gbis[static_cast<size_t>(families[family % 11])];
    if (gbi.ucodeId == 0) {
        gbi.ucodeId = static_cast<uint32_t>(families[family % 11]);
        Zaph::GBIManager::setupRDPCommands(&gbi, true);
        Zaph::setupFamily(&gbi, families[family % 11]);
    }
    h.processor->currentGBI = &gbi;
    s.rsp->setGBI(&gbi);
    h.processor->runDisplayList(ListAddress, s.commandPointer(ListAddress));
    s.flush();
}

} // namespace ZaphTest
