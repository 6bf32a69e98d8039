// The microcode interface: display-list commands, the handler signature, the microcode families
// and the per-microcode handler table.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace Zaph {

class State;

// One 64-bit display-list command as it lies in RDRAM: two words in host order.
struct DisplayListCommand {
    uint32_t w0;
    uint32_t w1;

    uint32_t opcode() const { return w0 >> 24; }
};

static_assert(sizeof(DisplayListCommand) == 8);

// A command handler. A handler that consumes further words advances the cursor by 8 bytes per
// word; one that jumps sets it to the target minus 8 bytes; one that ends the list sets it to null.
using GBIFunction = void (*)(State *state, DisplayListCommand **cursor);

enum class GBIUCode : uint32_t {
    Unknown = 0,
    RDPCommands = 1,
    F3D = 2,
    F3DGE007 = 3,
    F3DPD = 4,
    F3DWaveRace = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
    Count = 12
};

enum class GBIConstant : uint32_t {
    MatrixModelView = 0,
    MatrixProjection = 1,
    MatrixMultiply = 2,
    MatrixLoad = 3,
    MatrixNoPush = 4,
    MatrixPush = 5,
    TextureEnable = 6,
    ShadingSmooth = 7,
    CullFront = 8,
    CullBack = 9,
    CullBoth = 10,
};

// Database record flags.
constexpr uint32_t GBIFlagLite = 0x1;
constexpr uint32_t GBIFlagNoN = 0x100;
constexpr uint32_t GBIFlagRejection = 0x10000;
constexpr uint32_t GBIFlagH = 0x1000000;

// One installed command set of a microcode family.
struct GBI {
    uint32_t ucodeId = 0;
    GBIFunction resetFromTask = nullptr;
    GBIFunction resetFromLoad = nullptr;
    GBIFunction table[256] = {};
    std::unordered_map<uint32_t, uint32_t> constants;
    uint32_t flags = 0;
    bool pointLighting = false;

    uint32_t constant(GBIConstant key) const {
        auto it = constants.find(static_cast<uint32_t>(key));
        return it == constants.end() ? 0 : it->second;
    }
};

} // namespace Zaph
