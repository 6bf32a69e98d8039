// Microcode detection: matches a task's text and data segments against the database and sets up
// the matching family's handler table.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/dl/gbi_database.h"
#include "renderer/guest/gbi.h"
#include "renderer/guest/rdram.h"

namespace Zaph {

// Identifies microcodes by the fingerprints of their segments and installs the matching family's
// command handlers.
class GBIManager {
public:
    GBI gbis[static_cast<size_t>(GBIUCode::Count)];

    GBIManager();

    GBI *getGBIForUCode(const RDRAM &rdram, uint32_t textAddress, uint32_t dataAddress);
    GBI *getRDPCommandGBI();
    static void detectNameInData(const RDRAM &rdram, uint32_t textAddress, uint32_t dataAddress);
    static void setupRDPCommands(GBI *gbi, bool full);

    // The process-wide fingerprint tables, sorted by size once the first manager is built.
    static std::vector<GBISegmentHash> &textSegmentHashes();
    static std::vector<GBISegmentHash> &dataSegmentHashes();
    // Adds a record at start-up (the stand-in build and tests); the tables are sorted again.
    static void addDescription(const GBIDescription &description);

private:
    static void sortTables();
};

} // namespace Zaph
