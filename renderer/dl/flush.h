// What the State's end-of-frame flush needs beside the interpreter: the hooks through which it
// reaches the shader cache, the GPU uploads, render-to-RAM and the workload queue, the material
// records presets hand it, and the pure rules it applies to every draw call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "renderer/dl/draw_call.h"
#include "renderer/dl/draw_data.h"
#include "renderer/guest/vi.h"

namespace Zaph {

struct ShaderDescription;
class State;

// Bits of MaterialAttributes::enabledAttributes: the attributes a material sets.
enum MaterialAttributeBit : uint32_t {
    MaterialIgnoreNormalFactor = 0x1,
    MaterialUVDetailScale = 0x2,
    MaterialReflectionFactor = 0x4,
    MaterialReflectionFresnelFactor = 0x8,
    MaterialRoughnessFactor = 0x10,
    MaterialRefractionFactor = 0x20,
    MaterialShadowCatcherFactor = 0x40,
    MaterialSpecularColor = 0x80,
    MaterialSpecularExponent = 0x100,
    MaterialSolidAlphaMultiplier = 0x200,
    MaterialShadowAlphaMultiplier = 0x400,
    MaterialDepthOrderBias = 0x800,
    MaterialShadowRayBias = 0x2000,
    MaterialSelfLight = 0x4000,
    MaterialLightGroupMaskBits = 0x8000,
    MaterialDiffuseColorMix = 0x10000,
    MaterialRspLightDiffuseMix = 0x20000,
    MaterialDepthDecalBias = 0x40000,
};

// The 108-byte material attribute block of a draw call.
struct MaterialAttributes {
    float rspLightDiffuseMix = 0.0f;
    uint32_t padding = 0;
    float ignoreNormalFactor = 0.0f;
    float uvDetailScale = 1.0f;
    float reflectionFactor = 0.0f;
    float reflectionFresnelFactor = 1.0f;
    float roughnessFactor = 0.0f;
    float refractionFactor = 0.0f;
    float shadowCatcherFactor = 0.0f;
    float specularColor[3] = {0.5f, 0.5f, 0.5f};
    float specularExponent = 5.0f;
    float solidAlphaMultiplier = 1.0f;
    float shadowAlphaMultiplier = 1.0f;
    float depthOrderBias = 0.0f;
    float depthDecalBias = 0.0f;
    float shadowRayBias = 1.0f;
    float selfLight[3] = {0.0f, 0.0f, 0.0f};
    uint32_t lightGroupMaskBits = 0xFFFFFFFFu;
    float diffuseColorMix[4] = {};
    uint32_t enabledAttributes = 0;

    // The defaults, adjusted for decal depth and for calls without depth (other-mode low word).
    static MaterialAttributes defaultsFor(uint32_t otherModeL);
    // Copies every attribute whose bit is set in `from.enabledAttributes`.
    void apply(const MaterialAttributes &from);

    bool operator==(const MaterialAttributes &o) const = default;
};

static_assert(sizeof(MaterialAttributes) == MaterialAttributesSize);
static_assert(offsetof(MaterialAttributes, specularColor) == 36 && offsetof(MaterialAttributes, shadowRayBias) == 68 &&
              offsetof(MaterialAttributes, lightGroupMaskBits) == 84 &&
              offsetof(MaterialAttributes, enabledAttributes) == 104);

// How a material's lights follow its draw call: the light preset and its tints and scale.
struct MaterialLighting {
    std::string lightPresetName;
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
    bool interpolationEnabled = true;
};

// A material that a draw-call preset resolved to.
struct FlushMaterial : MaterialLighting {
    MaterialAttributes attributes;
};

// A named set of lights that follow a draw call (or, switched on, are added to every workload).
struct LightPreset {
    struct Light {
        bool enabled = true;
        ProjectionLight light;
    };
    bool on = false;
    std::map<std::string, Light> lights;
};

// The hooks of the flush. Unset hooks skip their work (the interpreter tests run without any).
struct FlushLinks {
    // Raster shader cache: builds the description's pipeline in the background.
    std::function<void(const ShaderDescription &)> submitShader;
    // Records and executes the texture uploads and waits until the texture cache uploaded all
    // (unset: waits for the linked cache).
    std::function<void()> finishTextureUploads;
    // Step 6: the draw-data uploads of the finished lists and the vertex-pass outputs.
    std::function<void(Workload &)> queueDrawDataUploads;
    // Step 7: returns once the raster shader cache's built-in pipelines are built.
    std::function<void()> waitForBuiltinPipelines;
    // Render-to-RAM: starts a batch (and takes the texture-cache lock on the first), renders the
    // pairs [begin, end) and reads them back into RDRAM, and ends the flush's rendering.
    std::function<void(State &)> beginRenderToRAM;
    std::function<void(State &, uint32_t begin, uint32_t end)> renderPairsToRAM;
    std::function<void(State &)> endRenderToRAM;
    // Materials of the presets that match a call, in the order of the presets.
    std::function<void(const DrawCall &, const CallTile *tiles, uint32_t tileCount, std::vector<FlushMaterial> &out)>
        matchMaterials;
    // Hands the filled slot to the workload thread and returns the slot now being filled.
    std::function<Workload *()> advanceWriteCursor;
    // The index of the slot that was just handed over.
    std::function<uint32_t()> writeCursor;
    // The inspector window, drawn in developer mode by the flush and by the screen update while the
    // debugger holds the frame (the window takes the present queue's mutex).
    std::function<void(State &)> drawInspector;
};

// The user and enhancement switches the flags word reads.
struct ShaderFlagSettings {
    bool threePointFiltering = true;
    bool scaleLOD = false;
    uint32_t upscale2D = 1;
    bool usesHDR = false;
    uint32_t msaaIndex = 0;
};

// The blender part of a call's flags: emulation mode (bits 5-6) and whether the blender is one
// the raster shaders cannot emulate at all (the inspector's diagnostic).
struct BlenderFlags {
    uint32_t mode = 0;
    bool unsupported = false;
};
BlenderFlags blenderFlags(uint32_t otherModeL, uint32_t otherModeH);

// The address-mode bits of a tile (mirror 1, clamp 2) with clamp forced when the mask is 0.
uint32_t tileAddressModeS(const TileDescriptor &tile);
uint32_t tileAddressModeT(const TileDescriptor &tile);

// The flags word of a draw call's shader description; `projectionKind` is that of its projection.
// `pairBarrier` is set when a tile was loaded from framebuffer memory without a tile copy.
uint32_t shaderFlags(const DrawCall &call, uint32_t projectionKind, const std::vector<CallTile> &callTiles,
                     const std::vector<RDPTile> &rdpTiles, const ShaderFlagSettings &settings, bool *pairBarrier);

// The texel extent a tile samples: (maxS, maxT) from the call's texel-coordinate range, clamps and
// masks, saturated to 16 bits (an unbounded axis gives 65535).
struct TileExtent {
    uint32_t width = 0;
    uint32_t height = 0;
};
TileExtent sampledTileExtent(const CallTile &tile);

// Whether a framebuffer of `width` pixels of pixel size `siz` at `colorAddress` is what the VI
// shows: the VI address equals it or lies one image row before it, with equal width and size.
bool viMatchesPair(const VI &vi, uint32_t viewWidth, uint32_t colorAddress, uint16_t width, uint8_t siz);

} // namespace Zaph
