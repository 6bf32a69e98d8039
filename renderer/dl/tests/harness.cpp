/*
 * Gives tests two ways to a command set: fake microcode bytes in RAM whose hashes match registered
 * records, or direct setup of one family. The patterns that writeSyntheticUcode produces must stay
 * in step with the four hashes here. The records have to be added before a load looks for them,
 * which the Harness constructor takes care of.
 */
#include "harness.h"

#include <mutex>

#include "renderer/dl/gbi_handlers.h"

namespace ZaphTest {

namespace {
constexpr uint64_t TextHash = 0x3c38817f6d79c0daULL;      // 0x100 bytes of (i * 7 + 3)
constexpr uint64_t LongTextHash = 0xf58202b8d9019d1dULL;  // 0x200 bytes of (i * 7 + 3)
constexpr uint64_t DataAHash = 0x304ce69e73a1925fULL;     // 0x80 bytes of (i * 13 + 1)
constexpr uint64_t DataBHash = 0xaaff069be75408ffULL;     // 0x80 bytes of (i * 13 + 2)
} // namespace

void addSyntheticRecords() {
    static std::once_flag once;
    std::call_once(once, [] {
        using Zaph::GBIUCode;
        // F3DEX2 and F3D share their text hash, F3DEX2 and Unknown their data hash, so neither
        // hash alone tells the three records apart.
        Zaph::GBIManager::addDescription({"Test F3DEX2", GBIUCode::F3DEX2, 0, false, 0x100, TextHash, 0x80, DataAHash});
        Zaph::GBIManager::addDescription({"Test F3D", GBIUCode::F3D, 0, false, 0x100, TextHash, 0x80, DataBHash});
        Zaph::GBIManager::addDescription({"Test Unknown", GBIUCode::Unknown, 0, false, 0x200, LongTextHash, 0x80, DataAHash});
    });
}

void Harness::useFamily(Zaph::GBIUCode family) {
    Zaph::GBI &gbi = processor->gbiManager.gbis[static_cast<size_t>(family)];
    // A zero ucodeId marks a slot that is not set up yet; later calls only select it again.
    if (gbi.ucodeId == 0) {
        gbi.ucodeId = static_cast<uint32_t>(family);
        Zaph::GBIManager::setupRDPCommands(&gbi, true);
        Zaph::setupFamily(&gbi, family);
    }
    processor->currentGBI = &gbi;
    state->rsp->setGBI(&gbi);
    if (gbi.resetFromTask != nullptr) {
        gbi.resetFromTask(state.get(), nullptr);
    }
}

void writeSyntheticUcode(Ram &ram, Ucode ucode) {
    const uint32_t textBytes = ucode == Ucode::Unknown ? 0x200 : 0x100;
    for (uint32_t i = 0; i < 0x200; i++) {
        // Zeroing up to 0x200 clears the second half of a longer text written earlier.
        ram.data()[TextAddress + i] = i < textBytes ? static_cast<uint8_t>(i * 7 + 3) : 0;
    }
    const uint8_t add = ucode == Ucode::F3D ? 2 : 1;
    for (uint32_t i = 0; i < 0x80; i++) {
        ram.data()[DataAddress + i] = static_cast<uint8_t>(i * 13 + add);
    }
}

} // namespace ZaphTest
