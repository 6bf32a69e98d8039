/*
 * Turns a shader description into a graphics pipeline specialised for it. The constructor takes
 * one of two routes: for SPIR-V it fixes the description's words as specialisation constants in
 * prepared modules, and for DXIL it compiles small generated entry points and links them with
 * raster libraries. Both routes then meet in pipelineState, which derives the fixed-function state
 * from the same description, and createPipeline, which builds the result. A failure on the way
 * leaves the pipeline null.
 */
#include "renderer/core/raster_shader.h"

#include <xxhash.h>

#include <cstdio>
#include <cstring>

#include "renderer/core/shader_compiler.h"
#include "renderer/core/spirv/spirv_module.h"
#include "renderer/core/spirv/spirv_optimizer.h"

namespace Zaph {

using namespace tarnel;

uint64_t ShaderDescription::hash() const {
    // Hashes the object's raw bytes, the same bytes that operator== compares, so equal
    // descriptions always share a hash. A field added to the struct enters both without further
    // change, and any padding would count as well.
    return XXH3_64bits(this, sizeof(ShaderDescription));
}

bool ShaderDescription::operator==(const ShaderDescription& other) const {
    return std::memcmp(this, &other, sizeof(ShaderDescription)) == 0;
}

std::string ShaderDescription::toHLSL() const {
    // Writes the description as assignments to a local variable, so the compiler sees constants it
    // can fold. An omL of 16 becomes "rp.omL = 16U;".
    std::string text = "RenderParams rp;";
    text += "rp.omL = " + std::to_string(omL) + "U;";
    text += "rp.omH = " + std::to_string(omH) + "U;";
    text += "rp.ccL = " + std::to_string(ccL) + "U;";
    text += "rp.ccH = " + std::to_string(ccH) + "U;";
    text += "rp.flags = " + std::to_string(flags) + ";";
    return text;
}

const std::string& RasterShaderText::prelude() {
    static const std::string text = [] {
        static const char* const lines[] = {
            "#pragma once", "#pragma once", "",
            "uint select_uint(bool cond, uint val1, uint val2) {", "    return select(cond, val1, val2);", "}", "",
            "int select_int(bool cond, int val1, int val2) {", "    return select(cond, val1, val2);", "}", "",
            "typedef uint RenderFlags;", "",
            "struct RenderParams {", "    uint ccL;", "    uint ccH;", "    uint omL;", "    uint omH;",
            "    RenderFlags flags;", "};", ""};
        // Joins the lines with CRLF endings and then appends blank lines until the text holds at
        // least 976 characters. The static initialiser runs once, even when several threads ask at
        // the same time.
        std::string s;
        for (const char* line : lines) {
            s += line;
            s += "\r\n";
        }
        while (s.size() < 976) s += "\r\n";
        return s;
    }();
    return text;
}

RasterShaderText::RasterShaderText(const ShaderDescription& description) {
    // Bit 3 of the flags means the shader has only the smooth colour. The vertex and pixel texts
    // must agree on this, because the flat colour is an output of one and an input of the other.
    const bool smoothOnly = (description.flags & 8) != 0;
    const std::string params = "RenderParams getRenderParams() {" + description.toHLSL() + "; return rp; }";
    // RasterVS is only declared in this text; its body comes from the vertex library at link time,
    // so the declaration must match the library's signature.
    vertexShader = prelude() + params;
    vertexShader +=
        "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out "
        "float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in "
        "float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 "
        "oSmoothColor : COLOR0";
    // Without a flat colour output, oFlatColor becomes a local variable, so the call to RasterVS
    // below can stay the same in both cases.
    vertexShader += smoothOnly ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    vertexShader += "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

    pixelShader = prelude() + params;
    pixelShader +=
        "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);[shader(\"pixel\")]"
        "void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in float4 vertexSmoothColor : "
        "COLOR0";
    if (!smoothOnly) pixelShader += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    pixelShader += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    // The pixel side has no flat input in this case and passes the smooth colour in its place.
    if (smoothOnly) pixelShader += "float4 vertexFlatColor = vertexSmoothColor;";
    // RasterPS returns false for a pixel to be dropped. The second target, pixelAlpha, supplies
    // the SRC1 blend factors that createPipeline selects, while the colour goes to the one real
    // render target.
    pixelShader +=
        "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
        "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
        "pixelAlpha = resultAlpha;}";
}

RenderMultisampling computeMultisampling(uint32_t sampleCount, bool sampleLocationsSupported) {
    RenderMultisampling m;
    // Without programmable sample locations the requested count is ignored and rendering uses one
    // sample.
    if (!sampleLocationsSupported) {
        m.sampleCount = 1;
        return m;
    }
    m.sampleCount = sampleCount;
    // One sample needs no location table, so the function returns before enabling custom
    // locations.
    if (sampleCount < 2) return m;
    m.sampleLocationsEnabled = true;
    static const RenderMultisamplingLocation two[] = {{2, 2}, {6, 6}};
    static const RenderMultisamplingLocation four[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    static const RenderMultisamplingLocation eight[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};
    const RenderMultisamplingLocation* table = nullptr;
    uint32_t count = 0;
    if (sampleCount == 2) table = two, count = 2;
    if (sampleCount == 4) table = four, count = 4;
    if (sampleCount == 8) table = eight, count = 8;
    for (uint32_t i = 0; i < count; i++) m.sampleLocations[i] = table[i];
    return m;
}

namespace {

// Selector values as the blend tests read them: 1 in the P or M field means the memory colour, 3
// in the A or B field means a zero factor.
bool selectsMemory(uint32_t selector) { return selector == 1; }
bool isZero(uint32_t selector) { return selector == 3; }

// Whether a blender cycle reads the memory colour: P is memory and A not zero, or M is memory
// and B not zero.
bool cycleReadsMemory(uint32_t omL, uint32_t cycle) {
    // Each selector takes two bits, with the second cycle's field just below the first's. For
    // cycle 0, omL 0x00400000 gives M = 1 and B = 0, so memory is read; 0x004C0000 gives B = 3, so
    // the memory term vanishes and the result is false.
    const uint32_t p = (omL >> (cycle == 0 ? 30 : 28)) & 3;
    const uint32_t a = (omL >> (cycle == 0 ? 26 : 24)) & 3;
    const uint32_t m = (omL >> (cycle == 0 ? 22 : 20)) & 3;
    const uint32_t b = (omL >> (cycle == 0 ? 18 : 16)) & 3;
    return (selectsMemory(p) && !isZero(a)) || (selectsMemory(m) && !isZero(b));
}

}  // namespace

// Decides whether the pipeline must blend with the target, from the blender selectors and the
// force-blend bit 0x4000. Cycle types 2 and 3 never blend.
bool RasterShader::alphaBlendOf(const ShaderDescription& d) {
    const uint32_t cycle = d.cycleType();
    const bool forceBlend = (d.omL & 0x4000) != 0;
    const uint32_t firstP = (d.omL >> 30) & 3;
    const uint32_t secondP = (d.omL >> 28) & 3;
    switch (cycle) {
    case 3: return false;
    // Without force blend only P matters. An omL of 0x4C000000 has P = 1 and A = 3 and gives true;
    // with the force bit, 0x4C004000 gives false, because the zero factor A cancels the memory
    // colour.
    case 0: return forceBlend ? cycleReadsMemory(d.omL, 0) : selectsMemory(firstP);
    case 1:
        if (forceBlend) return cycleReadsMemory(d.omL, 1) || cycleReadsMemory(d.omL, 0);
        // Only the second cycle drops to the P test here; the first is still judged with its
        // factors.
        return selectsMemory(secondP) || cycleReadsMemory(d.omL, 0);
    default: return false;
    }
}

RasterShader::PipelineCreation RasterShader::pipelineState(const ShaderDescription& d, const RenderMultisampling& multisampling) {
    PipelineCreation c;
    // Cycle type 2 skips this block, so blending, culling and both depth settings keep the
    // defaults of PipelineCreation.
    if (d.cycleType() != 2) {
        c.alphaBlend = alphaBlendOf(d);
        c.culling = (d.flags & 4) != 0;
        // Depth comparison needs bit 0x10 and a value other than 3 in bits 10 and 11: an omL of
        // 0x10 turns it on, 0xC10 leaves it off.
        c.zCmp = (d.omL & 0x10) != 0 && ((d.omL >> 10) & 3) != 3;
        c.zUpd = (d.omL & 0x20) != 0;
    }
    const uint32_t coverage = (d.omL >> 8) & 3;
    // The two-bit field at bit 8 adds coverage for 1 and 3: an omL of 0x100 turns it on, 0x200
    // does not.
    c.cvgAdd = coverage == 1 || coverage == 3;
    c.depthClipOff = (d.flags & 2) != 0;
    c.usesHDR = (d.flags & (1u << 29)) != 0;
    c.multisampling = multisampling;
    return c;
}

const RenderInputSlot* RasterShader::inputSlots() {
    // Position, texture coordinate and colour come from three separate buffers. The strides of 16,
    // 8 and 16 bytes are those of float4, float2 and float4, and must change together with the
    // formats in inputElements and the inputs of VSMain.
    static const RenderInputSlot slots[InputCount] = {
        {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
        {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
        {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA}};
    return slots;
}

const RenderInputElement* RasterShader::inputElements() {
    // Each element starts at offset 0 of its own slot. The array is static because the pipeline
    // description holds only a pointer to it.
    static const RenderInputElement elements[InputCount] = {
        {"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
        {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 1, 0},
        {"COLOR", 0, 2, RenderFormat::R32G32B32A32_FLOAT, 2, 0}};
    return elements;
}

std::unique_ptr<RenderPipeline> RasterShader::createPipeline(const PipelineCreation& c) {
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = c.pipelineLayout;
    desc.vertexShader = c.vertexShader;
    desc.pixelShader = c.pixelShader;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.renderTargetCount = 1;
    // The format must match the target the pipeline draws into, so the HDR flag in the description
    // has to agree with the framebuffer's format.
    desc.renderTargetFormat[0] = c.usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    desc.cullMode = c.culling ? RenderCullMode::FRONT : RenderCullMode::NONE;
    desc.depthClipEnabled = !c.depthClipOff;
    // Writing depth requires the depth test to be on, so an update without comparison enables it
    // with ALWAYS, which lets every fragment through to write.
    desc.depthEnabled = c.zCmp || c.zUpd;
    desc.depthFunction = c.zCmp ? RenderComparisonFunction::LESS : RenderComparisonFunction::ALWAYS;
    desc.depthWriteEnabled = c.zUpd;
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    // ONE and ZERO replace the target's contents; the two cases below change only the factors they
    // need, so they can be combined.
    blend.srcBlend = RenderBlend::ONE;
    blend.dstBlend = RenderBlend::ZERO;
    blend.blendOp = RenderBlendOperation::ADD;
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::ZERO;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = RenderColorWriteEnable::ALL;
    if (c.alphaBlend) {
        blend.blendEnabled = true;
        // Colour is mixed by the alpha of the pixel shader's second output: at 0.25, a quarter of
        // the new colour joins three quarters of the stored one. The alpha written to the target
        // comes from the first output.
        blend.srcBlend = RenderBlend::SRC1_ALPHA;
        blend.dstBlend = RenderBlend::INV_SRC1_ALPHA;
    }
    if (c.cvgAdd) {
        blend.blendEnabled = true;
        // Adds the new alpha to the stored one, so 0.5 over 0.25 gives 0.75, and the UNORM target
        // caps the sum at 1. Colour still replaces unless alphaBlend is set too.
        blend.dstBlendAlpha = RenderBlend::ONE;
    }
    desc.multisampling = c.multisampling;
    desc.inputSlots = inputSlots();
    desc.inputSlotsCount = InputCount;
    desc.inputElements = inputElements();
    desc.inputElementsCount = InputCount;
    desc.specConstants = c.specConstants.empty() ? nullptr : c.specConstants.data();
    desc.specConstantsCount = uint32_t(c.specConstants.size());
    // The device, layout and shader pointers must have been filled in by the caller, since
    // pipelineState does not set them.
    return c.device->createGraphicsPipeline(desc);
}

bool RasterShader::specialize(const ShaderDescription& d, uint32_t sampleCount, const SpirvModule* modules,
                              std::vector<uint8_t>& vertex, std::vector<uint8_t>& pixel) {
    const bool smoothOnly = (d.flags & 8) != 0;
    // The modules array is indexed by SpecializationSlot and must hold every variant. The vertex
    // module depends only on the smooth flag, the pixel module also on whether there is more than
    // one sample.
    const SpirvModule& vertexModule = modules[smoothOnly ? SpecializationSlot::VertexSmooth : SpecializationSlot::VertexFlat];
    const SpirvModule& pixelModule =
        modules[smoothOnly ? (sampleCount > 1 ? SpecializationSlot::PixelSmoothMS : SpecializationSlot::PixelSmooth)
                           : (sampleCount > 1 ? SpecializationSlot::PixelFlatMS : SpecializationSlot::PixelFlat)];
    if (!vertexModule.parsed() || !pixelModule.parsed()) {
        std::fprintf(stderr, "Raster shader 0x%016llX: specialisation module not parsed.\n",
                     static_cast<unsigned long long>(d.hash()));
        return false;
    }
    // Kept per thread so that repeated builds reuse the allocations and concurrent builds do not
    // share values. The ids 0 to 4 are set once; the values are replaced on each call.
    thread_local std::vector<SpecConstant> constants;
    if (constants.empty()) {
        constants.resize(5);
        for (uint32_t i = 0; i < 5; i++) {
            constants[i].specId = i;
            constants[i].values.resize(1);
        }
    }
    // The position is the constant id declared in the shader modules, so this order must not
    // change without changing them.
    constants[0].values[0] = d.omL;
    constants[1].values[0] = d.omH;
    constants[2].values[0] = d.ccL;
    constants[3].values[0] = d.ccH;
    constants[4].values[0] = d.flags;
    // The pixel module is not tried if the vertex module fails. After false, the output vectors
    // may hold partial or older data and must not be used.
    if (!SpirvOptimizer::optimize(vertexModule, constants.data(), 5, vertex, true) ||
        !SpirvOptimizer::optimize(pixelModule, constants.data(), 5, pixel, true)) {
        std::fprintf(stderr, "Raster shader 0x%016llX: specialisation failed; the general pipelines stay in use.\n",
                     static_cast<unsigned long long>(d.hash()));
        return false;
    }
    return true;
}

const RasterLibraries& RasterLibraries::embedded() {
    // This platform's build compiles no DXIL: the libraries are empty, so DXIL keys keep the
    // general pipelines.
    static const RasterLibraries libraries;
    return libraries;
}

namespace {

// The compiler blobs of one DXIL build, released however the build ends.
struct DxilBlobs {
    dxc::IDxcBlob* vertexLibrary = nullptr;
    dxc::IDxcBlob* pixelLibrary = nullptr;
    dxc::IDxcBlob* vertexEntry = nullptr;
    dxc::IDxcBlob* pixelEntry = nullptr;
    dxc::IDxcBlob* vertexLinked = nullptr;
    dxc::IDxcBlob* pixelLinked = nullptr;

    ~DxilBlobs() {
        // Every pointer starts null and is set only by a step that succeeded, so an early return
        // from the build releases exactly what exists by then.
        for (dxc::IDxcBlob* blob : {vertexLibrary, pixelLibrary, vertexEntry, pixelEntry, vertexLinked, pixelLinked}) {
            if (blob != nullptr) blob->Release();
        }
    }
};

}  // namespace

RasterShader::RasterShader(RenderDevice* device, const ShaderDescription& description,
                           const RenderPipelineLayout* pipelineLayout, RenderShaderFormat shaderFormat,
                           const RenderMultisampling& multisampling, const ShaderCompiler* compiler,
                           const SpirvModule* modules, const RasterLibraries* libraries)
    : description(description), device(device) {
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    if (shaderFormat == RenderShaderFormat::SPIRV) {
        // These buffers keep their capacity between builds on one thread; their contents matter
        // only until the shaders below are created.
        thread_local std::vector<uint8_t> vertexWords;
        thread_local std::vector<uint8_t> pixelWords;
        // The SPIR-V route indexes the modules without a null check, so the caller must supply
        // them. The return leaves the pipeline null.
        if (!specialize(description, multisampling.sampleCount, modules, vertexWords, pixelWords)) return;
        vertexShader = device->createShader(vertexWords.data(), vertexWords.size(), "VSMain", shaderFormat);
        pixelShader = device->createShader(pixelWords.data(), pixelWords.size(), "PSMain", shaderFormat);
    } else if (shaderFormat == RenderShaderFormat::DXIL) {
        const RasterLibraries& libs = libraries != nullptr ? *libraries : RasterLibraries::embedded();
        const bool multisampled = multisampling.sampleCount > 1;
        // Only the pixel library has a multisampled variant; the vertex library serves every
        // sample count.
        const void* pixelLibrary = multisampled ? libs.pixelMS : libs.pixel;
        const size_t pixelLibrarySize = multisampled ? libs.pixelMSSize : libs.pixelSize;
        if (compiler == nullptr || !compiler->isUsable() || libs.vertexSize == 0 || pixelLibrarySize == 0) {
            std::fprintf(stderr, "Raster shader 0x%016llX: no shader compiler or raster libraries for DXIL.\n",
                         static_cast<unsigned long long>(description.hash()));
            return;
        }
        const RasterShaderText text(description);
        DxilBlobs blobs;
        compiler->wrap(libs.vertex, libs.vertexSize, &blobs.vertexLibrary);
        compiler->wrap(pixelLibrary, pixelLibrarySize, &blobs.pixelLibrary);
        if (blobs.vertexLibrary == nullptr || blobs.pixelLibrary == nullptr) return;
        // Compiled to a library target rather than a stage target, because RasterVS and RasterPS
        // are declared but not defined in the text. The link step below resolves them.
        compiler->compile(text.vertexShader, L"VSMain", L"lib_6_3", ShaderFormat::DXIL, &blobs.vertexEntry);
        compiler->compile(text.pixelShader, L"PSMain", L"lib_6_3", ShaderFormat::DXIL, &blobs.pixelEntry);
        if (blobs.vertexEntry == nullptr || blobs.pixelEntry == nullptr) return;
        dxc::IDxcBlob* vertexParts[2] = {blobs.vertexEntry, blobs.vertexLibrary};
        const std::wstring vertexNames[2] = {L"RasterVSEntry", L"RasterVSLibrary"};
        // Joins the entry point with the library holding the raster function and produces the
        // final vertex stage. Names and parts are matched by position.
        compiler->link(L"VSMain", L"vs_6_3", vertexParts, vertexNames, 2, &blobs.vertexLinked);
        dxc::IDxcBlob* pixelParts[2] = {blobs.pixelEntry, blobs.pixelLibrary};
        const std::wstring pixelNames[2] = {L"RasterPSEntry", L"RasterPSLibrary"};
        compiler->link(L"PSMain", L"ps_6_3", pixelParts, pixelNames, 2, &blobs.pixelLinked);
        if (blobs.vertexLinked == nullptr || blobs.pixelLinked == nullptr) return;
        vertexShader = device->createShader(blobs.vertexLinked->GetBufferPointer(), blobs.vertexLinked->GetBufferSize(),
                                            "VSMain", shaderFormat);
        pixelShader = device->createShader(blobs.pixelLinked->GetBufferPointer(), blobs.pixelLinked->GetBufferSize(),
                                           "PSMain", shaderFormat);
    } else {
        std::fprintf(stderr, "Raster shader 0x%016llX: no raster libraries for shader format %u.\n",
                     static_cast<unsigned long long>(description.hash()), unsigned(shaderFormat));
        return;
    }
    if (vertexShader == nullptr || pixelShader == nullptr) return;
    // The creation record only borrows the two shaders. They are destroyed when the constructor
    // ends, after the pipeline has been created from them.
    PipelineCreation creation = pipelineState(description, multisampling);
    creation.device = device;
    creation.pipelineLayout = pipelineLayout;
    creation.vertexShader = vertexShader.get();
    creation.pixelShader = pixelShader.get();
    pipeline = createPipeline(creation);
}

// Takes ownership of a pipeline built elsewhere and keeps the description with it; nothing is
// compiled and no device is recorded.
RasterShader::RasterShader(const ShaderDescription& description, std::unique_ptr<RenderPipeline> pipeline)
    : description(description), pipeline(std::move(pipeline)) {}

RasterShader::~RasterShader() = default;

}  // namespace Zaph
