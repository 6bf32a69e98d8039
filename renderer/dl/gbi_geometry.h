// The geometry handlers shared by the microcode families: vertices, triangles, rectangles,
// texture loads and the S2DEX objects and backgrounds.
#pragma once

#include <cstdint>

#include "renderer/guest/gbi.h"

namespace Zaph {

// The handlers that draw: vertices, triangles, rectangles, TMEM loads and the sprite commands.
// A null entry leaves the command ignored.
struct GeometryHandlers {
    GBIFunction vtxF3D = nullptr;
    GBIFunction vtxF3DEX = nullptr;
    GBIFunction vtxF3DEX2 = nullptr;
    GBIFunction vtxPD = nullptr;
    GBIFunction vtxWaveRace = nullptr;
    GBIFunction colorBasePD = nullptr;
    GBIFunction tri1F3D = nullptr;
    GBIFunction tri1F3DEX = nullptr;
    GBIFunction tri1F3DEX2 = nullptr;
    GBIFunction tri1WaveRace = nullptr;
    GBIFunction tri2F3DEX = nullptr;
    GBIFunction tri2F3DEX2 = nullptr;
    GBIFunction tri2WaveRace = nullptr;
    GBIFunction quadF3D = nullptr;
    GBIFunction quadF3DEX = nullptr;
    GBIFunction quadWaveRace = nullptr;
    GBIFunction tri4 = nullptr;
    GBIFunction modifyVtxCommand = nullptr;
    GBIFunction branchZ = nullptr;
    GBIFunction branchW = nullptr;
    GBIFunction texRectFull = nullptr;
    GBIFunction texRectFlipFull = nullptr;
    GBIFunction texRectRaw = nullptr;
    GBIFunction texRectFlipRaw = nullptr;
    GBIFunction texRectS2DEX = nullptr;
    GBIFunction texRectS2DEX2 = nullptr;
    GBIFunction fillRect = nullptr;
    GBIFunction loadTLUT = nullptr;
    GBIFunction loadBlock = nullptr;
    GBIFunction loadTile = nullptr;
    GBIFunction rawTriangle = nullptr;
    GBIFunction objLoadTxtr = nullptr;
    GBIFunction bg1Cyc = nullptr;
    GBIFunction bgCopy = nullptr;
    void (*modifyVertex)(State *state, uint32_t vertex, uint32_t attributeOffset, uint32_t value) = nullptr;
    void (*resetObjectTextures)(State *state) = nullptr;
};

const GeometryHandlers &handlers();

} // namespace Zaph

namespace Zaph {
// Adds the extended sub-commands that draw (rectangles, vertex tests, vertex loads).
void fillExtendedGeometryCommands(GBIFunction *table);
} // namespace Zaph
