// Specialises a parsed SPIR-V module: fixes its specialization constants to given values and
// removes the code that those values make unreachable.
#pragma once
#include <cstdint>
#include <vector>

#include "renderer/core/spirv/spirv_module.h"

struct SpecConstant {
    uint32_t specId = 0;
    std::vector<uint32_t> values;
};

struct SpirvOptimizer {
    // Writes the specialised module to `output`. With `optimize` set it also folds constants,
    // resolves branches on constant conditions, deletes dead blocks and unused results, prunes
    // phis and drops debug names. False after one line on standard error; `output` then holds
    // the copied module with the patches made so far. Safe to call from several threads at once
    // on one module.
    static bool optimize(const SpirvModule &module, const SpecConstant *constants, uint32_t constantCount, std::vector<uint8_t> &output, bool optimize);
};
