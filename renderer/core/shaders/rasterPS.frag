#version 460
#extension GL_GOOGLE_include_directive : require
// The pixel stage of every raster pipeline: texture sampling through the tile records, the
// colour combiner in one and two cycles, alpha compare and the blender. `pixelColor` is the
// colour written and `pixelAlpha` (the second source of the blend) the weight of the memory
// colour's complement. FLAT_INPUT reads the flat colour; without it the smooth colour stands in.
// SPECIALIZED takes the render state from the specialisation constants; MULTISAMPLED builds for
// multisampled targets.
#include "rasterRecords.glsl"

uint gTMEMByte(uint a) { return texelFetch(gTMEM[0], int(a & 0xFFFu), 0).r; }
#define tmemByte gTMEMByte
#include "tmem.glsl"
#undef tmemByte

layout(location = 0) in vec2 vertexUV;
layout(location = 1) in vec4 vertexSmoothColor;
#ifdef FLAT_INPUT
layout(location = 2) flat in vec4 vertexFlatColor;
#endif
layout(location = 0, index = 0) out vec4 pixelColor;
layout(location = 0, index = 1) out vec4 pixelAlpha;

struct CombinerInputs {
    vec4 combined;
    vec4 texel0;
    vec4 texel1;
    vec4 prim;
    vec4 shade;
    vec4 env;
    vec4 noise;
    float lodFraction;
    float primLodFraction;
    vec3 keyCenter;
    vec3 keyScale;
    float k4;
    float k5;
};

vec3 colorA(uint s, CombinerInputs c) {
    switch (s) {
    case 0u: return c.combined.rgb;
    case 1u: return c.texel0.rgb;
    case 2u: return c.texel1.rgb;
    case 3u: return c.prim.rgb;
    case 4u: return c.shade.rgb;
    case 5u: return c.env.rgb;
    case 6u: return vec3(1.0);
    case 7u: return c.noise.rgb;
    default: return vec3(0.0);
    }
}

vec3 colorB(uint s, CombinerInputs c) {
    switch (s) {
    case 0u: return c.combined.rgb;
    case 1u: return c.texel0.rgb;
    case 2u: return c.texel1.rgb;
    case 3u: return c.prim.rgb;
    case 4u: return c.shade.rgb;
    case 5u: return c.env.rgb;
    case 6u: return c.keyCenter;
    case 7u: return vec3(c.k4);
    default: return vec3(0.0);
    }
}

vec3 colorC(uint s, CombinerInputs c) {
    switch (s) {
    case 0u: return c.combined.rgb;
    case 1u: return c.texel0.rgb;
    case 2u: return c.texel1.rgb;
    case 3u: return c.prim.rgb;
    case 4u: return c.shade.rgb;
    case 5u: return c.env.rgb;
    case 6u: return c.keyScale;
    case 7u: return vec3(c.combined.a);
    case 8u: return vec3(c.texel0.a);
    case 9u: return vec3(c.texel1.a);
    case 10u: return vec3(c.prim.a);
    case 11u: return vec3(c.shade.a);
    case 12u: return vec3(c.env.a);
    case 13u: return vec3(c.lodFraction);
    case 14u: return vec3(c.primLodFraction);
    case 15u: return vec3(c.k5);
    default: return vec3(0.0);
    }
}

vec3 colorD(uint s, CombinerInputs c) {
    switch (s) {
    case 0u: return c.combined.rgb;
    case 1u: return c.texel0.rgb;
    case 2u: return c.texel1.rgb;
    case 3u: return c.prim.rgb;
    case 4u: return c.shade.rgb;
    case 5u: return c.env.rgb;
    case 6u: return vec3(1.0);
    default: return vec3(0.0);
    }
}

float alphaABD(uint s, CombinerInputs c) {
    switch (s) {
    case 0u: return c.combined.a;
    case 1u: return c.texel0.a;
    case 2u: return c.texel1.a;
    case 3u: return c.prim.a;
    case 4u: return c.shade.a;
    case 5u: return c.env.a;
    case 6u: return 1.0;
    default: return 0.0;
    }
}

float alphaC(uint s, CombinerInputs c) {
    switch (s) {
    case 0u: return c.lodFraction;
    case 1u: return c.texel0.a;
    case 2u: return c.texel1.a;
    case 3u: return c.prim.a;
    case 4u: return c.shade.a;
    case 5u: return c.env.a;
    case 6u: return c.primLodFraction;
    default: return 0.0;
    }
}

// One combiner cycle; `cycle` 0 reads the first selector set, 1 the second.
vec4 combine(RenderParams rp, uint cycle, CombinerInputs c) {
    uint a, b, cc, d, aa, ab, ac, ad;
    if (cycle == 0u) {
        a = (rp.ccH >> 20) & 15u;
        cc = (rp.ccH >> 15) & 31u;
        aa = (rp.ccH >> 12) & 7u;
        ac = (rp.ccH >> 9) & 7u;
        b = (rp.ccL >> 28) & 15u;
        d = (rp.ccL >> 15) & 7u;
        ab = (rp.ccL >> 12) & 7u;
        ad = (rp.ccL >> 9) & 7u;
    } else {
        a = (rp.ccH >> 5) & 15u;
        cc = rp.ccH & 31u;
        aa = (rp.ccL >> 21) & 7u;
        ac = (rp.ccL >> 18) & 7u;
        b = (rp.ccL >> 24) & 15u;
        d = (rp.ccL >> 6) & 7u;
        ab = (rp.ccL >> 3) & 7u;
        ad = rp.ccL & 7u;
    }
    // Exact arithmetic (no fused operations), so that every build of this stage rounds alike.
    precise vec3 rgb = (colorA(a, c) - colorB(b, c)) * colorC(cc, c) + colorD(d, c);
    precise float alpha = (alphaABD(aa, c) - alphaABD(ab, c)) * alphaC(ac, c) + alphaABD(ad, c);
    return clamp(vec4(rgb, alpha), 0.0, 1.0);
}

// `size` is the tile's wrap size in texels (a power of two), 0 without a mask.
int wrapCoordinate(int x, int size, int mode, int clampMax) {
    if ((mode & 2) != 0 || size == 0) x = clamp(x, 0, clampMax);
    if (size != 0) {
        bool mirrored = (mode & 1) != 0 && (x & size) != 0;
        x &= size - 1;
        if (mirrored) x = size - 1 - x;
    }
    return x;
}

// One texel of a tile at integer texel coordinate `texel` (before wrapping). Replacements and
// tile copies read `gTextures`: the wrapped texel goes through the copy's texel mask and shift
// (identity for replacements) and is scaled into the texture; everything else decodes `gTMEM`.
vec4 tileTexel(RenderParams rp, RDPTile tile, GPUTile gpuTile, ivec2 texel) {
    // The tile's corners are in quarter texels.
    ivec2 clampMax = max(ivec2(floor(vec2(tile.lrs - tile.uls, tile.lrt - tile.ult) * 0.25)), ivec2(0));
    texel.x = wrapCoordinate(texel.x, tile.masks, tile.cms, clampMax.x);
    texel.y = wrapCoordinate(texel.y, tile.maskt, tile.cmt, clampMax.y);
    if ((gpuTile.flags & 2u) != 0u) {
        uvec2 addressed = (uvec2(texel) & gpuTile.texelMask) | gpuTile.texelShift;
        ivec2 scaled = ivec2(floor(vec2(addressed) * gpuTile.tcScale));
        scaled = clamp(scaled, ivec2(0), ivec2(gpuTile.textureDimensions.xy) - 1);
        return texelFetch(gTextures[nonuniformEXT(gpuTile.textureIndex)], scaled, 0);
    }
    uint tlut = (rp.omH & 0x8000u) != 0u ? ((rp.omH & 0x4000u) != 0u ? 3u : 2u) : 0u;
    return tmemUnorm(tmemTexel(uint(tile.fmt), uint(tile.siz), uint(tile.address), uint(tile.stride), tlut,
                               uint(tile.palette), uint(texel.x), uint(texel.y)));
}

// The texel of tile `tileIndex` at texel coordinate `st` of the draw call, filtered by the
// other mode's texture filter (bits 12-13: 0 point, 2 bilinear, 3 average; copy mode always
// samples points). Bilinear is the three-point filter unless flags bit 4 turns it off for the
// call, then the four-texel one. Fractions are 5-bit, as the console's texture unit uses them.
vec4 sampleTile(RenderParams rp, uint tileIndex, vec2 st) {
    RDPTile tile = RDPTiles[tileIndex];
    GPUTile gpuTile = GPUTiles[tileIndex];
    // A tile copy's upper-left corner is in the copy's pixels on an axis the copy does not scale.
    vec2 ul = vec2(tile.uls, tile.ult) * 0.25;
    if ((gpuTile.flags & 2u) != 0u) ul = ul * gpuTile.ulScale / gpuTile.tcScale;
    vec2 coordinate = vec2(st.x * tile.shifts, st.y * tile.shiftt) - ul;
    ivec2 texel = ivec2(floor(coordinate));
    uint filterMode = (rp.omH >> 12) & 3u;
    if (cycleType(rp) == CYCLE_COPY || filterMode < 2u) return tileTexel(rp, tile, gpuTile, texel);
    vec2 f = floor((coordinate - vec2(texel)) * 32.0) / 32.0;
    vec4 t00 = tileTexel(rp, tile, gpuTile, texel);
    vec4 t10 = tileTexel(rp, tile, gpuTile, texel + ivec2(1, 0));
    vec4 t01 = tileTexel(rp, tile, gpuTile, texel + ivec2(0, 1));
    vec4 t11 = tileTexel(rp, tile, gpuTile, texel + ivec2(1, 1));
    precise vec4 result;
    if (filterMode == 3u) {
        result = (t00 + t10 + t01 + t11) * 0.25;
    } else if ((rp.flags & 0x10u) != 0u) {
        precise vec4 top = t00 + (t10 - t00) * f.x;
        precise vec4 bottom = t01 + (t11 - t01) * f.x;
        result = top + (bottom - top) * f.y;
    } else if (f.x + f.y < 1.0) {
        result = t00 + (t10 - t00) * f.x + (t01 - t00) * f.y;
    } else {
        result = t11 + (t01 - t11) * (1.0 - f.x) + (t10 - t11) * (1.0 - f.y);
    }
    return clamp(result, 0.0, 1.0);
}

float noiseValue(uvec2 pixel) {
    uint h = pixel.x * 0x8DA6B343u ^ pixel.y * 0xD8163841u ^ FrParams.frameCount * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return float(h & 0xFFu) / 255.0;
}

// The blender inputs of one cycle: P and M colours, A and B weights.
struct BlendCycle {
    uint p, a, m, b;
};

BlendCycle blendCycle(RenderParams rp, uint cycle) {
    BlendCycle c;
    if (cycle == 0u) {
        c.p = (rp.omL >> 30) & 3u;
        c.a = (rp.omL >> 26) & 3u;
        c.m = (rp.omL >> 22) & 3u;
        c.b = (rp.omL >> 18) & 3u;
    } else {
        c.p = (rp.omL >> 28) & 3u;
        c.a = (rp.omL >> 24) & 3u;
        c.m = (rp.omL >> 20) & 3u;
        c.b = (rp.omL >> 16) & 3u;
    }
    return c;
}

vec3 blendColorInput(uint s, vec3 pixel, RDPParams rdp) {
    if (s == 0u) return pixel;
    if (s == 2u) return rdp.blendColor.rgb;
    if (s == 3u) return rdp.fogColor.rgb;
    return pixel;
}

float blendWeightA(uint s, float pixelAlphaValue, float shadeAlpha, RDPParams rdp) {
    if (s == 0u) return pixelAlphaValue;
    if (s == 1u) return rdp.fogColor.a;
    if (s == 2u) return shadeAlpha;
    return 0.0;
}

bool readsMemory(BlendCycle c) { return (c.p == 1u && c.a != 3u) || (c.m == 1u && c.b != 3u); }

bool RasterPS(RenderParams rp, vec4 position, vec2 uv, vec4 smoothColor, vec4 flatColor, bool unused, out vec4 resultColor,
              out vec4 resultAlpha) {
    RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
    RDPParams rdp = instanceRDPParams[indices.instanceIndex];
    // Texel-coordinate steps between neighbouring pixels, taken before any branch.
    vec2 stepX = dFdx(uv);
    vec2 stepY = dFdy(uv);
    uint cycles = cycleType(rp);
    if (cycles == CYCLE_FILL) {
        resultColor = rdp.blendColor;
        resultAlpha = vec4(1.0);
        return true;
    }
    CombinerInputs c;
    c.shade = (rp.flags & 8u) != 0u ? smoothColor : flatColor;
    // Level of detail (other-mode high bit 16): the largest texel step of the first tile, raised
    // to the primitive's minimum level, picks the level l = floor(log2(step)), at most the call's
    // last tile; texel 0 comes from tile l, texel 1 from the next one (the last again at the end),
    // and the LOD fraction is step / 2^l - 1, clamped to [0, 1]. Below one texel per pixel
    // (magnification) it is level 0 with fraction 0, unless the texture detail (bits 17-18) asks
    // otherwise: sharpen makes the fraction step - 1, extrapolating away from the next level;
    // detail keeps the step itself as the fraction, and with detail the call's first tile holds
    // the detail texture, read as texel 0 when magnifying, with the levels one tile further on.
    uint level = 0u;
    float lodFraction = 0.0;
    uint firstTile = indices.rdpTileIndex;
    uint secondTile = indices.rdpTileIndex + 1u;
    if ((rp.omH & 0x10000u) != 0u && cycles != CYCLE_COPY && indices.rdpTileCount > 0u) {
        RDPTile base = RDPTiles[indices.rdpTileIndex];
        vec2 scale = vec2(base.shifts, base.shiftt);
        vec2 along = max(abs(stepX * scale), abs(stepY * scale));
        float lod = max(max(along.x, along.y), rdp.primLOD.y);
        bool sharpen = (rp.omH & 0x20000u) != 0u;
        bool detail = (rp.omH & 0x40000u) != 0u;
        uint maxLevel = indices.rdpTileCount - 1u;
        bool magnify = lod < 1.0;
        if (!magnify) {
            level = min(uint(floor(log2(lod))), maxLevel);
            lodFraction = clamp(lod / exp2(float(level)) - 1.0, 0.0, 1.0);
        } else if (sharpen) {
            lodFraction = lod - 1.0;
        } else if (detail) {
            lodFraction = lod;
        }
        uint shift = detail && !magnify ? 1u : 0u;
        firstTile = indices.rdpTileIndex + min(level + shift, maxLevel);
        secondTile = indices.rdpTileIndex + min(level + shift + 1u, maxLevel);
    }
    c.texel0 = indices.rdpTileCount > 0u ? sampleTile(rp, firstTile, uv) : vec4(0.0);
    c.texel1 = indices.rdpTileCount > 1u ? sampleTile(rp, secondTile, uv) : c.texel0;
    if (cycles == CYCLE_COPY) {
        // Copy mode writes texel 0; alpha compare against zero discards transparent texels.
        if ((rp.omL & 3u) != 0u && c.texel0.a < 0.5) return false;
        resultColor = c.texel0;
        resultAlpha = vec4(1.0);
        return true;
    }
    c.prim = rdp.primColor;
    c.env = rdp.envColor;
    c.noise = vec4(noiseValue(uvec2(position.xy)));
    c.lodFraction = lodFraction;
    c.primLodFraction = rdp.primLOD.x;
    c.keyCenter = rdp.keyCenter;
    c.keyScale = rdp.keyScale;
    c.k4 = float(rdp.convertK[4]) / 255.0;
    c.k5 = float(rdp.convertK[5]) / 255.0;
    c.combined = vec4(0.0);
    if (cycles == CYCLE_TWO) {
        c.combined = combine(rp, 0u, c);
        c.combined = combine(rp, 1u, c);
    } else {
        c.combined = combine(rp, 1u, c);
    }

    // Alpha compare: 1 against the blend colour's alpha, 3 against noise.
    uint compare = rp.omL & 3u;
    if (compare == 1u && c.combined.a < rdp.blendColor.a) return false;
    if (compare == 3u && c.combined.a < noiseValue(uvec2(position.yx))) return false;

    // Coverage: every fragment covers its pixel or sample fully (partial coverage is the
    // sample mask's), scaled by the combined alpha when the render mode multiplies them (bit 12).
    // With bit 13 the blender weighs the pixel by coverage instead of the combined alpha.
    // Colour on coverage (bit 7) writes the colour only when the coverage overflows the target's;
    // a fragment of full coverage always does, and the target's coverage is not readable here,
    // so the colour is written as without it.
    float coverage = (rp.omL & 0x1000u) != 0u ? c.combined.a : 1.0;
    bool forceBlend = (rp.omL & 0x4000u) != 0u;
    vec3 pixel = c.combined.rgb;
    float alpha = (rp.omL & 0x2000u) != 0u ? coverage : c.combined.a;
    uint last = cycles == CYCLE_TWO ? 1u : 0u;
    if (cycles == CYCLE_TWO) {
        // The first cycle blends without memory (fog and blend colour), feeding the second.
        BlendCycle first = blendCycle(rp, 0u);
        if (!readsMemory(first)) {
            float a = blendWeightA(first.a, alpha, c.shade.a, rdp);
            precise float b = first.b == 0u ? 1.0 - a : (first.b == 2u ? 1.0 : 0.0);
            vec3 p = blendColorInput(first.p, pixel, rdp);
            vec3 m = blendColorInput(first.m, pixel, rdp);
            precise vec3 mixed = (p * a + m * b) / max(a + b, 1e-6);
            pixel = mixed;
        }
    }
    BlendCycle bc = blendCycle(rp, last);
    float a = blendWeightA(bc.a, alpha, c.shade.a, rdp);
    precise float b = bc.b == 0u ? 1.0 - a : (bc.b == 2u ? 1.0 : 0.0);
    vec3 p = blendColorInput(bc.p, pixel, rdp);
    vec3 m = blendColorInput(bc.m, pixel, rdp);
    float weight = 1.0;
    vec3 color;
    if (bc.m == 1u && bc.b != 3u && bc.p != 1u) {
        // P over memory: the blend stage mixes with the target by the weight.
        color = p;
        weight = forceBlend ? a : 1.0;
    } else if (bc.p == 1u && bc.a != 3u && bc.m != 1u) {
        color = m;
        precise float complement = 1.0 - a;
        weight = forceBlend ? complement : 0.0;
    } else if (forceBlend) {
        precise vec3 mixed = (p * a + m * b) / max(a + b, 1e-6);
        color = mixed;
    } else {
        color = p;
    }
    // The written alpha is the coverage by the coverage destination (bits 8-9): clamp and wrap
    // write it (wrap and save pipelines add it to the target's), full writes full coverage and
    // save adds nothing, so the target keeps its own.
    uint destination = (rp.omL >> 8) & 3u;
    float written = destination == 2u ? 1.0 : (destination == 3u ? 0.0 : coverage);
    resultColor = vec4(color, written);
    resultAlpha = vec4(weight);
    return true;
}

void main() {
    uint instanceIndex = instanceRenderIndices[gConstants.renderIndex].instanceIndex;
    RenderParams rp = loadRenderParams(instanceIndex);
#ifdef FLAT_INPUT
    vec4 flatColor = vertexFlatColor;
#else
    vec4 flatColor = vertexSmoothColor;
#endif
    vec4 resultColor;
    vec4 resultAlpha;
    if (!RasterPS(rp, gl_FragCoord, vertexUV, vertexSmoothColor, flatColor, false, resultColor, resultAlpha)) discard;
    pixelColor = resultColor;
    pixelAlpha = resultAlpha;
}
