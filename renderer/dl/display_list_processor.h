// The display-list processor: walks a task's list command by command through the installed
// microcode's handler table, with the runaway and address guards, and runs raw RDP command ranges.
#pragma once

#include <cstdint>

#include "renderer/dl/gbi_manager.h"
#include "renderer/guest/gbi.h"

namespace Zaph {

class State;

// One entry of the flow ring kept for bad-list reports.
struct DisplayListFlowEntry {
    DisplayListCommand *command = nullptr;
    DisplayListCommand *result = nullptr;
    uint32_t w0 = 0;
    uint32_t w1 = 0;
    size_t depthBefore = 0;
    size_t depthAfter = 0;
};

// Walks display lists and raw RDP command lists through the installed command set.
class DisplayListProcessor {
public:
    static constexpr uint64_t RunawayLimit = 100000;
    static constexpr uint32_t DumpBytes = 0x7FFFFF;

    State *state;
    GBIManager gbiManager;
    GBI *currentGBI = nullptr;
    uint8_t extendedOpcode = 0;
    GBIFunction extendedHandler = nullptr;
    uint32_t lastTextAddress = 0;
    uint32_t lastDataAddress = 0;

    explicit DisplayListProcessor(State *state);

    void loadUCode(uint32_t textAddress, uint32_t dataAddress, bool keepState);
    void runDisplayList(uint32_t startAddress, DisplayListCommand *first);
    void runRDPCommands(uint32_t startAddress, DisplayListCommand *first, DisplayListCommand *end);

    // The folder and file of the one-time RDRAM dump of the first bad list.
    static const char *dumpPath();
    // Allows the one-time dump again (tests).
    static void resetDumpFlag();
    // Where the dump goes (tests point it at a private folder); null restores the default.
    static void setDumpPathForTesting(const char *path);
};

} // namespace Zaph
