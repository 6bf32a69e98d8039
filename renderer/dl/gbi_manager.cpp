/*
 * Identifies a game's microcode by hashing its text and data segments, and returns the command
 * table of the matching family. The hash tables are shared by the whole process, while each
 * manager owns its GBI objects and fills them on first use. A lookup walks rows in order of size,
 * so the constructor sorts the tables before any lookup and later additions sort them again. A
 * microcode is accepted only if one description matches both segments.
 */
#include "renderer/dl/gbi_manager.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "renderer/dl/gbi_handlers.h"

namespace Zaph {

namespace {

// Rows hold plain pointers to descriptions, and the added ones point to names stored here. Deques
// are used because push_back leaves existing elements in place; in a vector, growth would leave
// those pointers dangling.
struct Tables {
    std::vector<GBISegmentHash> text;
    std::vector<GBISegmentHash> data;
    std::deque<GBIDescription> added;
    std::deque<std::string> addedNames;
    bool sorted = false;
};

// Keeps one row per pair of size and hash and collects all descriptions that share it, since
// several microcodes can have one segment in common. New ones go to the end, which matters to
// getGBIForUCode, where the last shared entry wins.
void insertRow(std::vector<GBISegmentHash> &table, uint32_t size, uint64_t hash, const GBIDescription *d) {
    for (GBISegmentHash &row : table) {
        if (row.size == size && row.hash == hash) {
            row.gbis.push_back(d);
            return;
        }
    }
    table.push_back({size, hash, {d}});
}

Tables &tables() {
    static Tables t = [] {
        Tables built;
        for (const GBIDescription &d : builtinGBIDescriptions()) {
            insertRow(built.text, d.textSize, d.textHash, &d);
            insertRow(built.data, d.dataSize, d.dataHash, &d);
        }
        return built;
    }();
    return t;
}

// The stable sort keeps rows of equal size in the order they were inserted.
void sortBySize(std::vector<GBISegmentHash> &table) {
    std::stable_sort(table.begin(), table.end(),
                     [](const GBISegmentHash &a, const GBISegmentHash &b) { return a.size < b.size; });
}

// Walks a size-sorted table over one segment, hashing each byte once; returns the last
// (largest) matching row.
const GBISegmentHash *matchSegment(const RDRAM &rdram, uint32_t address, const std::vector<GBISegmentHash> &table) {
    XXH3_state_t *state = XXH3_createState();
    XXH3_64bits_reset(state);
    uint32_t hashed = 0;
    uint64_t digest = 0;
    const GBISegmentHash *match = nullptr;
    uint8_t chunk[256];
    for (const GBISegmentHash &row : table) {
        // The hash state continues from the previous row: after a row of 0x800 bytes, one of
        // 0x1000 adds just the next 0x800. Rows of equal size reuse the digest. An unsorted table
        // would compare a smaller row with the digest of a larger size.
        if (row.size > hashed) {
            uint32_t offset = hashed;
            while (offset < row.size) {
                const uint32_t n = std::min<uint32_t>(sizeof(chunk), row.size - offset);
                rdram.copyOut(uint64_t(address) + offset, chunk, n);
                XXH3_64bits_update(state, chunk, n);
                offset += n;
            }
            digest = XXH3_64bits_digest(state);
            hashed = row.size;
        }
        if (digest == row.hash) {
            match = &row;
        }
        // A probe row prints the digest computed for its size, which gives the values needed for a
        // new table entry.
        if (row.hash == GBIProbeHash) {
            std::printf("HASH: 0x%016llXULL SIZE: 0x%X\n", static_cast<unsigned long long>(digest), hashed);
        }
    }
    XXH3_freeState(state);
    return match;
}

} // namespace

std::vector<GBISegmentHash> &GBIManager::textSegmentHashes() {
    return tables().text;
}

std::vector<GBISegmentHash> &GBIManager::dataSegmentHashes() {
    return tables().data;
}

void GBIManager::sortTables() {
    sortBySize(tables().text);
    sortBySize(tables().data);
    tables().sorted = true;
}

// Copies the description and its name, so the caller need not keep either alive; a null name
// becomes an empty one. If the tables were already sorted, they are sorted again, because the
// constructor no longer does it.
void GBIManager::addDescription(const GBIDescription &description) {
    Tables &t = tables();
    t.addedNames.emplace_back(description.name != nullptr ? description.name : "");
    GBIDescription copy = description;
    copy.name = t.addedNames.back().c_str();
    t.added.push_back(copy);
    const GBIDescription *d = &t.added.back();
    insertRow(t.text, d->textSize, d->textHash, d);
    insertRow(t.data, d->dataSize, d->dataHash, d);
    if (t.sorted) {
        sortTables();
    }
}

GBIManager::GBIManager() {
    fillExtendedCommandTable();
    if (!tables().sorted) {
        sortTables();
    }
}

GBI *GBIManager::getRDPCommandGBI() {
    GBI &g = gbis[static_cast<size_t>(GBIUCode::RDPCommands)];
    // An id of 0 marks a table that has not been built, so the setup runs on the first request and
    // later calls return the same object.
    if (g.ucodeId == 0) {
        g.ucodeId = static_cast<uint32_t>(GBIUCode::RDPCommands);
        setupRDPCommands(&g, false);
    }
    return &g;
}

GBI *GBIManager::getGBIForUCode(const RDRAM &rdram, uint32_t textAddress, uint32_t dataAddress) {
    const GBISegmentHash *text = matchSegment(rdram, textAddress, textSegmentHashes());
    const GBISegmentHash *data = matchSegment(rdram, dataAddress, dataSegmentHashes());
    if (text == nullptr || data == nullptr) {
        std::fprintf(stderr, "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
        detectNameInData(rdram, textAddress, dataAddress);
        return nullptr;
    }
    const GBIDescription *record = nullptr;
    // Looks for descriptions present in both rows. There is no early exit, so the last one wins,
    // and an added description takes precedence over a built-in one with the same hashes.
    for (const GBIDescription *d : text->gbis) {
        if (std::find(data->gbis.begin(), data->gbis.end(), d) != data->gbis.end()) {
            record = d;
        }
    }
    if (record == nullptr) {
        std::fprintf(stderr, "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                             "database configured incorrectly?\n");
        return nullptr;
    }
    const uint32_t family = static_cast<uint32_t>(record->family);
    GBI *gbi = family < static_cast<uint32_t>(GBIUCode::Count) ? &gbis[family] : &gbis[0];
    if (gbi->ucodeId == 0) {
        gbi->ucodeId = family;
        // The order is fixed: the family's entries must overwrite the RDP ones.
        setupRDPCommands(gbi, true);
        setupFamily(gbi, static_cast<GBIUCode>(family));
    }
    // Set on every match, not just at setup, because microcodes of one family share this object
    // but can differ in flags. A pointer returned earlier sees the new values too.
    gbi->flags = record->flags;
    gbi->pointLighting = record->pointLighting;
    std::fprintf(stderr, "[zaph:gbi] matched \"%s\" ucode=%d%s\n", record->name, static_cast<int>(gbi->ucodeId),
                 gbi->ucodeId == 0 ? "  <<< UNKNOWN, only RDP commands installed" : "");
    std::fflush(stderr);
    return gbi;
}

// Diagnostic help for an unmatched microcode: searches the first 2048 bytes of the data segment
// for its name and prints size estimates. It changes no state.
void GBIManager::detectNameInData(const RDRAM &rdram, uint32_t, uint32_t dataAddress) {
    char buffer[2048];
    for (uint32_t i = 0; i < sizeof(buffer); i++) {
        buffer[i] = static_cast<char>(rdram.u8(uint64_t(dataAddress) + i));
    }
    const std::string_view all(buffer, sizeof(buffer));
    const size_t start = all.find("RSP");
    if (start == std::string_view::npos) {
        return;
    }
    size_t end = start;
    // The name ends at the first byte of 10 or less, such as a newline or a terminating zero. The
    // cast keeps bytes from 0x80 up from counting as negative where char is signed.
    while (end < all.size() && static_cast<uint8_t>(all[end]) > 10) {
        end++;
    }
    const std::string_view name = all.substr(start, end - start);
    if (name.empty()) {
        return;
    }
    std::fprintf(stderr, "Detected name in data: %.*s\n", static_cast<int>(name.size()), name.data());
    if (name.size() < 2) {
        return;
    }
    const bool hasVersion = name.find("2.") != std::string_view::npos;
    if (name.size() >= 5 && hasVersion && name.find("F3DEX") != std::string_view::npos) {
        // Adds a start offset and a length stored minus one, hence the final 1: 0x1000 and 0x38F
        // give 0x1390.
        const uint32_t size = rdram.word(uint64_t(dataAddress) + 0x410) + rdram.u16(uint64_t(dataAddress) + 0x414) + 1;
        std::fprintf(stderr, "Detected text size is 0x%X\n", size);
        std::fprintf(stderr, "Estimated data size is 0x%X\n", rdram.u16(uint64_t(dataAddress) + 0x380));
    }
    if (name.size() >= 5 && hasVersion && name.find("S2DEX") != std::string_view::npos) {
        // Same sum as for F3DEX, read from the offsets of the S2DEX data layout.
        const uint32_t size = rdram.word(uint64_t(dataAddress) + 0x31C) + rdram.u16(uint64_t(dataAddress) + 0x320) + 1;
        std::fprintf(stderr, "Detected text size is 0x%X\n", size);
    }
}

} // namespace Zaph
