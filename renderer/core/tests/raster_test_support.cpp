/*
 * Supplies the raster shader tests with named shader keys and with a check on specialised SPIR-V.
 * The key table packs combiner and blender selectors into words, crosses ten combiners with four
 * variants each, and then appends keys that mostly reuse a few of those combiners to exercise one
 * feature at a time. The check writes a module to disk, runs the external `spirv-val` and
 * `spirv-dis` on it and searches the listing, so both tools must be found by the shell. The two
 * halves share no state, and the check reports success as an empty string.
 */
#include "renderer/core/tests/raster_test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace Zaph::test {

namespace {

// A named pair of packed combiner words. The name is more than a label: `keyTable` reads the cycle
// type from its "TwoCycle" prefix.
struct Combiner {
    const char* name;
    uint32_t high;
    uint32_t low;
};

// One-cycle combiners use the second selector set; both sets are given the same formula.
Combiner oneCycle(const char* name, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac,
                  uint32_t ad) {
    // Colour a, b, c, d and their alpha counterparts each go in twice, once per cycle. TexelShade
    // (1, 8, 4, 7 and 1, 7, 4, 7) packs to 0x121824 and 0x8833FFFF. The packing helpers do not
    // mask, so a selector too wide for its field would spill into its neighbour.
    return {name, combinerHigh(a, c, aa, ac, a, c), combinerLow(b, b, aa, ac, d, ab, ad, d, ab, ad)};
}

}  // namespace

// Builds the list afresh on each call. The loop contributes 40 keys, four per combiner, and the
// single-purpose keys follow in a fixed order.
std::vector<KeyCase> keyTable() {
    const Combiner combiners[] = {
        oneCycle("Shade", 15, 15, 31, 4, 7, 7, 7, 4),
        oneCycle("Prim", 15, 15, 31, 3, 7, 7, 7, 3),
        oneCycle("TexelShade", 1, 8, 4, 7, 1, 7, 4, 7),
        oneCycle("TexelEnvLerp", 1, 5, 4, 5, 1, 7, 4, 7),
        oneCycle("Texel1Prim", 2, 8, 3, 7, 2, 7, 3, 7),
        oneCycle("PrimAlphaShade", 3, 4, 10, 4, 3, 7, 6, 7),
        oneCycle("ShadeAlphaEnv", 5, 8, 11, 7, 5, 7, 4, 7),
        oneCycle("KeyAndK5", 1, 6, 15, 7, 6, 7, 7, 1),
        {"TwoCycleTexelThenPrim", combinerHigh(1, 4, 1, 4, 0, 3), combinerLow(8, 8, 0, 3, 7, 7, 7, 7, 7, 7)},
        {"TwoCycleLerpThenShade", combinerHigh(1, 11, 3, 4, 0, 4), combinerLow(2, 8, 0, 4, 2, 7, 7, 7, 7, 7)},
    };
    // The cycle type sits in bits 20 and 21 of `omH`. The depth and force-blend bits below belong
    // to `omL`, while `Smooth` and `ClipSpace` belong to the flags word.
    constexpr uint32_t OneCycle = 0u << 20, TwoCycle = 1u << 20, Copy = 2u << 20, Fill = 3u << 20;
    constexpr uint32_t Smooth = 8, ClipSpace = 1;
    constexpr uint32_t ZCmp = 0x10, ZUpd = 0x20, ForceBlend = 0x4000, ZSourcePrim = 0x4;
    const uint32_t opaque = blender(0, 0, 0, 0, 0, 0, 0, 0);
    // Memory is the M input in both cycles, so the same word serves one-cycle and two-cycle keys:
    // (1 << 22) | (1 << 20) | 0x4000 = 0x504000.
    const uint32_t translucent = blender(0, 0, 1, 0, 0, 0, 1, 0) | ForceBlend;
    const uint32_t fogThenMemory = blender(3, 2, 0, 0, 0, 0, 1, 0) | ForceBlend;
    const uint32_t blendColor = blender(2, 0, 0, 0, 2, 0, 0, 0) | ForceBlend;
    // Leaves out ForceBlend on purpose: memory in the first P is then what makes a one-cycle key
    // blend.
    const uint32_t memoryFirst = blender(1, 0, 0, 0, 1, 0, 0, 0);

    std::vector<KeyCase> keys;
    // Takes `ccH` before `ccL`, while `ShaderDescription` starts with `ccL`. All are plain
    // uint32_t, so a swapped pair would compile and quietly produce another key.
    auto add = [&](const std::string& name, uint32_t ccH, uint32_t ccL, uint32_t omL, uint32_t omH, uint32_t flags) {
        keys.push_back({name, ShaderDescription{ccL, ccH, omL, omH, flags}});
    };
    for (const Combiner& c : combiners) {
        // A prefix test, so renaming a combiner can change the cycle type its four keys use.
        const bool two = std::string(c.name).rfind("TwoCycle", 0) == 0;
        const uint32_t cycle = two ? TwoCycle : OneCycle;
        add(std::string(c.name) + "Opaque", c.high, c.low, opaque | ZCmp | ZUpd, cycle, Smooth | ClipSpace);
        // Omitting `Smooth` is what selects the flat shader variant.
        add(std::string(c.name) + "Flat", c.high, c.low, opaque | ZCmp, cycle, ClipSpace);
        add(std::string(c.name) + "Translucent", c.high, c.low, translucent | ZCmp, cycle, Smooth | ClipSpace);
        add(std::string(c.name) + "AlphaCompare", c.high, c.low, opaque | 1 | ZUpd, cycle, Smooth | ClipSpace);
    }
    // Picked by position: 2 is TexelShade, and further down 4 is Texel1Prim and 9 is
    // TwoCycleLerpThenShade. Inserting or reordering combiners above changes what the keys below
    // test.
    const Combiner& texel = combiners[2];
    // A one-cycle combiner can run in two-cycle mode here because `oneCycle` filled both selector
    // sets.
    add("FogThenMemory", texel.high, texel.low, fogThenMemory | ZCmp | ZUpd, TwoCycle, Smooth | ClipSpace);
    add("BlendColor", texel.high, texel.low, blendColor, OneCycle, Smooth | ClipSpace);
    add("MemoryFirstNoForce", texel.high, texel.low, memoryFirst, OneCycle, Smooth | ClipSpace);
    // 3 << 10 selects decal depth, for which the pipeline state drops the depth compare but keeps
    // the update.
    add("DecalDepth", texel.high, texel.low, opaque | ZCmp | ZUpd | (3u << 10), OneCycle, Smooth | ClipSpace);
    add("PrimitiveDepth", texel.high, texel.low, opaque | ZCmp | ZUpd | ZSourcePrim, OneCycle, Smooth | ClipSpace);
    // Bits 8 and 9 hold the coverage destination: 1 is wrap here, 2 full and 3 save in later keys.
    add("CoverageWrap", texel.high, texel.low, opaque | (1u << 8), OneCycle, Smooth | ClipSpace);
    add("CoverageSave", texel.high, texel.low, translucent | (3u << 8), OneCycle, Smooth | ClipSpace);
    add("DitherAlphaCompare", texel.high, texel.low, opaque | 3, OneCycle, Smooth | ClipSpace);
    add("Copy", texel.high, texel.low, opaque | ZCmp | ZUpd, Copy, Smooth | ClipSpace);
    add("CopyAlphaCompare", texel.high, texel.low, opaque | 1, Copy, Smooth | ClipSpace);
    add("Fill", texel.high, texel.low, opaque, Fill, Smooth | ClipSpace);
    // The only key without `ClipSpace`.
    add("PixelPositions", texel.high, texel.low, opaque | ZCmp | ZUpd, OneCycle, Smooth);
    // 0x8000 and 0xC000 go into the high word, as values 2 and 3 of bits 14 and 15. Bit 14 of the
    // low word is ForceBlend instead.
    add("TlutRGBA", texel.high, texel.low, opaque, OneCycle | 0x8000, Smooth | ClipSpace);
    add("TlutIA", texel.high, texel.low, opaque, OneCycle | 0xC000, Smooth | ClipSpace);
    // Texture filters: bilinear (three-point, and four-texel when the flags word turns
    // three-point off), average, in one and two cycles.
    constexpr uint32_t Bilinear = 2u << 12, Average = 3u << 12, FourTexels = 0x10;
    const Combiner& texel1 = combiners[4];
    const Combiner& twoTexels = combiners[9];
    add("BilinearThreePoint", texel.high, texel.low, opaque | ZCmp, OneCycle | Bilinear, Smooth | ClipSpace);
    // `FourTexels` is a bit of the flags word. `ZCmp` has the same value, 0x10, but belongs to the
    // low word.
    add("BilinearFourTexels", texel.high, texel.low, opaque | ZCmp, OneCycle | Bilinear, Smooth | ClipSpace | FourTexels);
    add("BilinearTexel1Tlut", texel1.high, texel1.low, opaque, OneCycle | Bilinear | 0x8000, Smooth | ClipSpace);
    add("AverageFilter", texel.high, texel.low, opaque, OneCycle | Average, Smooth | ClipSpace);
    add("TwoCycleBilinear", twoTexels.high, twoTexels.low, opaque | ZUpd, TwoCycle | Bilinear, Smooth | ClipSpace);
    add("CopyIgnoresFilter", texel.high, texel.low, opaque, Copy | Bilinear, Smooth | ClipSpace);
    // Coverage: the destination modes and coverage times alpha, blended by coverage or alpha.
    constexpr uint32_t CvgTimesAlpha = 0x1000, AlphaFromCvg = 0x2000;
    add("CoverageFull", texel.high, texel.low, translucent | (2u << 8), OneCycle, Smooth | ClipSpace);
    add("CoverageTimesAlpha", texel.high, texel.low, translucent | CvgTimesAlpha, OneCycle, Smooth | ClipSpace);
    add("CoverageBlendsPixel", texel.high, texel.low, translucent | CvgTimesAlpha | AlphaFromCvg, OneCycle,
        Smooth | ClipSpace);
    add("CoverageSelectedFull", texel.high, texel.low, translucent | AlphaFromCvg | ZCmp, OneCycle, Smooth | ClipSpace);
    // Colour on coverage: a fragment of full coverage always overflows the target's coverage, so
    // its colour is written.
    add("ColorOnCoverageFull", texel.high, texel.low, opaque | 0x80 | ZCmp, OneCycle, Smooth | ClipSpace);
    add("CoverageWrapTimesAlpha", texel.high, texel.low, opaque | (1u << 8) | CvgTimesAlpha, OneCycle, Smooth | ClipSpace);
    add("TwoCycleFogCoverage", texel.high, texel.low, fogThenMemory | CvgTimesAlpha | AlphaFromCvg, TwoCycle,
        Smooth | ClipSpace);
    // Level of detail: two cycles blending the level's texel with the next one's by the LOD
    // fraction, in colour and alpha; with bilinear filtering the step goes beyond the last level.
    constexpr uint32_t Lod = 0x10000;
    // In the first cycle's colour, b and d are both input 1, with 2 as a and 13 as c, which gives
    // a step from one texel towards the other scaled by the LOD fraction.
    const uint32_t lodHigh = combinerHigh(2, 13, 2, 0, 0, 4), lodLow = combinerLow(1, 8, 0, 4, 1, 1, 7, 7, 7, 7);
    add("LodFractionTwoCycle", lodHigh, lodLow, opaque | ZUpd, TwoCycle | Lod, Smooth | ClipSpace);
    add("LodBeyondLastLevel", lodHigh, lodLow, opaque, TwoCycle | Lod | Bilinear, Smooth | ClipSpace);
    add("LodOneCycleTexel", texel.high, texel.low, opaque, OneCycle | Lod, Smooth | ClipSpace);
    // Texture detail modes, magnifying (half a texel per pixel, raised to the minimum level) and,
    // for detail, filtered at 1.5 texels per pixel.
    constexpr uint32_t Sharpen = 0x20000, Detail = 0x40000;
    add("LodSharpenMagnified", lodHigh, lodLow, opaque, TwoCycle | Lod | Sharpen, Smooth | ClipSpace);
    add("LodDetailMagnified", lodHigh, lodLow, opaque, TwoCycle | Lod | Detail, Smooth | ClipSpace);
    add("LodSharpenDetailMagnified", lodHigh, lodLow, opaque, TwoCycle | Lod | Sharpen | Detail, Smooth | ClipSpace);
    add("LodDetailMinified", lodHigh, lodLow, opaque, TwoCycle | Lod | Detail | Bilinear, Smooth | ClipSpace);
    return keys;
}

// Stops at the first problem and names it. The files it writes are not deleted, so a rejected
// module can be inspected afterwards.
std::string specializationProblem(const std::vector<uint8_t>& words, const std::string& pathStem) {
    // The process id keeps runs of the tests at the same time apart.
    const std::string path = pathStem + "." + std::to_string(getpid()) + ".spec.spv";
    // The vector holds bytes despite its name, so its size is the length to write. The unnamed
    // stream closes at the end of the statement, before the validator opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size()));
    // The layout option accepts buffer members packed at scalar alignment, which the validator's
    // default block rules would reject.
    if (std::system(("spirv-val --target-env vulkan1.2 --scalar-block-layout " + path).c_str()) != 0) return "fails spirv-val";
    const std::string dis = path + ".txt";
    if (std::system(("spirv-dis " + path + " -o " + dis).c_str()) != 0) return "spirv-dis fails";
    std::ifstream file(dis);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // "OpSpecConstant" as a substring also catches the True, False, Composite and Op forms;
    // "SpecId" catches the decoration.
    if (text.find("SpecId") != std::string::npos || text.find("OpSpecConstant") != std::string::npos)
        return "keeps a specialisation constant";
    return "";
}

}  // namespace Zaph::test
