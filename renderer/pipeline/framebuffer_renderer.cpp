/*
 * Turns the draw calls of framebuffer pairs into a flat list of instructions, then replays that
 * list into a command list. After resetFramebuffers, processWidescreen runs for each pair,
 * appending to the shared instructions and renderIndices vectors and filling one batch.
 * uploadDrawData then submits the collected entries, commitUploads records barriers, copies and
 * vertex passes, and recordFramebufferPair draws a batch by its position in processing order.
 * instructions and renderIndices stay parallel, because the index of an instruction is what the
 * raster shaders receive to find their render indices.
 */
#include "renderer/pipeline/framebuffer_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/color_conversions.h"
#include "renderer/framebuffers/render_worker.h"

namespace Zaph {

namespace {

using tarnel::RenderTextureLayout;

// The sides are fixed at 4 by 4, enough for textures that only have to fill a binding. The caller
// may still change the returned description, as the one-dimensional TMEM blank does.
tarnel::RenderTextureDesc smallTexture(tarnel::RenderFormat format, uint32_t flags,
                                       const tarnel::RenderMultisampling &multisampling) {
    return tarnel::RenderTextureDesc::Texture2D(4, 4, format, flags, multisampling);
}

tarnel::RenderTextureViewDesc view2D(tarnel::RenderFormat format) {
    return tarnel::RenderTextureViewDesc::Texture2D(format);
}

bool sameRect(const PixelRect &a, const PixelRect &b) {
    return a == b;
}

// The draw instruction of one call of a pair (step 6 of processWidescreen): a fill rectangle's
// clear, a vertex test's opening or closing, or a draw with its pipeline, transform and scissor.
// A vertex test stays open across calls; its instruction counts the indices of the calls it tests.
struct PairInstructions {
    // The open test, held as an index into the shared instruction list and not as a pointer, since
    // later push_backs may move the elements; -1 means that none is open. indices counts the
    // indices of the tested draws so far in the pair and is not reset when a test closes, so a
    // second test writes after the first: tested draws of 2 and 5 triangles leave it at 21.
    struct VertexTest {
        int64_t instruction = -1;
        uint32_t indices = 0;
    };

    const FramebufferRenderer::PairContext &context;
    const FramebufferPair &pair;
    const WidescreenPair &wide;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    // Set when the pair has no colour target. The fill value of a clear is then read as a depth
    // and not as a colour.
    bool depthOnly = false;
    std::vector<DrawInstruction> &instructions;
    VertexTest test;

    DrawInstruction forCall(const Projection &projection, const WidescreenPair::ProjectionValues &values,
                            const DrawCall &call, uint32_t k, uint32_t highlight) {
        DrawInstruction I;
        // Two bits, so 0 to 3: 0x00300000 gives 3, a fill. This check comes before the vertex test
        // modes, so a fill call neither opens nor closes a test.
        const uint32_t cycle = (call.otherModeH >> 20) & 3;
        if (cycle == 3) {
            fillClear(I, call, k, highlight);
        } else if (call.vertexTestZMode == 1) {
            I.kind = DrawInstruction::VertexTest;
            I.vertexTest.resolutionScale[0] = scaleX;
            I.vertexTest.resolutionScale[1] = scaleY;
            I.vertexTest.vertexIndex = call.vertexTestZIndex;
            // The source range begins three indices past this call's own start: a faceIndicesStart
            // of 300 gives 303.
            I.vertexTest.srcIndexStart = call.faceIndicesStart + 3;
            I.vertexTest.dstIndexStart = test.indices;
            // Unknown at this point. Each later draw made while the test is open adds its indices
            // to this already stored instruction.
            I.vertexTest.indexCount = 0;
            // This is the index the instruction is about to get. It holds only because
            // processWidescreen appends the returned instruction right after this call, before
            // anything else is added to the list.
            test.instruction = static_cast<int64_t>(instructions.size());
        } else if (call.vertexTestZMode == 2) {
            // The closing call still yields an instruction, though it records nothing, so that
            // instructions and renderIndices keep the same length and numbering.
            I.kind = DrawInstruction::Nothing;
            test.instruction = -1;
        } else {
            draw(I, projection, values, call, k, cycle);
        }
        return I;
    }

    // 6.2: the fill rectangle's clear colour or depth and rectangle.
    void fillClear(DrawInstruction &I, const DrawCall &call, uint32_t k, uint32_t highlight) {
        I.kind = DrawInstruction::Clear;
        if (highlight != 0) {
            // A nonzero highlight takes the place of the fill colour; zero means no highlight.
            const Float4 c = rgba8ToFloat4(highlight);
            I.clearColor[0] = c.x, I.clearColor[1] = c.y, I.clearColor[2] = c.z, I.clearColor[3] = c.w;
        } else if (!depthOnly) {
            // A size code of 3 uses all 32 bits of the fill value. Other sizes use the low half,
            // so 0xF801F801 is converted from 0xF801.
            const Float4 c = pair.colorSiz == 3 ? rgba8ToFloat4(call.fillColor)
                                                : rgba5551ToFloat4(static_cast<uint16_t>(call.fillColor));
            I.clearColor[0] = c.x, I.clearColor[1] = c.y, I.clearColor[2] = c.z, I.clearColor[3] = c.w;
        } else {
            I.clearDepth = depth16ToFloat(static_cast<uint16_t>(call.fillColor));
        }
        I.clearRect = wide.fillRect(call);
        wide.reportEdge(call, k, true);
    }

    // 6.4: a draw, its pipeline (specialised, or the ubershader of its depth test, depth write
    // and third other-mode bit), kind, start, transform and scissor.
    void draw(DrawInstruction &I, const Projection &projection, const WidescreenPair::ProjectionValues &values,
              const DrawCall &call, uint32_t k, uint32_t cycle) {
        const uint32_t L = call.otherModeL;
        // Copies raw bytes, so the call's shaderDescription must hold at least
        // sizeof(I.description) bytes in the same layout.
        std::memcpy(&I.description, call.shaderDescription, sizeof(I.description));
        // Stays null when the context has no pipelines. The instruction is still stored, and
        // recordPairInstructions skips it.
        const tarnel::RenderPipeline *pipeline = nullptr;
        if (context.pipelines != nullptr) {
            // The specialised lookup may be empty, as it is after fromBuiltins, or may return null
            // for a shader it cannot supply. Both cases fall through to an ubershader, so the draw
            // still appears.
            if (!context.ubershadersOnly && context.pipelines->specialised) {
                pipeline = context.pipelines->specialised(I.description);
            }
            if (pipeline == nullptr) {
                // The depth test is left out when both 0xC00 bits are set; recording gives such
                // draws a read-only depth buffer. In cycle mode 2 neither depth test nor depth
                // write applies. With cycle 0, L = 0x30 gives index 1 + 2 = 3, while L = 0xC30
                // gives index 2.
                const bool a = (L & 0x10) != 0 && (L & 0xC00) != 0xC00 && cycle != 2;
                const bool b = (L & 0x20) != 0 && cycle != 2;
                const bool c = (L & 0x100) != 0;
                pipeline = context.pipelines->ubershaders[uint32_t(a) + 2 * uint32_t(b) + 4 * uint32_t(c)];
            }
        }
        I.pipeline = pipeline;
        // Bit 0 tells the recorder to take indices from the vertex test's output buffer. Bits 1
        // and 2 are added below for rectangles.
        I.drawFlags = test.instruction >= 0 ? 1 : 0;
        I.triangleCount = call.triangleCount;
        if (projection.drawsTriangles()) {
            I.kind = DrawInstruction::IndexedTriangles;
            // Under an open test, the draw reads from the place in the output buffer that the test
            // fills for it, so this must be taken before test.indices advances.
            I.start = test.instruction >= 0 ? test.indices : call.faceIndicesStart;
            I.transform = values.transform;
            I.scissor = wide.scissor(call, projection, values, {});
            if (test.instruction >= 0) {
                // Widens the opening instruction to cover this draw and moves the write position
                // on. With test.indices at 6, a draw of two triangles starts at 6, adds 6 to the
                // test's count and leaves the position at 12.
                instructions[test.instruction].vertexTest.indexCount += 3 * call.triangleCount;
                test.indices += 3 * call.triangleCount;
            }
        } else if (projection.kind == ProjectionRectangle) {
            I.kind = DrawInstruction::Rectangle;
            I.start = call.rectIndicesStart;
            const WidescreenPair::RectangleValues rect = wide.rectangle(call);
            I.transform = rect.transform;
            I.scissor = wide.scissor(call, projection, values, rect);
            wide.reportEdge(call, k, false);
            if (context.enhancementFlags[0]) {
                // Bit 1 asks for extra passes over the same rectangle. It needs the two bits from
                // bit 6 to equal 2 and both depth bits clear: L = 0x80 qualifies, L = 0x90 does
                // not.
                if (((L >> 6) & 3) == 2 && (L & 0x30) == 0) {
                    I.drawFlags |= 2;
                }
                // Picks the single extra pass in place of the pair of passes. The recorder looks
                // at this bit only when bit 1 is also set, so on its own it changes nothing.
                if (context.enhancementFlags[1]) {
                    I.drawFlags |= 4;
                }
            }
        } else {
            // These vertices come from the rectangle buffers and are drawn without an index
            // buffer, so the start is a vertex position although the field is named for indices.
            I.kind = DrawInstruction::RawTriangles;
            I.start = call.rectIndicesStart;
            I.transform = values.transform;
            I.scissor = wide.scissor(call, projection, values, {});
        }
    }
};

} // namespace

// Collects raw pointers and takes no ownership, so the builtins must outlive the result. The order
// of extraRectangle matters: the recorder draws entries 0 and 1 one after the other, or entry 2
// alone.
RasterPipelines RasterPipelines::fromBuiltins(const BuiltinPipelines &builtins) {
    RasterPipelines p;
    p.layout = builtins.rasterPipelineLayout.get();
    for (uint32_t i = 0; i < BuiltinPipelines::RasterPipelineCount; i++) {
        p.ubershaders[i] = builtins.rasterPipelines[i].get();
    }
    p.extraRectangle[0] = builtins.postBlendNoiseAddPipeline.get();
    p.extraRectangle[1] = builtins.postBlendNoiseSubPipeline.get();
    p.extraRectangle[2] = builtins.postBlendNoiseSubFullPipeline.get();
    return p;
}

// Combines the cache's builtin ubershaders, if it has any, with a lookup of specialised pipelines.
// The lookup holds the cache by reference, so the cache must outlive every copy of the returned
// value.
RasterPipelines RasterPipelines::fromCache(RasterShaderCache &cache) {
    RasterPipelines p;
    if (BuiltinPipelines *builtins = cache.getBuiltinPipelines()) {
        p = fromBuiltins(*builtins);
    }
    // A null result is a normal answer, not an error: PairInstructions::draw then takes the
    // matching ubershader.
    p.specialised = [&cache](const ShaderDescription &d) -> const tarnel::RenderPipeline * {
        RasterShader *shader = cache.getGPUShader(d);
        return shader != nullptr ? shader->pipeline.get() : nullptr;
    };
    return p;
}

FramebufferRenderer::FramebufferRenderer(tarnel::RenderDevice *device_, const ShaderLibrary *library_)
    : device(device_), library(library_) {
    // Without a device no GPU objects are made here and later steps skip them, but
    // processWidescreen can still build instructions and render indices.
    if (device != nullptr) {
        uploader = std::make_unique<BufferUploader>(device);
    }
    if (device != nullptr && library != nullptr) {
        // The same layout as the raster pipelines' (which carry the acceleration structure where
        // the device can trace rays).
        rasterDescriptorSet =
            std::make_unique<RasterDescriptorSet>(library, device->getCapabilities().raytracing, device);
    }
}

// Call this after the frame's pairs have been processed. The upload covers the render indices
// present now, so a draw added later would have an instruction but no uploaded entry.
void FramebufferRenderer::uploadDrawData(RenderWorker *worker, Workload &w) {
    currentWorkload = &w;
    if (uploader != nullptr) {
        BufferUpload indices;
        indices.data = renderIndices.data();
        // The element count is fixed here, and the data pointer refers straight to the vector's
        // storage, which a later push_back may move.
        indices.end = renderIndices.size();
        indices.stride = sizeof(RenderIndices);
        indices.bufferFlags = tarnel::RenderBufferFlag::STORAGE;
        indices.pair = &renderIndicesBuffer;
        BufferUpload frame;
        frame.data = &frameParams;
        frame.end = 1;
        frame.stride = sizeof(FrameParams);
        frame.bufferFlags = tarnel::RenderBufferFlag::CONSTANT;
        frame.pair = &frameParamsBuffer;
        uploader->submit(worker, {indices, frame});
    }
    updateTextureDescriptors(worker);
    if (rasterDescriptorSet != nullptr && rasterDescriptorSet->get() != nullptr) {
        tarnel::RenderDescriptorSet *set = rasterDescriptorSet->get();
        // The buffers are bound again on each call, after the submit, so the set refers to the
        // ones the buffer pairs hold at this point.
        if (frameParamsBuffer.gpuBuffer != nullptr) {
            set->setBuffer(rasterDescriptorSet->FrParams, frameParamsBuffer.gpuBuffer.get(), sizeof(FrameParams));
        }
        if (renderIndicesBuffer.gpuBuffer != nullptr) {
            const tarnel::RenderBufferStructuredView view{sizeof(RenderIndices)};
            set->setBuffer(rasterDescriptorSet->instanceRenderIndices, renderIndicesBuffer.gpuBuffer.get(), 0, &view);
        }
    }
    if (device != nullptr && vertexTestDescriptorSet == nullptr) {
        vertexTestDescriptorSet = std::make_unique<VertexTestDescriptorSet>(device);
    }
    if (vertexTestDescriptorSet != nullptr && vertexTestDescriptorSet->get() != nullptr) {
        tarnel::RenderDescriptorSet *set = vertexTestDescriptorSet->get();
        // Skips buffers that do not exist. The stride is that of one element: 16 bytes for a
        // screen position, 4 for an index.
        auto bind = [set](uint32_t binding, tarnel::RenderBuffer *buffer, uint32_t stride) {
            if (buffer != nullptr) {
                const tarnel::RenderBufferStructuredView view{stride};
                set->setBuffer(binding, buffer, 0, &view);
            }
        };
        bind(vertexTestDescriptorSet->screenPos, static_cast<tarnel::RenderBuffer *>(w.rspOutputs[0].buffer.get()), 16);
        bind(vertexTestDescriptorSet->srcFaceIndices, w.drawBuffers[11].gpuBuffer.get(), 4);
        // The test's destination is the same buffer that recordPairInstructions binds as index
        // buffer for tested draws. The source above is the one it binds for untested draws.
        bind(vertexTestDescriptorSet->dstFaceIndices, static_cast<tarnel::RenderBuffer *>(w.rspOutputs[6].buffer.get()),
             4);
    }
}

// Records the upload work in phases over all the rings: every barrier before the copies, then the
// copies, then the barriers after them. The vertex passes come after the rings' last barriers
// because they work on the uploaded data, and the texture barriers come at the end.
void FramebufferRenderer::commitUploads(RenderWorker *worker, BufferUploader *const *rings, uint32_t ringCount,
                                        RSPDescriptorSets *rspSets, Workload &w, float previousWeight,
                                        float currentWeight, RSPWorldPass *world) {
    tarnel::RenderCommandList *list = worker->commandList.get();
    // A new texture needs its layout set once before it can be sampled. The flag is raised when
    // the barrier is recorded, so this command list has to be executed for the flag to hold true.
    if (!dummyColorReady && dummyColorTexture != nullptr) {
        const tarnel::RenderTextureBarrier b{dummyColorTexture.get(), RenderTextureLayout::SHADER_READ};
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
        dummyColorReady = true;
    }
    if (!dummyDepthReady && dummyDepthTexture != nullptr) {
        const tarnel::RenderTextureBarrier b{dummyDepthTexture.get(), RenderTextureLayout::DEPTH_READ};
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
        dummyDepthReady = true;
    }
    if (!blankReady && blankTexture != nullptr && blankTMEMTexture != nullptr) {
        const tarnel::RenderTextureBarrier b[2] = {{blankTexture.get(), RenderTextureLayout::SHADER_READ},
                                                   {blankTMEMTexture.get(), RenderTextureLayout::SHADER_READ}};
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, b, 2);
        blankReady = true;
    }
    for (uint32_t i = 0; i < ringCount; i++) {
        rings[i]->recordBarriersBeforeCopy(worker);
    }
    if (uploader != nullptr) {
        uploader->recordBarriersBeforeCopy(worker);
    }
    for (uint32_t i = 0; i < ringCount; i++) {
        rings[i]->recordCopies(worker);
    }
    if (uploader != nullptr) {
        uploader->recordCopies(worker);
    }
    for (uint32_t i = 0; i < ringCount; i++) {
        rings[i]->recordBarriersAfterCopy(worker);
    }
    // Placed after the rings' closing barriers, so the copied workload data can be read by these
    // passes, and before any draw that uses the vertices they produce.
    if (rspSets != nullptr && library != nullptr) {
        recordVertexPasses(worker, *library, *rspSets, w, previousWeight, currentWeight, world);
    }
    if (uploader != nullptr) {
        uploader->recordBarriersAfterCopy(worker);
    }
    // Kept so that resetUploads can wait on the same rings. The pointers are not owned and must
    // stay valid until that wait is over.
    rememberedRings.assign(rings, rings + ringCount);
    if (!pendingTextureBarriers.empty()) {
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, pendingTextureBarriers.data(),
                       static_cast<uint32_t>(pendingTextureBarriers.size()));
    }
}

// Waits for this renderer's own uploader and for the rings given to the last commitUploads. Before
// the first commit there are no remembered rings, and only the uploader is waited on.
void FramebufferRenderer::resetUploads() {
    if (uploader != nullptr) {
        uploader->waitForCopies();
    }
    for (BufferUploader *ring : rememberedRings) {
        ring->waitForCopies();
    }
}

FramebufferRenderer::~FramebufferRenderer() = default;

// Drops the dummies so that the next resetFramebuffers makes new ones. That method creates them
// only when they are missing, so a change of multisampling takes effect on them only after this
// call. The blank textures stay, as their sample count does not depend on it. Views go before the
// textures they were made from.
void FramebufferRenderer::releaseDummyTargets() {
    dummyColorView.reset();
    dummyColorTexture.reset();
    dummyDepthView.reset();
    dummyDepthTexture.reset();
    // The replacement textures start without a usable layout, so commitUploads has to record their
    // barriers again.
    dummyColorReady = false;
    dummyDepthReady = false;
}

// Starts a new set of pairs. The two parallel lists are emptied together, while the batches keep
// their buffers and descriptor sets for reuse. GPU textures are created here only if they do not
// exist yet.
void FramebufferRenderer::resetFramebuffers(RenderWorker *, bool viewUbershaders, float ditherNoiseStrength,
                                            const tarnel::RenderMultisampling &multisampling) {
    instructions.clear();
    renderIndices.clear();
    frameParams.viewUbershaders = viewUbershaders ? 1 : 0;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    // Only the count returns to zero; nextPairBatch then hands out the existing batches again from
    // the first one.
    pendingPairs = 0;
    if (device == nullptr) {
        return;
    }
    const bool usesHDR = library != nullptr && library->usesHDR;
    if (dummyColorTexture == nullptr) {
        // Uses the same format choice as real colour targets, so the dummy can stand in their
        // place in a descriptor set.
        const tarnel::RenderFormat format = RenderTarget::colorBufferFormat(usesHDR);
        dummyColorTexture =
            device->createTexture(smallTexture(format, tarnel::RenderTextureFlag::RENDER_TARGET, multisampling));
        if (dummyColorTexture != nullptr) {
            dummyColorTexture->setName("Framebuffer Renderer Color Dummy");
            dummyColorView = dummyColorTexture->createTextureView(view2D(format));
        }
        dummyColorReady = false;
    }
    if (dummyDepthTexture == nullptr) {
        const tarnel::RenderFormat format = RenderTarget::depthBufferFormat();
        dummyDepthTexture =
            device->createTexture(smallTexture(format, tarnel::RenderTextureFlag::DEPTH_TARGET, multisampling));
        if (dummyDepthTexture != nullptr) {
            dummyDepthTexture->setName("Framebuffer Renderer Depth Dummy");
            dummyDepthView = dummyDepthTexture->createTextureView(view2D(format));
        }
        dummyDepthReady = false;
    }
    if (blankTexture == nullptr) {
        blankTexture = device->createTexture(
            smallTexture(tarnel::RenderFormat::R8G8B8A8_UNORM, tarnel::RenderTextureFlag::NONE, {}));
        if (blankTexture != nullptr) {
            blankTexture->setName("Framebuffer Renderer Blank Texture");
        }
        // Starts from the small two-dimensional description and turns it into a one-dimensional
        // strip of 4096 single-byte texels.
        tarnel::RenderTextureDesc tmem = smallTexture(tarnel::RenderFormat::R8_UINT, tarnel::RenderTextureFlag::NONE, {});
        tmem.dimension = tarnel::RenderTextureDimension::TEXTURE_1D;
        tmem.width = 4096;
        tmem.height = 1;
        blankTMEMTexture = device->createTexture(tmem);
        if (blankTMEMTexture != nullptr) {
            blankTMEMTexture->setName("Framebuffer Renderer Blank TMEM");
        }
        blankReady = false;
    }
}

// Hands out the next batch, growing the vector by one when no earlier one can be reused. After two
// pairs the third call resizes from 2 to 3 and sets up only the last element. The returned
// reference holds until the next call, since growth may move the batches.
FramebufferRenderer::PairBatch &FramebufferRenderer::nextPairBatch() {
    pendingPairs++;
    if (batches.size() < pendingPairs) {
        batches.resize(pendingPairs);
        PairBatch &fresh = batches.back();
        if (device != nullptr) {
            tarnel::RenderBufferDesc desc;
            // FramebufferParams is copied in whole by bindPairTargets, so it must not grow beyond
            // these 256 bytes.
            desc.size = 256;
            desc.heapType = tarnel::RenderHeapType::UPLOAD;
            desc.flags = tarnel::RenderBufferFlag::CONSTANT;
            fresh.paramsBuffer = device->createBuffer(desc);
            // Two sets are needed because the background depth differs: the read set shows the
            // pair's real depth, the write set a dummy.
            fresh.depthReadSet = std::make_unique<FramebufferDescriptorSet>(device);
            fresh.depthWriteSet = std::make_unique<FramebufferDescriptorSet>(device);
        }
    }
    return batches[pendingPairs - 1];
}

void FramebufferRenderer::bindPairTargets(PairBatch &B, const PairContext &p, float sx, float sy) {
    FramebufferParams params;
    // Screen positions are taken to clip space over the pair's viewport, which spans the
    // framebuffer's scaled width. A target never shrinks, so after the output shape narrows (a
    // window made less wide) it may be wider than that: mapping over the target's width then
    // would squeeze the scene towards the left edge.
    params.resolution[0] = p.fbWidth != 0 ? static_cast<float>(p.fbWidth) : static_cast<float>(p.targetWidth) / sx;
    // targetHeight counts scaled pixels whereas fbWidth is unscaled, so only the height is
    // divided: 960 at a scale of 4 gives 240. The scales must not be zero, which processWidescreen
    // ensures.
    params.resolution[1] = static_cast<float>(p.targetHeight) / sy;
    params.resolutionScale[0] = sx;
    params.resolutionScale[1] = sy;
    params.horizontalMisalignment = p.horizontalMisalignment;
    if (B.paramsBuffer != nullptr) {
        // Writes directly into upload memory that draws read when they execute, so the GPU must be
        // done with this batch's previous use before it is filled again.
        if (void *mapped = B.paramsBuffer->map()) {
            std::memcpy(mapped, &params, sizeof(params));
            B.paramsBuffer->unmap();
        }
    }
    RenderTarget *color = p.entry != nullptr ? p.entry->colorTarget : nullptr;
    RenderTarget *depth = p.entry != nullptr ? p.entry->depthTarget : nullptr;
    // A pair without a colour target gets the dummy, so that the slot still has a texture.
    tarnel::RenderTexture *colorTexture = color != nullptr ? color->resolvedOrMainTexture() : dummyColorTexture.get();
    tarnel::RenderTextureView *colorView = color != nullptr ? color->resolvedOrMainView() : dummyColorView.get();
    for (FramebufferDescriptorSet *set : {B.depthReadSet.get(), B.depthWriteSet.get()}) {
        if (set == nullptr || set->get() == nullptr) {
            continue;
        }
        set->get()->setBuffer(set->FbParams, B.paramsBuffer.get(), sizeof(FramebufferParams));
        if (colorTexture != nullptr) {
            set->get()->setTexture(set->gColor, colorTexture, RenderTextureLayout::SHADER_READ, colorView);
        }
    }
    // While this set is in use the depth buffer is attached read-only, which lets shaders read the
    // same texture they test against.
    if (B.depthReadSet != nullptr && B.depthReadSet->get() != nullptr && depth != nullptr && depth->texture != nullptr) {
        B.depthReadSet->get()->setTexture(B.depthReadSet->gBackgroundDepth, depth->texture.get(),
                                          RenderTextureLayout::DEPTH_READ, depth->textureView.get());
    }
    // Here the real depth is attached for writing and cannot be sampled as well, so the dummy
    // fills the slot.
    if (B.depthWriteSet != nullptr && B.depthWriteSet->get() != nullptr && dummyDepthTexture != nullptr) {
        B.depthWriteSet->get()->setTexture(B.depthWriteSet->gBackgroundDepth, dummyDepthTexture.get(),
                                           RenderTextureLayout::DEPTH_READ, dummyDepthView.get());
    }

}

// Prepares one pair for recording without touching a command list. Each call uses up a batch, even
// when the pair index is out of range, so batches are numbered by order of calls and not by
// p.pairIndex.
void FramebufferRenderer::processWidescreen(const PairContext &p) {
    // 1. The pair's batch entry, with its constant buffer and framebuffer sets.
    PairBatch &B = nextPairBatch();
    // Shared by the whole renderer and not stored per batch: recording uses the values of the last
    // processed pair for every batch, and the pipelines must stay alive until then.
    currentPipelines = p.pipelines;
    currentWorkload = p.workload;

    // 2. The framebuffer parameters and the colour and depth textures of both sets.
    const float sx = p.resolutionScale[0] > 0.0f ? p.resolutionScale[0] : 1.0f;
    // A scale that is zero or negative becomes 1, which keeps the divisions in bindPairTargets
    // valid.
    const float sy = p.resolutionScale[1] > 0.0f ? p.resolutionScale[1] : 1.0f;
    bindPairTargets(B, p, sx, sy);
    RenderTarget *color = p.entry != nullptr ? p.entry->colorTarget : nullptr;

    // 4. The batch's lists, entry and full-target viewport.
    B.indexLists.clear();
    B.listEntries.clear();
    B.entry = p.entry;
    B.viewport = {};
    // The width is scaled here but the height is not, because targetHeight is already in target
    // pixels. A framebuffer 320 wide at a scale of 4 gives a viewport 1280 wide, even on a wider
    // target.
    B.viewport.width = static_cast<float>(p.fbWidth) * sx;
    B.viewport.height = static_cast<float>(p.targetHeight);
    B.sampleCount = color != nullptr ? std::max<uint32_t>(1, color->multisampling.sampleCount) : 1;

    // The batch keeps its entry but has no lists, so recording it sets up the targets and marks
    // them dirty without drawing.
    if (p.workload == nullptr || p.pairIndex >= p.workload->framebufferPairCount) {
        return;
    }
    const Workload &w = *p.workload;
    const FramebufferPair &pair = w.framebufferPairs[p.pairIndex];
    // 5. The derived widescreen values.
    WidescreenInputs in;
    in.fbWidth = p.fbWidth;
    in.targetHeight = p.targetHeight;
    in.scaleX = sx;
    in.scaleY = sy;
    in.sourceAspect = p.sourceAspect;
    in.targetAspect = p.targetAspect;
    in.extendedFraction = p.extendedFraction;
    in.misalignment = p.horizontalMisalignment;
    const WidescreenPair wide(pair, w.drawData, in);

    // 6. The instructions of the calls, projection by projection, within the budget.
    std::vector<uint32_t> list;
    // A new walker for each pair, so no vertex test stays open from one pair to the next and the
    // tested index count starts again at zero.
    PairInstructions walk{p, pair, wide, sx, sy, color == nullptr, instructions};
    uint32_t added = 0;
    // The budget counts calls across the projections of this pair and stops both loops. With a
    // budget of 10 and projections of 6 and 8 calls, the second one contributes 4.
    for (uint32_t j = 0; j < pair.projectionCount && added < p.callBudget; j++) {
        const Projection &projection = pair.projections[j];
        // A projection with a null scissor is dropped whole: it adds no instructions and uses none
        // of the budget.
        if (projection.scissor.isNull()) {
            continue;
        }
        const WidescreenPair::ProjectionValues values = wide.projection(projection);
        wide.reportProjection(projection, values);
        for (uint32_t k = 0; k < projection.drawCallCount && added < p.callBudget; k++, added++) {
            const DrawCall &call = projection.drawCalls[k];
            RenderIndices ri;
            ri.instanceIndex = call.callId;
            ri.faceIndicesStart = call.faceIndicesStart;
            ri.rdpTileIndex = call.rdpTileIndex;
            ri.rdpTileCount = call.rdpTileCount;
            // The inspector writes the colour while this thread renders.
            const uint32_t highlight =
                std::atomic_ref<uint32_t>(const_cast<uint32_t &>(call.highlightColor)).load(std::memory_order_relaxed);
            // The value loaded once above serves both this entry and the clear colour, so the two
            // agree even if the inspector changes it in between.
            ri.highlightColor = highlight;
            // One entry for every call, including clears and closings of vertex tests, keeps this
            // vector in step with instructions.
            renderIndices.push_back(ri);
            const DrawInstruction I = walk.forCall(projection, values, call, k, highlight);
            // The index is taken before the push, so it names the instruction added on the next
            // line.
            list.push_back(static_cast<uint32_t>(instructions.size()));
            instructions.push_back(I);
        }
    }
    // 7. The pair's list, when it produced instructions.
    if (!list.empty()) {
        // Stores the position the list is about to take in indexLists. A pair with no instructions
        // gets no entry, so the recorder never sees an empty list.
        B.listEntries.push_back(static_cast<uint32_t>(B.indexLists.size()));
        B.indexLists.push_back(std::move(list));
    }
}

// What has already been set on the command list, so that repeated state is not recorded again.
// depthMode is 0 for writable depth and 1 for read-only. A kind of 0 means no vertex buffers are
// bound yet, so none of the three draw kinds may have the value 0.
struct FramebufferRenderer::RecordState {
    uint32_t depthMode = 0;
    uint32_t kind = 0;
    uint32_t indexChoice = 0;
    const tarnel::RenderPipeline *pipeline = nullptr;
    PixelRect scissor;
    bool rasterBound = false;
};

// Sets the layout, descriptor sets and viewport for drawing, and forgets the cached state so that
// the next draw sets its own again. It runs at the start of each list and after each vertex test,
// whose compute work replaces the pipeline.
void FramebufferRenderer::bindRasterState(tarnel::RenderCommandList *list, PairBatch &B, RecordState &s) {
    if (B.entry == nullptr || B.entry->colorTarget == nullptr) {
        s.rasterBound = false;
        return;
    }
    if (currentPipelines != nullptr && currentPipelines->layout != nullptr) {
        list->setGraphicsPipelineLayout(currentPipelines->layout);
        if (rasterDescriptorSet != nullptr && rasterDescriptorSet->get() != nullptr) {
            list->setGraphicsDescriptorSet(rasterDescriptorSet->get(), 0);
        }
        if (textureDescriptorSet != nullptr && textureDescriptorSet->get() != nullptr) {
            list->setGraphicsDescriptorSet(textureDescriptorSet->get(), 1);
        }
        if (tmemDescriptorSet != nullptr && tmemDescriptorSet->get() != nullptr) {
            list->setGraphicsDescriptorSet(tmemDescriptorSet->get(), 2);
        }
        // Set 3 follows the current depth mode, so a rebind after a vertex test keeps the
        // read-only set.
        FramebufferDescriptorSet *fb = s.depthMode == 1 ? B.depthReadSet.get() : B.depthWriteSet.get();
        if (fb != nullptr && fb->get() != nullptr) {
            list->setGraphicsDescriptorSet(fb->get(), 3);
        }
    }
    list->setViewports(&B.viewport, 1);
    s.kind = 0;
    s.indexChoice = 0;
    s.pipeline = nullptr;
    s.scissor = {};
    s.rasterBound = true;
}

// Moves the depth buffer between writable and read-only use. Three things have to change together:
// the texture's layout, the framebuffer it is attached through and the set at slot 3. If one were
// left behind, a draw would sample or write the depth in the wrong layout.
void FramebufferRenderer::switchDepthMode(tarnel::RenderCommandList *list, PairBatch &B, RecordState &s,
                                          uint32_t mode) {
    if (s.depthMode == mode || B.entry == nullptr) {
        return;
    }
    s.depthMode = mode;
    if (B.entry->depthTarget != nullptr && B.entry->depthTarget->texture != nullptr) {
        const tarnel::RenderTextureBarrier barrier{
            B.entry->depthTarget->texture.get(),
            mode == 1 ? RenderTextureLayout::DEPTH_READ : RenderTextureLayout::DEPTH_WRITE};
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    }
    const tarnel::RenderFramebuffer *fb =
        mode == 1 ? B.entry->readOnlyDepthFramebuffer.get() : B.entry->framebuffer.get();
    if (fb != nullptr) {
        list->setFramebuffer(fb);
    }
    // Without raster state no layout is set to take the descriptor set. A later bindRasterState
    // picks the right one from depthMode.
    if (s.rasterBound && currentPipelines != nullptr && currentPipelines->layout != nullptr) {
        FramebufferDescriptorSet *set = mode == 1 ? B.depthReadSet.get() : B.depthWriteSet.get();
        if (set != nullptr && set->get() != nullptr) {
            list->setGraphicsDescriptorSet(set->get(), 3);
        }
    }
}

// Records a prepared batch into the worker's command list. pairIndex counts processWidescreen
// calls since the last reset. An index past them, or a batch without an entry, records nothing.
void FramebufferRenderer::recordFramebufferPair(RenderWorker *worker, uint32_t pairIndex) {
    if (worker == nullptr || worker->commandList == nullptr || pairIndex >= pendingPairs) {
        return;
    }
    tarnel::RenderCommandList *list = worker->commandList.get();
    PairBatch &B = batches[pairIndex];
    RenderFramebufferCache::Entry *E = B.entry;
    if (E == nullptr) {
        return;
    }
    std::vector<tarnel::RenderTextureBarrier> barriers;
    if (E->colorTarget != nullptr && E->colorTarget->texture != nullptr) {
        barriers.push_back({E->colorTarget->texture.get(), RenderTextureLayout::COLOR_WRITE});
    }
    // Asked for at the start of every pair, which also covers a depth buffer that an earlier pair
    // left in its read-only layout.
    if (E->depthTarget != nullptr && E->depthTarget->texture != nullptr) {
        barriers.push_back({E->depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE});
    }
    if (!barriers.empty()) {
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(),
                       static_cast<uint32_t>(barriers.size()));
    }
    if (E->framebuffer != nullptr) {
        list->setFramebuffer(E->framebuffer.get());
    }
    RecordState state;
    for (uint32_t entry : B.listEntries) {
        // A list starts with writable depth. Slot 3 needs no change here, because
        // recordPairInstructions begins with bindRasterState, which chooses the set from
        // depthMode.
        if (state.depthMode == 1) {
            if (E->depthTarget != nullptr && E->depthTarget->texture != nullptr) {
                const tarnel::RenderTextureBarrier barrier{E->depthTarget->texture.get(),
                                                           RenderTextureLayout::DEPTH_WRITE};
                list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
            }
            if (E->framebuffer != nullptr) {
                list->setFramebuffer(E->framebuffer.get());
            }
            state.depthMode = 0;
        }
        recordPairInstructions(worker, B, B.indexLists[entry], state);
    }
    if (E->colorTarget != nullptr) {
        E->colorTarget->markDirty();
    }
    if (E->depthTarget != nullptr) {
        E->depthTarget->markDirty();
    }
}

// Replays the instructions at the given indices in order, recording state only where it differs
// from the last draw. Draws and vertex tests need the raster state; clears do not.
void FramebufferRenderer::recordPairInstructions(RenderWorker *worker, PairBatch &B, const std::vector<uint32_t> &indices,
                                                 RecordState &s) {
    tarnel::RenderCommandList *list = worker->commandList.get();
    RenderFramebufferCache::Entry *E = B.entry;
    bindRasterState(list, B, s);
    const Workload *w = currentWorkload;
    for (uint32_t n : indices) {
        const DrawInstruction &I = instructions[n];
        switch (I.kind) {
        case DrawInstruction::IndexedTriangles:
        case DrawInstruction::RawTriangles:
        case DrawInstruction::Rectangle: {
            // A pair whose colour image is its depth image binds no raster state: only its clears record.
            if (!s.rasterBound) {
                break;
            }
            const uint32_t choice = I.drawFlags & 1;
            // Vertex buffers are bound again when the kind changes, and for indexed draws also
            // when the index source flips between the original and the tested indices. Two
            // rectangles in a row bind nothing new.
            if (I.kind != s.kind || (I.kind == DrawInstruction::IndexedTriangles && choice != s.indexChoice)) {
                if (w != nullptr) {
                    const tarnel::RenderInputSlot slots[3] = {{0, 16}, {1, 8}, {2, 16}};
                    if (I.kind == DrawInstruction::IndexedTriangles) {
                        const uint64_t vertices = w->drawData.vertexCount();
                        tarnel::RenderVertexBufferView views[3];
                        const uint32_t strides[3] = {16, 8, 16};
                        bool ready = true;
                        for (uint32_t i = 0; i < 3; i++) {
                            auto *buffer = static_cast<tarnel::RenderBuffer *>(w->rspOutputs[i].buffer.get());
                            // The streams are bound together or not at all, so one missing buffer
                            // leaves the earlier bindings in place.
                            ready = ready && buffer != nullptr;
                            views[i].buffer = tarnel::RenderBufferReference(buffer);
                            views[i].size = static_cast<uint32_t>(strides[i] * vertices);
                        }
                        // Tested draws read the indices written by the vertex test, and their
                        // start values were counted from the beginning of that buffer. Other draws
                        // read the uploaded face indices.
                        tarnel::RenderBuffer *indexBuffer =
                            choice != 0 ? static_cast<tarnel::RenderBuffer *>(w->rspOutputs[6].buffer.get())
                                        : w->drawBuffers[11].gpuBuffer.get();
                        if (ready && indexBuffer != nullptr) {
                            list->setVertexBuffers(0, views, 3, slots);
                            tarnel::RenderIndexBufferView index;
                            index.buffer = tarnel::RenderBufferReference(indexBuffer);
                            index.size = static_cast<uint32_t>(
                                choice != 0 ? w->rspOutputs[6].capacity
                                            : (w->drawData.faceIndices.size() * 4) & ~uint64_t(3));
                            index.format = tarnel::RenderFormat::R32_UINT;
                            list->setIndexBuffer(&index);
                        }
                    } else {
                        // Four floats of position a vertex: the views hold that many vertices.
                        const uint64_t count = w->drawData.rectPositions.size() / 4;
                        tarnel::RenderVertexBufferView views[3];
                        const uint32_t strides[3] = {16, 8, 16};
                        bool ready = true;
                        // The three rectangle streams have the same strides as the indexed ones.
                        // With 24 position floats there are 6 vertices, so the views span 96, 48
                        // and 96 bytes.
                        for (uint32_t i = 0; i < 3; i++) {
                            tarnel::RenderBuffer *buffer = w->drawBuffers[27 + i].gpuBuffer.get();
                            ready = ready && buffer != nullptr;
                            views[i].buffer = tarnel::RenderBufferReference(buffer);
                            views[i].size = static_cast<uint32_t>(strides[i] * count);
                        }
                        if (ready) {
                            list->setVertexBuffers(0, views, 3, slots);
                        }
                    }
                }
                s.kind = I.kind;
                s.indexChoice = choice;
            }
            // Nothing to draw with (a pipeline that could not be made, or none yet) records nothing.
            if (!(I.scissor.left < I.scissor.right && I.scissor.top < I.scissor.bottom) || I.pipeline == nullptr) {
                // Leaves the switch before the depth mode or any cached state below is touched, so
                // a skipped draw has no effect on the depth mode of the next one.
                break;
            }
            const uint32_t L = I.description.omL;
            // Both 0xC00 bits ask for read-only depth, otherwise the write bit asks for writable
            // depth. A draw with neither keeps the current mode, which saves a barrier: for 0xC10,
            // 0x10, 0x30 in turn the depth is read-only, stays so, then becomes writable.
            if ((L & 0xC00) == 0xC00) {
                switchDepthMode(list, B, s, 1);
            } else if ((L & 0x20) != 0) {
                switchDepthMode(list, B, s, 0);
            }
            if (!sameRect(I.scissor, s.scissor)) {
                const tarnel::RenderRect r{I.scissor.left, I.scissor.top, I.scissor.right, I.scissor.bottom};
                list->setScissors(&r, 1);
                s.scissor = I.scissor;
            }
            if (I.pipeline != s.pipeline) {
                list->setPipeline(I.pipeline);
                s.pipeline = I.pipeline;
            }
            RasterParams params;
            // The instruction's index is also the index of its entry in the uploaded render
            // indices, which is why both vectors must grow together.
            params.renderIndex = n;
            params.screenScale[0] = I.transform.scale[0];
            params.screenScale[1] = I.transform.scale[1];
            params.screenOffset[0] = I.transform.offset[0];
            params.screenOffset[1] = I.transform.offset[1];
            list->setGraphicsPushConstants(0, &params, 0, sizeof(params));
            // The same start value means a first index for indexed draws and a first vertex for
            // the others. It is a lambda because the extra rectangle passes repeat exactly this
            // draw.
            auto draw = [&] {
                if (I.kind == DrawInstruction::IndexedTriangles) {
                    list->drawIndexedInstanced(3 * I.triangleCount, 1, I.start, 0, 0);
                } else {
                    list->drawInstanced(3 * I.triangleCount, 1, I.start, 0);
                }
            };
            draw();
            if ((I.drawFlags & 2) != 0 && currentPipelines != nullptr) {
                // The extra passes reuse the push constants, scissor and buffers already set and
                // change only the pipeline.
                if ((I.drawFlags & 4) != 0) {
                    list->setPipeline(currentPipelines->extraRectangle[2]);
                    draw();
                } else {
                    list->setPipeline(currentPipelines->extraRectangle[0]);
                    draw();
                    list->setPipeline(currentPipelines->extraRectangle[1]);
                    draw();
                }
                // The pipeline now bound is not the instruction's own, so forgetting it makes the
                // next draw set its pipeline even if it is the same as this one's.
                s.pipeline = nullptr;
            }
            break;
        }
        case DrawInstruction::Clear: {
            const RenderTarget *target = E->colorTarget != nullptr ? E->colorTarget : E->depthTarget;
            // A clear that covers the target exactly is passed without a rectangle, as a clear of
            // the whole attachment. On a 1280 by 960 target that takes the rectangle 0, 0, 1280,
            // 960; a rectangle that differs in any edge is passed as it is.
            const bool full = target != nullptr && I.clearRect.left == 0 && I.clearRect.top == 0 &&
                              I.clearRect.right == static_cast<int32_t>(target->width) &&
                              I.clearRect.bottom == static_cast<int32_t>(target->height);
            const tarnel::RenderRect r{I.clearRect.left, I.clearRect.top, I.clearRect.right, I.clearRect.bottom};
            if (E->colorTarget != nullptr) {
                const tarnel::RenderColor c{I.clearColor[0], I.clearColor[1], I.clearColor[2], I.clearColor[3]};
                list->clearColor(0, c, full ? nullptr : &r, full ? 0 : 1);
            } else {
                // Clears the depth and leaves the stencil alone. The depth is writable here:
                // without a colour target, draws and vertex tests are skipped, so nothing in the
                // pair can have switched it to read-only.
                list->clearDepthStencil(true, false, I.clearDepth, 0, full ? nullptr : &r, full ? 0 : 1);
            }
            break;
        }
        case DrawInstruction::VertexTest: {
            // Needs the raster state (the colour target's sample count) like every draw.
            if (!s.rasterBound || library == nullptr || w == nullptr) {
                break;
            }
            // The test reads the depth drawn so far through the read set, so the buffer must leave
            // its writable state first.
            switchDepthMode(list, B, s, 1);
            auto *output = static_cast<tarnel::RenderBuffer *>(w->rspOutputs[6].buffer.get());
            // The single-sample variant unless the colour target is multisampled.
            const bool multisampled = B.sampleCount > 1;
            const tarnel::RenderPipeline *pipeline =
                multisampled ? library->rspVertexTestZMSPipeline.get() : library->rspVertexTestZPipeline.get();
            const tarnel::RenderPipelineLayout *layout =
                multisampled ? library->rspVertexTestZMSLayout.get() : library->rspVertexTestZLayout.get();
            if (output == nullptr || pipeline == nullptr || layout == nullptr) {
                break;
            }
            // The output buffer is made writable for the dispatch and readable again afterwards,
            // so that the tested draws take their indices only once the test has written them.
            tarnel::RenderBufferBarrier toWrite{output, tarnel::RenderBufferAccess::WRITE};
            list->barriers(tarnel::RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            list->setPipeline(pipeline);
            list->setComputePipelineLayout(layout);
            // indexCount is complete by now because the whole pair was processed before recording
            // began; the draws under the test kept adding to it until then.
            list->setComputePushConstants(0, &I.vertexTest, 0, sizeof(I.vertexTest));
            if (vertexTestDescriptorSet != nullptr && vertexTestDescriptorSet->get() != nullptr) {
                list->setComputeDescriptorSet(vertexTestDescriptorSet->get(), 0);
            }
            if (B.depthReadSet != nullptr && B.depthReadSet->get() != nullptr) {
                list->setComputeDescriptorSet(B.depthReadSet->get(), 1);
            }
            list->dispatch(1, 1, 1);
            tarnel::RenderBufferBarrier toRead{output, tarnel::RenderBufferAccess::READ};
            list->barriers(tarnel::RenderBarrierStage::GRAPHICS, &toRead, 1, nullptr, 0);
            // The dispatch put a compute pipeline on the list, so the raster state and the cached
            // values have to be set up afresh before the next draw.
            bindRasterState(list, B, s);
            break;
        }
        // Instructions that close a vertex test land here and record nothing.
        default: break;
        }
    }
}

} // namespace Zaph
