// Generated wrapper texts, the pipeline state a key asks for and the multisampling description.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "renderer/core/raster_shader.h"

namespace Zaph {
namespace {

using namespace tarnel;

TEST(RasterShaderText, PreludeIs976BytesOfCrLfLines) {
    const std::string& prelude = RasterShaderText::prelude();
    EXPECT_EQ(prelude.size(), 976u);
    for (size_t i = 0; i < prelude.size(); i++) {
        if (prelude[i] == '\n') {
            // Ends the test before the next line could index position -1 for a line feed at the
            // very start.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(prelude[i - 1], '\r') << "line end at " << i;
        }
        if (prelude[i] == '\r') {
            // Needs no bounds check: for a carriage return in the last place, `std::string` yields
            // a null character at index size(), and the comparison fails.
            EXPECT_EQ(prelude[i + 1], '\n');
        }
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(prelude.rfind("#pragma once\r\n#pragma once\r\n", 0), 0u);
    EXPECT_NE(prelude.find("typedef uint RenderFlags;"), std::string::npos);
}

TEST(RasterShaderText, AllOnesKeyGolden) {
    // All ones also sets flag 8, so the golden texts are those of the smooth variant: the flat
    // colour is a local variable and not a second output.
    const ShaderDescription all{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(all.toHLSL(),
              "RenderParams rp;rp.omL = 4294967295U;rp.omH = 4294967295U;rp.ccL = 4294967295U;rp.ccH = 4294967295U;"
              "rp.flags = 4294967295;");
    const RasterShaderText text(all);
    // `toHLSL` already ends in a semicolon and the wrapper adds another. The doubled semicolon is
    // part of the expected text.
    const std::string params = "RenderParams getRenderParams() {" + all.toHLSL() + "; return rp; }";
    EXPECT_EQ(text.vertexShader,
              RasterShaderText::prelude() + params +
                  "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, "
                  "out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : "
                  "TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : "
                  "TEXCOORD,   out float4 oSmoothColor : COLOR0) { float4 oFlatColor;   RasterVS(getRenderParams(), "
                  "iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}");
    EXPECT_EQ(text.pixelShader,
              RasterShaderText::prelude() + params +
                  "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);"
                  "[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : "
                  "TEXCOORD, in float4 vertexSmoothColor : COLOR0, out float4 pixelColor : SV_TARGET0, out float4 "
                  "pixelAlpha : SV_TARGET1) {float4 vertexFlatColor = vertexSmoothColor;   float4 resultColor;   float4 "
                  "resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, vertexSmoothColor, "
                  "vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   pixelAlpha "
                  "= resultAlpha;}");
    EXPECT_NE(text.vertexShader.find("; return rp; }"), std::string::npos);
    EXPECT_NE(text.vertexShader.find(";; return rp; }"), std::string::npos) << "two semicolons in a row";
}

TEST(RasterShaderText, FlatAndSmoothDifferOnlyInTheFlatColourParts) {
    // The two keys differ only in flag 8, which selects smooth shading. Any other difference
    // between the texts must therefore come from that choice.
    const ShaderDescription smooth{1, 2, 3, 4, 8};
    const ShaderDescription flat{1, 2, 3, 4, 0};
    const RasterShaderText a(smooth), b(flat);
    EXPECT_EQ(a.vertexShader.find("COLOR1"), std::string::npos);
    EXPECT_EQ(a.pixelShader.find("COLOR1"), std::string::npos);
    EXPECT_NE(b.vertexShader.find(", out float4 oFlatColor : COLOR1) {"), std::string::npos);
    EXPECT_NE(b.pixelShader.find(", nointerpolation in float4 vertexFlatColor : COLOR1"), std::string::npos);
    EXPECT_EQ(b.pixelShader.find("float4 vertexFlatColor = vertexSmoothColor;"), std::string::npos);
    // Apart from the flags value and the flat parts the texts are equal.
    std::string va = a.vertexShader, vb = b.vertexShader;
    // The counts 13 and 22 are the exact lengths of the searched strings and must change with
    // them. If a string is not found, `replace` throws on the npos position, so the test fails
    // instead of comparing unedited text.
    va.replace(va.find("rp.flags = 8;"), 13, "rp.flags = 0;");
    va.replace(va.find(") { float4 oFlatColor;"), 22, ", out float4 oFlatColor : COLOR1) {");
    EXPECT_EQ(va, vb);
}

// The texts, with a `select` shim and stub library functions, compile under the reference
// compiler's HLSL front end.
TEST(RasterShaderText, CompilesUnderTheHlslFrontEnd) {
    const char* shim =
        "uint select(bool c, uint a, uint b) { return c ? a : b; }\r\nint select(bool c, int a, int b) { return c ? a : b; }\r\n";
    // Flags 0 gives the flat variant and 8 the smooth one, so with two stages each the loop
    // compiles four sources.
    for (uint32_t flags : {0u, 8u}) {
        const RasterShaderText text(ShaderDescription{0x11, 0x22, 0x33, 0x44, flags});
        // The body pointers refer to strings inside `text`, which lives until the end of this pass
        // of the outer loop.
        const struct {
            const std::string* body;
            const char* stage;
            const char* entry;
            const char* stub;
        } stages[] = {
            {&text.vertexShader, "vert", "VSMain",
             "void RasterVS(const RenderParams rp, in float4 p, in float2 uv, in float4 c, out float4 op, out float2 ouv, "
             "out float4 os, out float4 of) { op = p; ouv = uv; os = c; of = c + float(rp.flags); }\r\n"},
            {&text.pixelShader, "frag", "PSMain",
             "bool RasterPS(const RenderParams rp, float4 p, float2 uv, float4 s, float4 f, bool u, out float4 rc, out "
             "float4 ra) { rc = s; ra = f; return rp.omL != 0; }\r\n"},
        };
        for (const auto& s : stages) {
            // The shim goes first (the prelude calls `select`), the stub before the declaration.
            std::string source = shim + *s.body;
            // The stub uses `RenderParams`, so it has to come after the prelude. Including the
            // return type in the search finds the declaration and not the later call in the entry
            // point.
            const size_t declaration = source.find(s.stage[0] == 'v' ? "void RasterVS(" : "bool RasterPS(");
            source.insert(declaration, s.stub);
            const std::string path = ::testing::TempDir() + "raster_" + std::to_string(flags) + "." + s.stage;
            // The unnamed stream is destroyed at the end of the statement, which flushes and
            // closes the file before the compiler reads it. Binary mode keeps the CR LF line ends
            // unchanged.
            std::ofstream(path, std::ios::binary) << source;
            // `-D` selects HLSL input and `-V` SPIR-V output for Vulkan. Both output streams go to
            // a log, so that a failed expectation can print the compiler's messages.
            const std::string command = "glslangValidator -D -V --quiet -e " + std::string(s.entry) + " -S " + s.stage +
                                        " -o " + path + ".spv " + path + " > " + path + ".log 2>&1";
            const int status = std::system(command.c_str());
            std::ifstream log(path + ".log");
            const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            EXPECT_EQ(status, 0) << s.stage << " flags " << flags << ":\n" << output;
        }
    }
}

TEST(RasterShaderPipelineState, FollowsTheKey) {
    const RenderMultisampling one;
    // Copy mode: no blending, culling or depth even when asked; the coverage flag still applies.
    ShaderDescription copy{0, 0, 0x30 | (1u << 8) | (1u << 30) | 0x4000, 2u << 20, 4};
    // The key asks for all that copy mode must refuse: 0x30 is depth compare and update, 1 << 30
    // puts memory in the first P, 0x4000 forces blending and flag 4 asks for culling.
    RasterShader::PipelineCreation c = RasterShader::pipelineState(copy, one);
    EXPECT_FALSE(c.alphaBlend);
    EXPECT_FALSE(c.culling);
    EXPECT_FALSE(c.zCmp);
    EXPECT_FALSE(c.zUpd);
    EXPECT_TRUE(c.cvgAdd);
    // One cycle without force blend: blends exactly when the first P selects memory.
    for (uint32_t a = 0; a < 4; a++) {
        // `a` and `b` run through the first cycle's A and B selectors, at bits 26 and 18, to show
        // that none of the 16 pairs changes the answer.
        for (uint32_t b = 0; b < 4; b++) {
            ShaderDescription withMemory{0, 0, (1u << 30) | (a << 26) | (b << 18), 0, 0};
            // The first M selects memory here (1 << 22), yet without force blend that must not
            // count.
            ShaderDescription without{0, 0, (0u << 30) | (a << 26) | (1u << 22) | (b << 18), 0, 0};
            EXPECT_TRUE(RasterShader::alphaBlendOf(withMemory)) << a << b;
            EXPECT_FALSE(RasterShader::alphaBlendOf(without)) << a << b;
        }
    }
    // One cycle with force blend: the first cycle reads memory (M memory and B not zero).
    EXPECT_TRUE(RasterShader::alphaBlendOf(ShaderDescription{0, 0, 0x4000 | (1u << 22), 0, 0}));
    // "B not zero" speaks of the input and not of the selector: selector 0, as in the line before,
    // reads memory, while selector 3 at bit 18 supplies the zero that removes it.
    EXPECT_FALSE(RasterShader::alphaBlendOf(ShaderDescription{0, 0, 0x4000 | (1u << 22) | (3u << 18), 0, 0}));
    // Two cycles without force blend: second P memory, or else the first cycle reads memory.
    EXPECT_TRUE(RasterShader::alphaBlendOf(ShaderDescription{0, 0, 1u << 28, 1u << 20, 0}));
    // Here only the first P is memory and the second P is 0, so the answer comes from the first
    // cycle alone.
    EXPECT_TRUE(RasterShader::alphaBlendOf(ShaderDescription{0, 0, 1u << 30, 1u << 20, 0}));
    // In the low word 1 << 20 is memory in the second M, which does not count without force blend.
    // The same value in the high word merely selects two cycles.
    EXPECT_FALSE(RasterShader::alphaBlendOf(ShaderDescription{0, 0, 1u << 20, 1u << 20, 0}));
    // Fill never blends.
    EXPECT_FALSE(RasterShader::alphaBlendOf(ShaderDescription{0, 0, 1u << 30, 3u << 20, 0}));
    // Depth: decal mode drops the compare, not the update.
    c = RasterShader::pipelineState(ShaderDescription{0, 0, 0x30 | (3u << 10), 0, 2 | 4 | (1u << 29)}, one);
    EXPECT_FALSE(c.zCmp);
    EXPECT_TRUE(c.zUpd);
    EXPECT_TRUE(c.culling);
    EXPECT_TRUE(c.depthClipOff);
    EXPECT_TRUE(c.usesHDR);
    // Bits 8 and 9 of this low word are clear, unlike the copy key above, which sets bit 8 and
    // gets coverage adding.
    EXPECT_FALSE(c.cvgAdd);
}

TEST(ComputeMultisampling, EdgeCases) {
    // With false as the second argument even a request for 8 samples falls back to one.
    RenderMultisampling m = computeMultisampling(8, false);
    EXPECT_EQ(m.sampleCount, 1u);
    EXPECT_FALSE(m.sampleLocationsEnabled);
    m = computeMultisampling(16, true);
    EXPECT_EQ(m.sampleCount, 16u);
    EXPECT_TRUE(m.sampleLocationsEnabled);
    // Sixteen samples are accepted with locations enabled, but the entries are all expected to
    // stay at zero.
    for (const auto& l : m.sampleLocations) EXPECT_EQ(l.x + l.y, 0);
    m = computeMultisampling(1, true);
    EXPECT_EQ(m.sampleCount, 1u);
    EXPECT_FALSE(m.sampleLocationsEnabled);
    m = computeMultisampling(4, true);
    EXPECT_TRUE(m.sampleLocationsEnabled);
    // Each pair is x, y, and the order matters: entry i is the location of sample i.
    const int four[4][2] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(m.sampleLocations[i].x, four[i][0]);
        EXPECT_EQ(m.sampleLocations[i].y, four[i][1]);
    }
    // Entries past the sample count stay zero; with 4 samples the last used index is 3.
    EXPECT_EQ(m.sampleLocations[4].x, 0);
    m = computeMultisampling(8, true);
    EXPECT_EQ(m.sampleLocations[7].x, 7);
    EXPECT_EQ(m.sampleLocations[7].y, 0);
    m = computeMultisampling(2, true);
    EXPECT_EQ(m.sampleLocations[1].x, 6);
}

TEST(ShaderDescription, HashAndEquality) {
    const ShaderDescription a{1, 2, 3, 4, 5};
    ShaderDescription b = a;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash(), b.hash());
    // Turns flags 5 into 13 and leaves the other four words alone, so equality and hash must both
    // take in the last word. The differing hash is a fact about this pair; unequal keys in general
    // may collide.
    b.flags ^= 8;
    EXPECT_FALSE(a == b);
    EXPECT_NE(a.hash(), b.hash());
}

}  // namespace
}  // namespace Zaph
