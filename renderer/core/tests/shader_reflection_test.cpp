// Reflection of the built shaders through the reference disassembler: bindings, push-block
// layouts, record offsets and strides and thread-group sizes against the tables the descriptor
// sets and callers rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <cctype>
#include <string>

namespace {

// Runs spirv-dis on the built shader modules and searches the text it prints for the decorations
// that the C++ side depends on. Each check goes the same way: disassemble() writes the listing to
// a temporary file named after a hash of the module path and reads it back, then has() looks for a
// pattern in it. The compute kernels are checked from one table, the raster modules by lists of
// strides and offsets. The tool must be on the path; if it fails, the test records that and goes
// on with whatever text it could read, possibly none.
std::string disassemble(const std::string& module) {
    const std::string text = ::testing::TempDir() + "reflect_" + std::to_string(std::hash<std::string>()(module)) + ".txt";
    EXPECT_EQ(std::system(("spirv-dis " + module + " -o " + text).c_str()), 0) << module;
    std::ifstream file(text);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Whether `text` holds `pattern`: alternatives split by '|', and "\\w*" standing for any run of
// identifier characters.
bool has(const std::string& text, const std::string& pattern) {
    // Alternatives are split before wildcards are looked at, so each one may hold its own
    // wildcard. The recursion peels off one at a time: "a|b|c" is tried as "a", then as "b|c".
    const size_t bar = pattern.find('|');
    if (bar != std::string::npos) return has(text, pattern.substr(0, bar)) || has(text, pattern.substr(bar + 1));
    // Only the first wildcard of an alternative is expanded; whatever follows it is compared
    // literally.
    const size_t wild = pattern.find("\\w*");
    if (wild == std::string::npos) return text.find(pattern) != std::string::npos;
    const std::string before = pattern.substr(0, wild), after = pattern.substr(wild + 3);
    // The search resumes one character after the last hit, so an early occurrence of the prefix
    // with the wrong tail does not hide a later match.
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        // The run takes every identifier character and never gives one back, so the text after a
        // wildcard has to begin with something else, such as a space. For "%GPUTile\w* 5 Offset
        // 36", a name like %GPUTile_0 has its "_0" skipped and the rest is compared from the space
        // on.
        size_t end = at + before.size();
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) end++;
        if (text.compare(end, after.size(), after) == 0) return true;
    }
    return false;
}

struct Binding {
    const char* name;
    int set;
    int binding;
};

// What one kernel must show. The bindings are those worth pinning, not necessarily the full list:
// one that is left out is simply not checked.
struct ComputeCase {
    const char* module;
    const char* localSize;
    // Must be an empty string, not null, when there is no push block, because the test reads its
    // first character.
    const char* block;  // push block type, or empty
    int members;
    int lastOffset;
    std::vector<Binding> bindings;
};

TEST(ShaderReflection, LibraryKernelsMatchTheirTables) {
    const std::string dir = ZAPH_LIBRARY_SHADER_DIR;
    const ComputeCase cases[] = {
        {"bicubicScaling_comp", "8 8 1", "BicubicCB", 2, 8, {{"gInput", 0, 1}, {"gOutput", 0, 2}}},
        {"boxFilter_comp", "8 8 1", "BoxFilterCB", 3, 16, {{"gInput", 0, 1}, {"gOutput", 0, 2}}},
        {"idle_comp", "1 1 1", "", 0, 0, {}},
        {"fbChangesClear_comp", "1 1 1", "", 0, 0, {}},
        {"fbReadAnyChanges_comp", "8 8 1", "FbCommonCB", 7, 32,
         {{"gNewInput", 0, 1}, {"gCurInput", 0, 2}, {"gOutputChangeColor", 1, 0}, {"gOutputChangeDepth", 1, 1},
          {"gOutputChangeBoolean", 1, 2}}},
        {"fbReadAllChanges_comp", "8 8 1", "FbCommonCB", 7, 32, {{"gNewInput", 0, 1}, {"gOutputChangeColor", 1, 0}}},
        {"fbReinterpret_comp", "8 8 1", "FbReinterpretCB", 14, 68,
         {{"gInputColor", 0, 1}, {"gInputTLUT", 0, 2}, {"gOutput", 0, 3}}},
        {"fbWriteColor_comp", "8 8 1", "FbCommonCB", 7, 32, {{"gOutput", 0, 1}, {"gInput", 1, 0}}},
        {"fbWriteDepth_comp", "8 8 1", "FbCommonCB", 7, 32, {{"gOutput", 0, 1}, {"gInput", 1, 0}}},
        {"fbWriteDepthMS_comp", "8 8 1", "FbCommonCB", 7, 32, {{"gOutput", 0, 1}, {"gInput", 1, 0}}},
        {"textureFilter_comp", "8 8 1", "TextureCB", 2, 8, {{"gInput", 0, 1}, {"gOutput", 0, 2}, {"gSampler", 0, 3}}},
        {"histogramAverage_comp", "8 8 1", "HistogramAverageCB", 5, 16, {{"LuminanceOutput", 0, 2}}},
        {"histogramSet_comp", "1 1 1", "HistogramSetCB", 1, 0, {{"LuminanceOutput", 0, 1}}},
        {"luminanceHistogram_comp", "8 8 1", "LuminanceHistogramCB", 4, 12, {{"HDRTexture", 0, 1}}},
        {"rspModify_comp", "64 1 1", "RSPModifyCB", 1, 0, {{"srcModifyPos", 0, 1}}},
        {"rspProcess_comp", "64 1 1", "RSPProcessCB", 4, 12,
         {{"srcPos", 0, 1}, {"srcLookAtIndices", 0, 12}}},
        {"rspSmoothNormal_comp", "64 1 1", "RSPSmoothNormalCB", 2, 4, {}},
        {"rspWorld_comp", "64 1 1", "RSPWorldCB", 4, 12, {{"srcPos", 0, 1}, {"srcIndices", 0, 4}}},
        {"rspVertexTestZ_comp", "1 1 1", "RSPVertexTestZCB", 5, 20, {{"gBackgroundDepth", 1, 2}}},
        {"rspVertexTestZMS_comp", "1 1 1", "RSPVertexTestZCB", 5, 20, {{"gBackgroundDepth", 1, 2}}},
        {"textureDecode_comp", "8 8 1", "TextureDecodeCB", 7, 28, {{"TMEM", 0, 1}, {"RGBA32", 0, 2}}},
    };
    for (const ComputeCase& c : cases) {
        SCOPED_TRACE(c.module);
        const std::string text = disassemble(dir + "/" + c.module + ".spv");
        // localSize is compared as text, so it has to be written as the disassembler prints it:
        // three numbers with single spaces between them.
        EXPECT_TRUE(has(text, std::string("OpExecutionMode %CSMain LocalSize ") + c.localSize));
        if (*c.block != 0) {
            const std::string block = c.block;
            // This and the next check together fix the size of the block. FbReinterpretCB has 14
            // members, so member 13 must lie at offset 68 and no member 14 may exist; a field
            // added on the shader side alone fails one of the two.
            EXPECT_TRUE(has(text, "OpMemberDecorate %" + block + " " + std::to_string(c.members - 1) + " Offset " +
                                      std::to_string(c.lastOffset)));
            EXPECT_FALSE(has(text, "OpMemberDecorate %" + block + " " + std::to_string(c.members) + " Offset"));
        }
        for (const Binding& b : c.bindings) {
            // SPIR-V stores the set and the binding as two separate decorations, so each needs its
            // own search.
            EXPECT_TRUE(has(text, "OpDecorate %" + std::string(b.name) + " DescriptorSet " + std::to_string(b.set))) << b.name;
            EXPECT_TRUE(has(text, "OpDecorate %" + std::string(b.name) + " Binding " + std::to_string(b.binding))) << b.name;
        }
    }
}

TEST(ShaderReflection, RasterRecordsAreTightlyPacked) {
    // Both the general pixel shader and a specialised one are checked, because they read the same
    // records from the same buffers and must agree on the layout.
    for (const std::string& module : {std::string(ZAPH_RASTER_SHADER_DIR) + "/rasterUberPS_frag.spv",
                                     std::string(ZAPH_RASTER_SPECIALIZATION_DIR) + "/rasterSpecPSFlat_frag.spv"}) {
        SCOPED_TRACE(module);
        const std::string text = disassemble(module);
        struct Stride {
            const char* record;
            int stride;
        };
        // The specialisation modules take RenderParams from their constants, not from a buffer.
        const bool uber = module.find("Uber") != std::string::npos;
        // A stride is the distance between array elements and has to equal the size of the C++
        // record. RDPTile shows the tight packing: its member 15 starts at 60 and takes the last 4
        // bytes, which gives 64.
        for (const Stride& s : {Stride{"RenderParams", 20}, Stride{"RDPTile", 64}, Stride{"GPUTile", 52},
                                Stride{"RenderIndices", 20}, Stride{"RDPParams", 128}}) {
            if (!uber && std::string(s.record) == "RenderParams") continue;
            EXPECT_TRUE(has(text, std::string("OpDecorate %_runtimearr_") + s.record + "\\w* ArrayStride " +
                                      std::to_string(s.stride)))
                << s.record;
        }
        struct Member {
            const char* record;
            int index;
            int offset;
        };
        // These offsets are the places where padding would show. GPUTile member 5 starts at 36 and
        // member 6 at 48, 12 bytes later, and the stride of 52 leaves 4 bytes for the last one.
        // RDPParams steps by 12 as well, 80, 92, 104, where rounding up to 16 would move every
        // later field.
        for (const Member& m : {Member{"GPUTile", 5, 36}, Member{"GPUTile", 6, 48}, Member{"RDPTile", 15, 60},
                                Member{"RDPParams", 6, 80}, Member{"RDPParams", 7, 92}, Member{"RDPParams", 8, 104},
                                Member{"RasterParams", 2, 16}, Member{"RasterParams", 3, 24},
                                Member{"FrameParams", 2, 8}}) {
            EXPECT_TRUE(has(text, std::string("OpMemberDecorate %") + m.record + "\\w* " + std::to_string(m.index) + " Offset " +
                                      std::to_string(m.offset)))
                << m.record << " " << m.index;
        }
        for (const Binding& b : {Binding{"gTextures", 1, 0}, Binding{"gTMEM", 2, 0}}) {
            EXPECT_TRUE(has(text, "OpDecorate %" + std::string(b.name) + " DescriptorSet " + std::to_string(b.set)));
        }
        // Dual-source blending has two fragment outputs at one location, and Index 1 marks the one
        // that the second-source blend factors read.
        EXPECT_TRUE(has(text, "OpDecorate %pixelAlpha Index 1")) << "the blend weight is the second source";
    }
    const std::string vertex = disassemble(std::string(ZAPH_RASTER_SHADER_DIR) + "/rasterUberVS_vert.spv");
    EXPECT_TRUE(has(vertex, "OpMemberDecorate %FramebufferParams\\w* 2 Offset 16"));
    // The vertex shader indexes the same RenderParams records as the general pixel shader, so its
    // stride has to be 20 too.
    EXPECT_TRUE(has(vertex, "OpDecorate %_runtimearr_RenderParams\\w* ArrayStride 20"));
    const std::string spec = disassemble(std::string(ZAPH_RASTER_SPECIALIZATION_DIR) + "/rasterSpecPS_frag.spv");
    // Five ids for the five constants named below. A pipeline supplies specialisation values by
    // id, so a missing id would leave its constant at the default.
    for (int id = 0; id < 5; id++) EXPECT_TRUE(has(spec, "SpecId " + std::to_string(id))) << id;
    for (const char* name : {"rpOtherModeL", "rpOtherModeH", "rpColorCombinerL", "rpColorCombinerH", "rpFlagsValue"})
        EXPECT_TRUE(has(spec, std::string("OpName %") + name)) << name;
    // The module may hold only plain scalar specialisation constants: none computed from others,
    // no booleans and no composites. The four forms are listed by name because a search for
    // "OpSpecConstant" alone would also hit the five allowed ones.
    EXPECT_FALSE(has(spec, "OpSpecConstantOp|OpSpecConstantTrue|OpSpecConstantFalse|OpSpecConstantComposite"));
}

}  // namespace
