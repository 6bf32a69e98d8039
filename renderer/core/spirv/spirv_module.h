// A SPIR-V module read once for specialisation: its instructions, the ids they define, the
// dependencies between them and an evaluation order. Read-only after parsing, so any number of
// threads may specialise it at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct SpirvModule {
    static constexpr uint32_t None = 0xFFFFFFFF;

    struct Instruction {
        uint32_t wordIndex;
        uint32_t firstEdge;
    };

    struct Edge {
        uint32_t dependent;
        uint32_t nextEdge;
    };

    struct Specialization {
        uint32_t constantInstruction = None;
        uint32_t decorationInstruction = None;
    };

    // The caller's words; the module does not copy them and they must outlive it.
    const uint32_t *words = nullptr;
    uint32_t wordCount = 0;
    std::vector<Instruction> instructions;
    std::vector<uint32_t> results;
    std::vector<Edge> edges;
    std::vector<uint32_t> inDegrees;
    std::vector<uint32_t> useCounts;
    std::vector<uint32_t> order;
    std::vector<uint32_t> decorations;
    std::vector<uint32_t> phis;
    std::vector<Specialization> specializations;
    uint32_t switchConstant = None;
    // Whether any OpSwitch exists, so that optimizing keeps the switch constant for its rewrites.
    bool hasSwitches = false;

    SpirvModule();

    // Reads, links and orders the module; false after one line on standard error. A module that
    // failed to parse must not be optimized. A module can be parsed again.
    bool parse(const void *data, size_t size);
    bool parsed() const { return parseSucceeded; }

    bool readInstructions(const void *data, size_t size);
    bool buildGraph();
    bool sortInstructions();

    uint32_t idBound() const { return uint32_t(results.size()); }

private:
    void addEdge(uint32_t from, uint32_t to);

    bool parseSucceeded = false;
};
