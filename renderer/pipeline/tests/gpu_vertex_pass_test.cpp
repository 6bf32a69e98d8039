// The RSP processing and modification passes on the software Vulkan driver over vertices the
// interpreter recorded: screen positions against the interpreter's own, texture coordinates and
// colours against a model of the vertex maths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "renderer/core/shader_library.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/draw_data_buffers.h"
#include "renderer/pipeline/frames_on_screen.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;
using ZaphTest::Harness;
using ZaphTest::List;

// Feeds four vertices through the interpreter, runs GPU vertex passes over the draw data it
// recorded, and compares the floats read back with the interpreter's screen positions or with the
// same maths redone on the CPU. Scene data goes into the harness's RAM, a display list sets
// viewport and matrices, and direct calls on the RSP load the vertices into the workload. Its
// lists and transforms are then uploaded, the passes write its output buffers, and those are
// copied to readback buffers. Uploads must be recorded before the passes, and a barrier must stand
// between passes and readback copy.
constexpr uint32_t VertexAddress = 0x4000;
// Matrices lie 0x40 bytes apart from here: identity, orthographic and perspective from writeScene,
// then at 0xC0 the model matrix of the last test.
constexpr uint32_t MatrixAddress = 0x3000;
constexpr uint32_t ViewportAddress = 0x3800;
constexpr uint32_t LightAddress = 0x3900;

class VertexPassTest : public VulkanTest {
protected:
    RenderWorker worker{&device(), "Workload Graphics", tarnel::RenderCommandListType::DIRECT};
    std::unique_ptr<ShaderLibrary> library;

    void SetUp() override {
        VulkanTest::SetUp();
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonPipelines(tarnel::test::gpu().renderInterface.get(), &device());
    }
    void TearDown() override {
        library.reset();
        VulkanTest::TearDown();
    }

    // Uploads the workload's lists, runs the vertex passes and reads the three outputs back.
    struct Outputs {
        std::vector<float> pos, tc, col;
    };
    // Makes new uploaders, descriptor sets and readback buffers on each call, so a test can run
    // the same workload twice. The results are copied into vectors before it returns, so they do
    // not depend on a mapped buffer.
    Outputs run(Workload &w) {
        w.updateUploadEnds();
        DrawDataUploads uploads = drawDataUploads(w, false);
        BufferUploader lists(&device()), transforms(&device());
        DeviceBufferAllocator allocator(&device());
        // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(w.ensureVertexOutputs(allocator));
        lists.submit(&worker, uploads.lists);
        transforms.submit(&worker, uploads.transforms);
        RSPDescriptorSets sets(&device());
        const uint64_t n = w.drawData.vertexCount();
        // Byte sizes of four, two and four floats per vertex: 64, 32 and 64 for the four vertices
        // used here.
        const uint64_t sizes[3] = {16 * n, 8 * n, 16 * n};
        std::unique_ptr<tarnel::RenderBuffer> readback[3];
        for (int i = 0; i < 3; i++) {
            readback[i] = device().createBuffer({sizes[i], tarnel::RenderHeapType::READBACK, tarnel::RenderBufferFlag::NONE});
        }
        {
            RenderWorkerExecution execution(&worker);
            // For both uploaders the order is barriers, copies, barriers. The second set has to be
            // recorded before the vertex passes, which read the buffers the copies fill.
            lists.recordBarriersBeforeCopy(&worker);
            transforms.recordBarriersBeforeCopy(&worker);
            lists.recordCopies(&worker);
            transforms.recordCopies(&worker);
            lists.recordBarriersAfterCopy(&worker);
            transforms.recordBarriersAfterCopy(&worker);
            recordVertexPasses(&worker, *library, sets, w, 1.0f, 1.0f);
            EXPECT_EQ(sets.processConstants.vertexStart, 0u);
            tarnel::RenderBufferBarrier barriers[3];
            for (int i = 0; i < 3; i++) {
                barriers[i] = {static_cast<tarnel::RenderBuffer *>(w.rspOutputs[i].buffer.get()),
                               tarnel::RenderBufferAccess::READ};
            }
            // Makes the writes of the passes visible to the copies that follow; without it the
            // readback could hold stale data.
            worker.commandList->barriers(tarnel::RenderBarrierStage::COPY, barriers, 3, nullptr, 0);
            for (int i = 0; i < 3; i++) {
                worker.commandList->copyBufferRegion({readback[i].get(), 0}, {barriers[i].buffer, 0}, sizes[i]);
            }
            lists.waitForCopies();
            transforms.waitForCopies();
        }
        Outputs out;
        std::vector<float> *targets[3] = {&out.pos, &out.tc, &out.col};
        for (int i = 0; i < 3; i++) {
            targets[i]->resize(sizes[i] / 4);
            void *mapped = readback[i]->map();
            std::memcpy(targets[i]->data(), mapped, sizes[i]);
            readback[i]->unmap();
        }
        return out;
    }
};

// A 320 x 240 screen with an orthographic projection over (-128, 128) and four vertices.
void writeScene(Harness &h) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float ortho[16] = {1 / 128.0f, 0, 0, 0, 0, 1 / 128.0f, 0, 0, 0, 0, 1 / 1024.0f, 0, 0, 0, 0, 1};
    // Clip w is 1 - z / 256, from the last column. It stays positive for the depths below, z = 200
    // giving 0.21875 and z = -300 giving 2.171875, so the perspective scene has w on both sides of
    // 1.
    const float perspective[16] = {1 / 128.0f, 0, 0, 0, 0, 1 / 128.0f, 0, 0, 0, 0, -1.0f / 512, -1.0f / 256, 0, 0, 0.5f, 1};
    h.ram.fixedMatrix(MatrixAddress, identity);
    h.ram.fixedMatrix(MatrixAddress + 0x40, ortho);
    h.ram.fixedMatrix(MatrixAddress + 0x80, perspective);
    // Viewport numbers for x and y are in quarter pixels: a scale and a translation of 640 mean
    // 160 pixels each, so clip x = -1 lands on 0 and clip x = 1 on 320.
    const int16_t scale[3] = {640, 480, 511}, translate[3] = {640, 480, 511};
    h.ram.viewport(ViewportAddress, scale, translate);
    // The colour word doubles as the normal when lighting is on: its first three bytes are then
    // read as signed numbers over 127. Vertex 2, with 0x7F00817F, has either the colour bytes 127,
    // 0, 129 or the normal (1, 0, -1), and its last byte stays the alpha.
    h.ram.vertex(VertexAddress + 0, -128, 128, 10, 0, 0, 0x102030FF);
    h.ram.vertex(VertexAddress + 16, 100, 90, -40, 32 * 32, 0, 0x00FF0080);
    h.ram.vertex(VertexAddress + 32, -50, -128, 200, 100, 32 * 32, 0x7F00817F);
    h.ram.vertex(VertexAddress + 48, 128, -77, -300, 32 * 32, 500, 0xFFFFFFFF);
    // Two lights: a directional one (colour, then direction bytes) and the ambient one.
    h.ram.word(LightAddress, 0xC0804000);
    // A light record holds its colour twice, so the same word is written again before the
    // direction.
    h.ram.word(LightAddress + 4, 0xC0804000);
    h.ram.u8(LightAddress + 8, 40);
    h.ram.u8(LightAddress + 9, 80);
    h.ram.u8(LightAddress + 10, 90);
    h.ram.word(LightAddress + 0x10, 0x20202000);
    h.ram.word(LightAddress + 0x14, 0x20202000);
}

// One configuration of the interpreter's state. The mode bits and the two flags have to agree:
// lights goes with 0x20000 and fog with 0x10000, since the flags pick both the set-up calls and
// the formulas the results are checked against. The bits 0x40000 and 0x80000 are tested directly
// to choose the texture coordinate formula.
struct Scene {
    const char *name;
    bool perspective;
    uint32_t geometryMode;
    bool lights;
    bool fog;
};

// Compares positions with posScreen in every scene, while the expected colour, alpha and
// coordinates follow the scene's light, fog and texture generation settings. A new harness per
// scene keeps the state of the one before out of its vertices.
TEST_F(VertexPassTest, ScreenPositionsColoursAndCoordinatesMatchTheInterpreter) {
    const Scene scenes[] = {
        {"unlit", false, 0, false, false},
        {"fog", true, 0x10000, false, true},
        {"lit", false, 0x20000, true, false},
        {"texgen", false, 0x20000 | 0x40000, true, false},
        {"linear texgen", false, 0x20000 | 0x40000 | 0x80000, true, false},
    };
    for (const Scene &scene : scenes) {
        Harness h;
        writeScene(h);
        h.useFamily(GBIUCode::F3DEX2);
        List l;
        // The list sets state and loads no vertices, so that fog, lights and geometry mode can be
        // set by direct calls before loadVertices. The first matrix is the scene's projection, the
        // second the identity modelview.
        l.setColorImage(0, 2, 320, 0x100000)
            .setScissor(0, 0, 0, 1280, 960)
            .ex2Viewport(ViewportAddress)
            .ex2Matrix(MatrixAddress + (scene.perspective ? 0x80 : 0x40), true, true, false)
            .ex2Matrix(MatrixAddress, false, true, false)
            .ex2Texture(0x8000, 0x8000, 0, 0, 1)
            .ex2EndDisplayList();
        h.run(l);
        RSP &rsp = *h.state->rsp;
        if (scene.fog) {
            rsp.setFog(0x1000, 0x0100);
        }
        if (scene.lights) {
            rsp.setLightCount(1);
            rsp.setLight(0, LightAddress);
            rsp.setLight(1, LightAddress + 0x10);
            rsp.setLookAtVectors({0.6f, 0.0f, 0.8f}, {0.0f, 1.0f, 0.0f});
        }
        // State has to be in place before loadVertices, because the draw data ties fog, lights and
        // look-at vectors to the vertices through index lists.
        rsp.setGeometryMode(scene.geometryMode);
        rsp.loadVertices(VertexAddress, 4, 0);
        Workload &w = *h.state->workload;
        const DrawData &d = w.drawData;
        ASSERT_EQ(d.vertexCount(), 4u) << scene.name;
        const Outputs out = run(w);
        for (uint32_t v = 0; v < 4; v++) {
            for (uint32_t c = 0; c < 3; c++) {
                const float cpu = d.posScreen[v * 4 + c];
                // The tolerance grows with the value: 1e-5 up to a magnitude of 1, and about 0.003
                // pixels at x = 320.
                EXPECT_NEAR(out.pos[v * 4 + c], cpu, 1e-5f * std::max(1.0f, std::fabs(cpu)))
                    << scene.name << " vertex " << v << " component " << c;
            }
            const uint8_t *col = &d.srcCol[v * 4];
            // Without lights the colour passes through, so 0x10 comes back as 16 / 255 = 0.063.
            // The fog scene takes this branch too, as fog changes the alpha alone.
            if (!scene.lights) {
                for (uint32_t c = 0; c < 3; c++) {
                    EXPECT_NEAR(out.col[v * 4 + c], col[c] / 255.0f, 1e-6f) << scene.name;
                }
            }
            if (!scene.fog) {
                EXPECT_NEAR(out.col[v * 4 + 3], col[3] / 255.0f, 1e-6f) << scene.name;
            } else {
                // Alpha from the fog: clamp((max(z, 0) / w x multiplier + offset) / 255), z doubled
                // into the clip depth the interpreter recorded.
                const float *clip = &d.posTransformed[v * 4];
                // The fog indices count from one, hence the subtraction.
                const RSPFog &f = d.rspFogVector[d.srcFogIndices[v] - 1];
                const float alpha =
                    std::clamp((std::max(clip[2], 0.0f) / clip[3] * f.multiplier + f.offset) / 255.0f, 0.0f, 1.0f);
                EXPECT_NEAR(out.col[v * 4 + 3], alpha, 1e-5f) << scene.name << " vertex " << v;
            }
            if ((scene.geometryMode & 0x40000) == 0) {
                EXPECT_NEAR(out.tc[v * 2], d.srcTc[v * 2], 1e-4f) << scene.name;
                EXPECT_NEAR(out.tc[v * 2 + 1], d.srcTc[v * 2 + 1], 1e-4f) << scene.name;
            } else {
                // Texture generation: the look-at directions against the normal, as the RSP does.
                const Float3 n{static_cast<int8_t>(col[0]) / 127.0f, static_cast<int8_t>(col[1]) / 127.0f,
                               static_cast<int8_t>(col[2]) / 127.0f};
                // The entry number sits above the two low bits of the index, so they are shifted
                // out.
                const RSPLookAt &L = d.rspLookAtVector[d.srcLookAtIndices[v] >> 2];
                auto dot = [](const Float3 &a, const Float3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
                auto unit = [](Float3 a) {
                    const float len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
                    return len > 0.0f ? Float3{a.x / len, a.y / len, a.z / len} : a;
                };
                // The normal is not brought to unit length, so the dot product can pass 1 in
                // magnitude, where the arc cosine has no value; the clamp keeps it in range.
                // Vertex 2 gives 0.6 - 0.8 = -0.2 for x.
                const float dx = std::clamp(dot(unit(L.x), n), -1.0f, 1.0f);
                const float dy = std::clamp(dot(unit(L.y), n), -1.0f, 1.0f);
                const bool linear = (scene.geometryMode & 0x80000) != 0;
                // Both formulas map -1 to 0, 0 to 512 and 1 to 1024, the constant being 1024 / pi.
                // In between they differ: -0.2 gives 409.6 by the plain formula and about 446.4 by
                // the linear one.
                const float gx = linear ? std::acos(-dx) * 325.9493103027344f : (dx + 1.0f) * 512.0f;
                const float gy = linear ? std::acos(-dy) * 325.9493103027344f : (dy + 1.0f) * 512.0f;
                // The driver's arc cosine is good to about 1e-4 of the result.
                const float ex = d.srcTc[v * 2] / 65536.0f * gx;
                const float ey = d.srcTc[v * 2 + 1] / 65536.0f * gy;
                EXPECT_NEAR(out.tc[v * 2], ex, 2e-4f * std::max(1.0f, std::fabs(ex))) << scene.name << " vertex " << v;
                EXPECT_NEAR(out.tc[v * 2 + 1], ey, 2e-4f * std::max(1.0f, std::fabs(ey))) << scene.name;
            }
        }
        if (scene.lights) {
            // One directional light and the ambient one: ambient + colour x max(n . l, 0), at most 1.
            const RSPLight &light = d.rspLightVector[d.srcLightIndices[0]];
            const RSPLight &ambient = d.rspLightVector[d.srcLightIndices[0] + 1];
            for (uint32_t v = 0; v < 4; v++) {
                const uint8_t *col = &d.srcCol[v * 4];
                const float n[3] = {static_cast<int8_t>(col[0]) / 127.0f, static_cast<int8_t>(col[1]) / 127.0f,
                                    static_cast<int8_t>(col[2]) / 127.0f};
                const float len = std::sqrt(light.posDir[0] * light.posDir[0] + light.posDir[1] * light.posDir[1] +
                                            light.posDir[2] * light.posDir[2]);
                // The direction (40, 80, 90) is not of unit length, hence the division by len
                // below. The modelview is the identity, so normal and light meet without a
                // transform.
                float lambert = 0.0f;
                for (int c = 0; c < 3; c++) {
                    lambert += n[c] * light.posDir[c] / len;
                }
                for (int c = 0; c < 3; c++) {
                    // Vertex 0 has the normal (16, 32, 48) / 127, which gives a dot product of
                    // 0.467 and a red of 0.125 + 0.753 x 0.467 = 0.477. For vertex 2 the product
                    // is negative, so the max leaves the ambient colour alone.
                    const float expected = std::min(ambient.col[c] + light.col[c] * std::max(lambert, 0.0f), 1.0f);
                    EXPECT_NEAR(out.col[v * 4 + c], expected, 1e-5f) << scene.name << " vertex " << v;
                }
            }
        }
    }
}

// Changes two vertices after they were loaded and checks that the GPU ends with the interpreter's
// modified positions. Running the same workload twice shows that the second run starts again from
// the source vertices and does not build on the first one's output.
TEST_F(VertexPassTest, ModificationsAndASecondRecording) {
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    List l;
    l.setColorImage(0, 2, 320, 0x100000)
        .setScissor(0, 0, 0, 1280, 960)
        .ex2Viewport(ViewportAddress)
        .ex2Matrix(MatrixAddress + 0x40, true, true, false)
        .ex2Matrix(MatrixAddress, false, true, false)
        .ex2EndDisplayList();
    h.run(l);
    RSP &rsp = *h.state->rsp;
    rsp.loadVertices(VertexAddress, 4, 0);
    // Screen x and y of vertex 1 (both negative), and a depth with the sign bit set: read signed.
    rsp.modifyVertex(1, 24, (uint32_t(uint16_t(int16_t(-20))) << 16) | uint16_t(int16_t(-36)));
    rsp.modifyVertex(2, 28, 0xFFFF0000u);
    Workload &w = *h.state->workload;
    const DrawData &d = w.drawData;
    ASSERT_FALSE(d.modifyPosUints.empty());
    // A second display frame of the same workload writes the outputs [0, n) again.
    for (int frame = 0; frame < 2; frame++) {
        const Outputs out = run(w);
        for (uint32_t v = 0; v < d.vertexCount(); v++) {
            for (uint32_t c = 0; c < 3; c++) {
                const float cpu = d.posScreen[v * 4 + c];
                EXPECT_NEAR(out.pos[v * 4 + c], cpu, 1e-5f * std::max(1.0f, std::fabs(cpu)))
                    << "frame " << frame << " vertex " << v << " " << c;
            }
        }
    }
    EXPECT_EQ(d.posScreen[1 * 4], -5.0f);
    // 0xFFFF0000 as a signed number with 16 fraction bits is -65536 / 65536 = -1; read unsigned it
    // would be 65535.
    EXPECT_EQ(d.posScreen[2 * 4 + 2], -1.0f);
}

// The orthographic scene's list; `withPrevious` loads the four vertices from records that also
// hold the previous workload's positions, so that they carry velocities.
Workload &loadScene(Harness &h, bool withPrevious, const int16_t (&now)[4][3], const int16_t (&previous)[4][3]) {
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    List l;
    l.setColorImage(0, 2, 320, 0x100000)
        .setScissor(0, 0, 0, 1280, 960)
        .ex2Viewport(ViewportAddress)
        .ex2Matrix(MatrixAddress + 0x40, true, true, false)
        .ex2Matrix(MatrixAddress, false, true, false)
        .ex2EndDisplayList();
    h.run(l);
    // A record with a previous position is the 16-byte vertex followed by three 16-bit
    // coordinates, in a stride of 24 bytes of which the last two are not written.
    const uint32_t stride = withPrevious ? 24 : 16;
    for (uint32_t v = 0; v < 4; v++) {
        const uint32_t at = VertexAddress + 0x100 + v * stride;
        h.ram.vertex(at, now[v][0], now[v][1], now[v][2], 0, 0, 0x808080FF);
        if (withPrevious) {
            for (uint32_t c = 0; c < 3; c++) {
                h.ram.u16(at + 16 + c * 2, static_cast<uint16_t>(previous[v][c]));
            }
        }
    }
    RSP &rsp = *h.state->rsp;
    if (withPrevious) {
        rsp.loadVerticesWithPrevious(VertexAddress + 0x100, 4, 0);
    } else {
        rsp.loadVertices(VertexAddress + 0x100, 4, 0);
    }
    // The reference points into the harness, which therefore has to outlive every use of the
    // workload.
    return *h.state->workload;
}

// A display frame between two workloads: the frame pipeline's recorder runs the vertex passes
// at the frame's weights, so a vertex with a velocity lies where the current weight puts it
// between its previous and its current position.
TEST_F(VertexPassTest, DisplayFrameWeightsPlaceVerticesBetweenWorkloads) {
    const int16_t now[4][3] = {{-100, 80, 10}, {60, 40, -20}, {-20, -100, 30}, {110, -60, 0}};
    const int16_t previous[4][3] = {{-60, 40, 10}, {20, 80, -20}, {-20, -40, 30}, {70, -60, 0}};
    struct Case {
        float previousWeight, currentWeight;
    };
    for (const Case c : {Case{0.0f, 1.0f}, Case{0.5f, 0.5f}, Case{0.75f, 0.25f}}) {
        // The reference: the interpreter's own screen positions of vertices placed there.
        int16_t placed[4][3];
        for (int v = 0; v < 4; v++) {
            for (int k = 0; k < 3; k++) {
                // The differences are multiples of 4, so the weights used here give whole numbers
                // and the rounding loses nothing. Vertex 0 at weight 0.25 has x = -60 + (-40) x
                // 0.25 = -70.
                placed[v][k] = static_cast<int16_t>(
                    std::lround(previous[v][k] + (now[v][k] - previous[v][k]) * c.currentWeight));
            }
        }
        Harness reference;
        // No GPU pass runs for the reference; its posScreen alone is used, and with false the
        // second set of positions is ignored. Because the projection is orthographic, blending in
        // object space and blending in screen space give the same point, so the comparison does
        // not depend on where the blend happens.
        const Workload &expected = loadScene(reference, false, placed, placed);

        Harness h;
        Workload &w = loadScene(h, true, now, previous);
        FrameSharedResources shared;
        FramebufferRecorder recorder(&worker, library.get(), &shared, nullptr, {});
        WorkloadParams params;
        DisplayFrame frame;
        frame.slot = &w;
        frame.params = &params;
        frame.weights = {c.previousWeight, c.currentWeight};
        recorder.bindDrawData(w, frame);
        const uint64_t bytes = 16 * w.drawData.vertexCount();
        std::unique_ptr<tarnel::RenderBuffer> readback =
            device().createBuffer({bytes, tarnel::RenderHeapType::READBACK, tarnel::RenderBufferFlag::NONE});
        {
            RenderWorkerExecution execution(&worker);
            recorder.recordUploads(w);
            // recordUploads has also recorded the vertex passes, so output 0, the screen
            // positions, can be copied once the barrier is in place.
            auto *out = static_cast<tarnel::RenderBuffer *>(w.rspOutputs[0].buffer.get());
            const tarnel::RenderBufferBarrier barrier{out, tarnel::RenderBufferAccess::READ};
            worker.commandList->barriers(tarnel::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
            worker.commandList->copyBufferRegion({readback.get(), 0}, {out, 0}, bytes);
            recorder.endRecording();
        }
        EXPECT_EQ(recorder.rspSets.processConstants.prevFrameWeight, c.previousWeight);
        EXPECT_EQ(recorder.rspSets.processConstants.curFrameWeight, c.currentWeight);
        std::vector<float> pos(bytes / 4);
        std::memcpy(pos.data(), readback->map(), bytes);
        readback->unmap();
        ASSERT_EQ(expected.drawData.vertexCount(), w.drawData.vertexCount());
        for (uint32_t v = 0; v < w.drawData.vertexCount(); v++) {
            for (uint32_t k = 0; k < 2; k++) {
                EXPECT_NEAR(pos[v * 4 + k], expected.drawData.posScreen[v * 4 + k], 1e-3f)
                    << "weight " << c.currentWeight << " vertex " << v << " " << k;
            }
        }
    }
}

// The world pass of an interpolated frame: with previous world transforms that move every vertex
// by (30, -20, 5), the world position lies between the previous and the current one by the
// frame's weights, and the world velocity is their difference.
TEST_F(VertexPassTest, WorldPassBlendsPreviousAndCurrentWorldPositions) {
    // The modelview is the identity, so the world position of a vertex equals the coordinates
    // written here, and the expected values can be formed without a matrix.
    const int16_t now[4][3] = {{-100, 80, 10}, {60, 40, -20}, {-20, -100, 30}, {110, -60, 0}};
    const int16_t previous[4][3] = {{-60, 40, 10}, {20, 80, -20}, {-20, -40, 30}, {70, -60, 0}};
    Harness h;
    Workload &w = loadScene(h, true, now, previous);
    DrawData &d = w.drawData;
    ASSERT_EQ(d.vertexCount(), 4u);
    // Row-vector matrices: the translation is the last row.
    std::vector<Matrix4> moved = d.worldTransforms, inverse = d.worldTransforms;
    // Only the copy is moved; d.worldTransforms stays as the current set. The inverse copy needs
    // no change, since the inverse transpose of the identity is the identity.
    for (Matrix4 &m : moved) {
        m[3] = {m[3].x + 30.0f, m[3].y - 20.0f, m[3].z + 5.0f, m[3].w};
    }
    w.updateUploadEnds();
    DrawDataUploads uploads = drawDataUploads(w, false);
    BufferUploader lists(&device()), transforms(&device()), interpolated(&device());
    DeviceBufferAllocator allocator(&device());
    ASSERT_TRUE(w.ensureVertexOutputs(allocator));
    lists.submit(&worker, uploads.lists);
    transforms.submit(&worker, uploads.transforms);
    // Describes a whole vector as one upload into the given draw buffer slot. begin and end count
    // matrices, not bytes, and data points into the vector, so the vector must not be resized or
    // destroyed while the upload is pending.
    auto upload = [&](std::vector<Matrix4> &matrices, uint32_t index) {
        BufferUpload u;
        u.data = matrices.data();
        u.begin = 0;
        u.end = matrices.size();
        u.stride = sizeof(Matrix4);
        u.bufferFlags = tarnel::RenderBufferFlag::STORAGE;
        u.pair = &w.drawBuffers[index];
        return u;
    };
    interpolated.submit(&worker, {upload(moved, DrawBufferPrevWorldTransforms), upload(inverse, DrawBufferInvTWorldTransforms)});

    constexpr float Previous = 0.25f, Current = 0.75f;
    RSPWorldPass pass(&device());
    w.resetWorldOutputs();
    // update takes the weights and sets the constants and the output size, so it comes before
    // recordDispatch. Four vertices of 16 bytes make the 64 checked below.
    ASSERT_TRUE(pass.update(w, Previous, Current));
    EXPECT_EQ(pass.constants.vertexCount, 4u);
    EXPECT_EQ(w.rspOutputs[3].bytesUsed, 64u);
    const uint64_t bytes = 16 * d.vertexCount();
    std::unique_ptr<tarnel::RenderBuffer> readback[2];
    for (auto &r : readback) {
        r = device().createBuffer({bytes, tarnel::RenderHeapType::READBACK, tarnel::RenderBufferFlag::NONE});
    }
    {
        RenderWorkerExecution execution(&worker);
        BufferUploader *rings[3] = {&lists, &transforms, &interpolated};
        for (BufferUploader *r : rings) r->recordBarriersBeforeCopy(&worker);
        for (BufferUploader *r : rings) r->recordCopies(&worker);
        for (BufferUploader *r : rings) r->recordBarriersAfterCopy(&worker);
        // The world pass runs here without the processing pass before it: its source positions,
        // velocities and matrices come from the uploads recorded above.
        pass.recordDispatch(&worker, *library, w);
        // Output 3 holds the world positions and output 5 the velocities; output 4, the normals,
        // is left to the next test.
        tarnel::RenderBufferBarrier barriers[2] = {
            {static_cast<tarnel::RenderBuffer *>(w.rspOutputs[3].buffer.get()), tarnel::RenderBufferAccess::READ},
            {static_cast<tarnel::RenderBuffer *>(w.rspOutputs[5].buffer.get()), tarnel::RenderBufferAccess::READ}};
        worker.commandList->barriers(tarnel::RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        for (int i = 0; i < 2; i++) {
            worker.commandList->copyBufferRegion({readback[i].get(), 0}, {barriers[i].buffer, 0}, bytes);
        }
        for (BufferUploader *r : rings) r->waitForCopies();
    }
    std::vector<float> position(bytes / 4), velocity(bytes / 4);
    std::memcpy(position.data(), readback[0]->map(), bytes);
    readback[0]->unmap();
    std::memcpy(velocity.data(), readback[1]->map(), bytes);
    readback[1]->unmap();
    const float offset[3] = {30.0f, -20.0f, 5.0f};
    for (uint32_t v = 0; v < 4; v++) {
        for (uint32_t k = 0; k < 3; k++) {
            // Vertex 0 in x: before is -60 + 30 = -30 and after is -100, so the position is -30 x
            // 0.25 - 100 x 0.75 = -82.5 and the velocity is -70.
            const float before = previous[v][k] + offset[k];
            const float after = now[v][k];
            EXPECT_NEAR(position[v * 4 + k], before * Previous + after * Current, 1e-3f) << v << " " << k;
            EXPECT_NEAR(velocity[v * 4 + k], after - before, 1e-3f) << v << " " << k;
        }
        EXPECT_NEAR(position[v * 4 + 3], 1.0f, 1e-6f);
    }
}

// The world pass after the processing pass, for weights 0.25 and 0.75: world positions between
// the previous and the current world transform, world velocities, and normals through the
// inverse-transposed transform, unit length; against the same maths on the CPU.
TEST_F(VertexPassTest, WorldPassWritesPositionsNormalsAndVelocities) {
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    // The modelview: a rotation about z by 30 degrees, scaled by 2, then moved.
    const float c = std::cos(0.5235988f), sn = std::sin(0.5235988f), k = 2.0f;
    // The upper rows hold the scaled rotation and the last row the translation. Unlike the
    // identity of the other tests, this makes a wrong row or column order show up in the results.
    const float model[16] = {k * c, k * sn, 0, 0, -k * sn, k * c, 0, 0, 0, 0, k, 0, 10, -20, 5, 1};
    h.ram.fixedMatrix(MatrixAddress + 0xC0, model);
    List l;
    l.setColorImage(0, 2, 320, 0x100000)
        .setScissor(0, 0, 0, 1280, 960)
        .ex2Viewport(ViewportAddress)
        .ex2Matrix(MatrixAddress + 0x40, true, true, false)
        .ex2Matrix(MatrixAddress + 0xC0, false, true, false)
        .ex2EndDisplayList();
    h.run(l);
    h.state->rsp->setGeometryMode(0x20000);
    h.state->rsp->loadVertices(VertexAddress, 4, 0);
    Workload &w = *h.state->workload;
    DrawData &d = w.drawData;
    ASSERT_EQ(d.vertexCount(), 4u);
    ASSERT_FALSE(d.worldTransforms.empty());
    // The previous frame's transforms: the same one moved by (4, 8, -2); the inverse-transposed
    // ones: the rotation over the scale.
    std::vector<Matrix4> previous = d.worldTransforms, inverseTransposed = d.worldTransforms;
    for (Matrix4 &m : previous) {
        m[3].x += 4.0f, m[3].y += 8.0f, m[3].z -= 2.0f;
    }
    // The upper part is k times a rotation R, and its inverse transpose is R / k, which is the
    // same matrix divided by k x k = 4: 2 cos 30 = 1.732 becomes 0.433. This holds only for a
    // uniform scale. The last row is reset because normals take no translation.
    for (Matrix4 &m : inverseTransposed) {
        for (int r = 0; r < 3; r++) {
            m[r].x /= k * k, m[r].y /= k * k, m[r].z /= k * k;
        }
        m[3] = Float4{0.0f, 0.0f, 0.0f, 1.0f};
    }

    w.updateUploadEnds();
    DrawDataUploads uploads = drawDataUploads(w, false);
    uploads.transforms.push_back({previous.data(), 0, previous.size(), 64, tarnel::RenderBufferFlag::STORAGE, {},
                                  &w.drawBuffers[25]});
    uploads.transforms.push_back({inverseTransposed.data(), 0, inverseTransposed.size(), 64,
                                  tarnel::RenderBufferFlag::STORAGE, {}, &w.drawBuffers[26]});
    BufferUploader lists(&device()), transforms(&device());
    DeviceBufferAllocator allocator(&device());
    ASSERT_TRUE(w.ensureVertexOutputs(allocator));
    lists.submit(&worker, uploads.lists);
    transforms.submit(&worker, uploads.transforms);
    RSPDescriptorSets sets(&device());
    RSPWorldPass world(&device());
    const uint64_t bytes = 16 * d.vertexCount();
    std::unique_ptr<tarnel::RenderBuffer> readback[3];
    for (auto &r : readback) {
        r = device().createBuffer({bytes, tarnel::RenderHeapType::READBACK, tarnel::RenderBufferFlag::NONE});
    }
    {
        RenderWorkerExecution execution(&worker);
        for (BufferUploader *u : {&lists, &transforms}) {
            u->recordBarriersBeforeCopy(&worker);
            u->recordCopies(&worker);
            u->recordBarriersAfterCopy(&worker);
        }
        recordVertexPasses(&worker, *library, sets, w, 0.25f, 0.75f, &world);
        EXPECT_EQ(world.constants.vertexStart, 0u);
        EXPECT_EQ(world.constants.vertexCount, 4u);
        tarnel::RenderBufferBarrier barriers[3];
        for (int i = 0; i < 3; i++) {
            // Outputs 3, 4 and 5 are world position, normal and velocity, in the order of out
            // below.
            barriers[i] = {static_cast<tarnel::RenderBuffer *>(w.rspOutputs[3 + i].buffer.get()),
                           tarnel::RenderBufferAccess::READ};
        }
        worker.commandList->barriers(tarnel::RenderBarrierStage::COPY, barriers, 3, nullptr, 0);
        for (int i = 0; i < 3; i++) {
            worker.commandList->copyBufferRegion({readback[i].get(), 0}, {barriers[i].buffer, 0}, bytes);
        }
        lists.waitForCopies();
        transforms.waitForCopies();
    }
    std::vector<float> out[3];
    for (int i = 0; i < 3; i++) {
        out[i].resize(bytes / 4);
        std::memcpy(out[i].data(), readback[i]->map(), bytes);
        readback[i]->unmap();
    }
    EXPECT_EQ(w.rspOutputs[3].bytesUsed, bytes);

    // Multiplies a row vector by a matrix, one output column at a time. A last component of 1
    // applies the translation and 0 leaves it out, so positions pass 1 and normals 0.
    auto transform = [](const Matrix4 &m, const float p[3], float wComponent) {
        Float4 r;
        const float v[4] = {p[0], p[1], p[2], wComponent};
        float *o = &r.x;
        for (int col = 0; col < 4; col++) {
            o[col] = 0.0f;
            for (int row = 0; row < 4; row++) {
                o[col] += v[row] * (&m[row].x)[col];
            }
        }
        return r;
    };
    for (uint32_t v = 0; v < 4; v++) {
        const uint32_t m = d.srcWorldIndices[v];
        const float p[3] = {d.srcPos[v * 3], d.srcPos[v * 3 + 1], d.srcPos[v * 3 + 2]};
        const float before[3] = {p[0] - d.srcVel[v * 3], p[1] - d.srcVel[v * 3 + 1], p[2] - d.srcVel[v * 3 + 2]};
        const Float4 cur = transform(d.worldTransforms[m], p, 1.0f);
        const Float4 prev = transform(previous[m], before, 1.0f);
        const float *cp = &cur.x, *pp = &prev.x;
        const uint8_t *col = &d.srcCol[v * 4];
        const float n[3] = {static_cast<int8_t>(col[0]) / 127.0f, static_cast<int8_t>(col[1]) / 127.0f,
                            static_cast<int8_t>(col[2]) / 127.0f};
        const Float4 wn = transform(inverseTransposed[m], n, 0.0f);
        const float len = std::sqrt(wn.x * wn.x + wn.y * wn.y + wn.z * wn.z);
        const float *np = &wn.x;
        for (int i = 0; i < 4; i++) {
            // In the last component both points have 1, so the blend gives 0.25 + 0.75 = 1 and the
            // velocity is 0.
            const float position = pp[i] * 0.25f + cp[i] * 0.75f;
            EXPECT_NEAR(out[0][v * 4 + i], position, 1e-4f * std::max(1.0f, std::fabs(position))) << "vertex " << v;
            EXPECT_NEAR(out[2][v * 4 + i], cp[i] - pp[i], 1e-4f) << "vertex " << v;
        }
        for (int i = 0; i < 3; i++) {
            // The scale cancels out in the division by the length. Vertex 3 has the normal (-1,
            // -1, -1) / 127, and since a rotation about z leaves z alone, its z comes out as -1 /
            // sqrt(3) = -0.577.
            EXPECT_NEAR(out[1][v * 4 + i], len > 0.0f ? np[i] / len : np[i], 1e-5f) << "vertex " << v;
        }
        // The velocity of a vertex that did not move is the transforms' difference: (4, 8, -2).
        EXPECT_NEAR(out[2][v * 4 + 0], -4.0f, 1e-4f);
        // Velocity is current minus previous, so a previous transform 8 further along y gives -8.
        EXPECT_NEAR(out[2][v * 4 + 1], -8.0f, 1e-4f);
        EXPECT_NEAR(out[2][v * 4 + 2], 2.0f, 1e-4f);
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
