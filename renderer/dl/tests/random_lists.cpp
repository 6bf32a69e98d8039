/*
 * Builds random command lists and runs arbitrary bytes as a list in a fresh Harness. The generator
 * leans towards opcodes that have handlers and mixes in operands that are valid RAM addresses, so
 * that runs get past the first decoding step. The runner takes any bytes, places them in a small
 * RAM, then either feeds them to the raw RDP reader or selects a family and walks them as a
 * display list.
 */
#include "random_lists.h"

#include <algorithm>
#include <cstring>

#include "harness.h"
#include "renderer/dl/gbi_handlers.h"

namespace ZaphTest {

std::vector<uint32_t> randomCommandWords(std::mt19937 &rng) {
    std::vector<uint32_t> words(2 * (1 + rng() % 256));
    for (size_t i = 0; i < words.size(); i += 2) {
        const uint32_t pick = rng() % 4;
        // Picks 0 to 2 replace this byte with 0xD5 to 0xFF, 0xAF to 0xC0 or 0 to 11; pick 3 keeps
        // it as drawn.
        uint32_t opcode = rng() & 0xFF;
        if (pick == 0) {
            opcode = 0xD5 + rng() % 43; // F3DEX2 and RDP range
        } else if (pick == 1) {
            opcode = 0xAF + rng() % 18; // F3D range
        } else if (pick == 2) {
            opcode = rng() % 12;
        }
        words[i] = (opcode << 24) | (rng() & 0xFFFFFF);
        // The mask gives an 8-byte aligned address below 0x40000, the RAM size used by
        // runArbitraryList, with segment 0.
        words[i + 1] = (rng() % 3 == 0) ? (rng() & 0x3FFF8) : rng();
    }
    return words;
}

void runArbitraryList(const uint8_t *data, size_t size, uint32_t family,
                      const std::function<void(Zaph::Workload &)> &flushed) {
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
    // The cap at ListAddress keeps this copy from running into the list itself.
    std::memcpy(h.ram.data(), data, std::min<size_t>(size, ListAddress));
    Zaph::State &s = *h.state;
    if (flushed) {
        s.flushSink = flushed;
    }
    // Raw commands need no end marker, because the range carries its own end.
    if (family == 1) {
        h.processor->runRDPCommands(ListAddress, s.commandPointer(ListAddress), s.commandPointer(ListAddress + uint32_t(n)));
        return;
    }
    // End the list where the input ends, so a run does not walk the zeros behind it.
    const Zaph::GBIUCode chosen = families[family % 11];
    const bool ex2 = chosen == Zaph::GBIUCode::F3DEX2 || chosen == Zaph::GBIUCode::F3DZEX2 ||
                     chosen == Zaph::GBIUCode::S2DEX2 || chosen == Zaph::GBIUCode::L3DEX2;
    // Rounding up to whole commands puts the marker on a command boundary: 12 bytes give 0x20010.
    // Input that fills the space up to the end of RAM leaves no room, and the marker is left out.
    const uint32_t end = ListAddress + ((uint32_t(n) + 7) & ~7u);
    if (end + 8 <= RamBytes) {
        h.ram.word(end, ex2 ? 0xDF000000 : 0xB8000000);
        h.ram.word(end + 4, 0);
    }
    Zaph::GBI &gbi = h.processor->gbiManager.gbis[static_cast<size_t>(chosen)];
    if (gbi.ucodeId == 0) {
        gbi.ucodeId = static_cast<uint32_t>(chosen);
        Zaph::GBIManager::setupRDPCommands(&gbi, true);
        Zaph::setupFamily(&gbi, chosen);
    }
    h.processor->currentGBI = &gbi;
    s.rsp->setGBI(&gbi);
    h.processor->runDisplayList(ListAddress, s.commandPointer(ListAddress));
    // Work still open when the list stops is completed here, while the sink is in place.
    s.flush();
}

} // namespace ZaphTest
