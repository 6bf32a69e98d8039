#pragma once

#include <memory>

#include "dl_assembler.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/gbi_manager.h"
#include "renderer/dl/state.h"

namespace ZaphTest {

// Synthetic microcode segments and their XXH3-64 fingerprints (computed with `xxhsum -H3`).
constexpr uint32_t TextAddress = 0x1000;
constexpr uint32_t DataAddress = 0x2000;
enum class Ucode { F3DEX2, F3D, Unknown };

// Adds the synthetic records once per process.
void addSyntheticRecords();
// Writes the segments of a synthetic microcode into RAM at TextAddress and DataAddress.
void writeSyntheticUcode(Ram &ram, Ucode ucode);

struct Harness {
    Ram ram;
    uint32_t interrupts = 0;
    int interruptChecks = 0;
    std::unique_ptr<Zaph::State> state;
    std::unique_ptr<Zaph::DisplayListProcessor> processor;

    explicit Harness(size_t ramBytes = 0x100000) : ram(ramBytes) {
        addSyntheticRecords();
        state = std::make_unique<Zaph::State>(ram.data(), ram.size(), &interrupts,
                                              [this](Zaph::State *) { interruptChecks++; });
        processor = std::make_unique<Zaph::DisplayListProcessor>(state.get());
        state->rdp->setRDPCommandGBI(processor->gbiManager.getRDPCommandGBI());
    }

    void install(Ucode ucode) {
        writeSyntheticUcode(ram, ucode);
        processor->loadUCode(TextAddress, DataAddress, true);
    }

    // Installs a family's command set directly (the matcher has its own tests).
    void useFamily(Zaph::GBIUCode family);

    void run(const List &list, uint32_t address = 0x10000) {
        list.place(ram, address);
        processor->runDisplayList(address, state->commandPointer(address));
    }
};

} // namespace ZaphTest
