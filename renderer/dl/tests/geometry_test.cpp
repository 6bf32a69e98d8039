/*
 * Drives the RSP and RDP state with small hand-built command lists, or by direct calls, and checks
 * what is recorded in the current workload. A typical test writes a scene into RAM, installs a
 * command set, runs a list and then reads vertices, faces, draw calls and framebuffer pairs back.
 * A draw call stays open in the state until it is submitted, and a flush hands the workload to the
 * sink and starts a new one, so the moment of reading matters. Texture loads are only recorded at
 * first; the tests replay them to see the bytes arrive in TMEM.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "renderer/dl/gbi_handlers.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;

constexpr uint32_t VertexAddress = 0x4000;
// The modelview matrix is stored here and the projection 0x40 bytes further on, which is the size
// of one fixed-point matrix.
constexpr uint32_t MatrixAddress = 0x3000;
constexpr uint32_t ViewportAddress = 0x3800;
constexpr uint32_t ColorImage = 0x100000;

// A 320x240 screen, an orthographic projection mapping (-128..128) on both axes onto it and an
// identity modelview.
void writeScene(Harness &h) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float ortho[16] = {1 / 128.0f, 0, 0, 0, 0, 1 / 128.0f, 0, 0, 0, 0, 1 / 1024.0f, 0, 0, 0, 0, 1};
    h.ram.fixedMatrix(MatrixAddress, identity);
    h.ram.fixedMatrix(MatrixAddress + 0x40, ortho);
    // Viewport values are in quarter pixels: 640 / 4 = 160 is both half the width and the centre,
    // so x = 128 becomes 160 + 160 = 320. The y axis is turned over, so y = 128 lands on row 0 and
    // y = -128 on row 240.
    const int16_t scale[3] = {640, 480, 511}, translate[3] = {640, 480, 511};
    h.ram.viewport(ViewportAddress, scale, translate);
    // Counter-clockwise on screen: (0,0), (320,0), (0,240) and more.
    h.ram.vertex(VertexAddress + 0, -128, 128, 0, 0, 0, 0x000000FF);
    // Texture coordinates carry five fractional bits, so 32 * 32 stands for 32 texels.
    h.ram.vertex(VertexAddress + 16, 128, 128, 0, 32 * 32, 0, 0x00FF00FF);
    h.ram.vertex(VertexAddress + 32, -128, -128, 0, 0, 32 * 32, 0x0000FFFF);
    h.ram.vertex(VertexAddress + 48, 128, -128, 0, 32 * 32, 32 * 32, 0xFFFFFFFF);
}

// Returns a list without an end command, so the caller appends its draws and must end the list
// itself. The scissor is in quarter pixels, 1280 x 960 for 320 x 240, and the texture scale 0x8000
// halves the coordinates.
List ex2Prologue() {
    List l;
    l.setColorImage(0, 2, 320, ColorImage)
        .setScissor(0, 0, 0, 1280, 960)
        .ex2Viewport(ViewportAddress)
        .ex2Matrix(MatrixAddress + 0x40, true, true, false)
        .ex2Matrix(MatrixAddress, false, true, false)
        .ex2Texture(0x8000, 0x8000, 0, 0, 1);
    return l;
}

// Looks the workload up anew on each call. After a flush it shows the new workload, so results
// from before the flush have to be taken in the flush sink.
const DrawData &data(Harness &h) {
    return h.state->workload->drawData;
}

// Does not check that a pair exists. A test whose draws may all be dropped has to look at
// framebufferPairCount first.
FramebufferPair &pair0(Harness &h) {
    return h.state->workload->framebufferPairs[0];
}

// One command encoding to try. The faces are vertex numbers within the workload, not slot numbers,
// which is why loading into slots 10-13 still gives 0 to 3.
struct FamilyCase {
    const char *name;
    GBIUCode family;
    std::function<void(List &)> prologue;
    std::function<void(List &)> draw; // loads four vertices into slots 0-3 and draws (0,1,2) and (1,3,2)
    std::vector<uint32_t> faces;
};

// Sets up the same screen and matrices as ex2Prologue in the older encoding, but appends to the
// given list and leaves the texture scale alone.
void f3dPrologue(List &l) {
    l.setColorImage(0, 2, 320, ColorImage)
        .setScissor(0, 0, 0, 1280, 960)
        .f3dMoveMem(0x80, 16, ViewportAddress)
        .f3dMatrix(MatrixAddress + 0x40, true, true, false)
        .f3dMatrix(MatrixAddress, false, true, false);
}

TEST(Families, LoadAndDrawFromEachEncoding) {
    // The encodings must all lead to the same four vertices. The quad (0, 1, 3, 2) splits along
    // 0-3 into (0, 1, 3) and (0, 3, 2). In the four-triangle command, byte 0x21 with nibble 0
    // gives (1, 2, 0), and byte 0x23 with nibble 1 gives (3, 2, 1).
    const FamilyCase cases[] = {
        {"F3DEX2", GBIUCode::F3DEX2, [](List &l) { l.cmds = ex2Prologue().cmds; },
         [](List &l) { l.ex2Vertex(VertexAddress, 4, 0).ex2Tri1(0, 1, 2).ex2Tri1(1, 3, 2); }, {0, 1, 2, 1, 3, 2}},
        {"F3DEX2 tri2", GBIUCode::F3DEX2, [](List &l) { l.cmds = ex2Prologue().cmds; },
         [](List &l) { l.ex2Vertex(VertexAddress, 4, 0).ex2Tri2(0, 1, 2, 1, 3, 2); }, {0, 1, 2, 1, 3, 2}},
        {"F3DEX2 into slots 10-13", GBIUCode::F3DEX2, [](List &l) { l.cmds = ex2Prologue().cmds; },
         [](List &l) { l.ex2Vertex(VertexAddress, 4, 10).ex2Tri1(10, 11, 12).ex2Tri1(11, 13, 12); }, {0, 1, 2, 1, 3, 2}},
        {"L3DEX2", GBIUCode::L3DEX2, [](List &l) { l.cmds = ex2Prologue().cmds; },
         [](List &l) { l.ex2Vertex(VertexAddress, 4, 0).ex2Tri1(0, 1, 2).ex2Tri1(1, 3, 2); }, {0, 1, 2, 1, 3, 2}},
        {"F3D", GBIUCode::F3D, f3dPrologue,
         [](List &l) { l.f3dVertex(VertexAddress, 4, 0).f3dTri1(0, 1, 2).f3dTri1(1, 3, 2); }, {0, 1, 2, 1, 3, 2}},
        {"F3DEX tri2", GBIUCode::F3DEX, f3dPrologue,
         [](List &l) { l.exVertex(VertexAddress, 4, 0).exTri2(0, 1, 2, 1, 3, 2); }, {0, 1, 2, 1, 3, 2}},
        {"F3DEX quad", GBIUCode::F3DEX, f3dPrologue,
         [](List &l) { l.exVertex(VertexAddress, 4, 0).exQuad(0, 1, 3, 2); }, {0, 1, 3, 0, 3, 2}},
        {"racing microcode", GBIUCode::F3DWaveRace, f3dPrologue,
         [](List &l) { l.wrVertex(VertexAddress, 4, 0).wrTri1(0, 1, 2).wrTri1(1, 3, 2); }, {0, 1, 2, 1, 3, 2}},
        {"four-triangle command", GBIUCode::F3DGE007, f3dPrologue,
         // (1, 2, 0) and (3, 2, 1): w1 holds a and b per byte, w0 the c nibbles.
         [](List &l) { l.f3dVertex(VertexAddress, 4, 0).tri4(0x10, 0x2321); }, {1, 2, 0, 3, 2, 1}},
    };
    for (const FamilyCase &c : cases) {
        Harness h;
        writeScene(h);
        h.useFamily(c.family);
        List l;
        c.prologue(l);
        c.draw(l);
        // The end command differs as well: 0xDF in the F3DEX2 numbering, 0xB8 in the older one.
        // The wrong opcode would not end the list.
        l.add(c.family == GBIUCode::F3DEX2 || c.family == GBIUCode::L3DEX2 ? 0xDF000000 : 0xB8000000, 0);
        h.run(l);
        const Workload &w = *h.state->workload;
        // The triangles still sit in the open draw call here. Submitting it is what makes the pair
        // and projection counts below include them.
        h.state->submitDrawCall();
        ASSERT_EQ(w.framebufferPairCount, 1u) << c.name;
        const FramebufferPair &pair = w.framebufferPairs[0];
        EXPECT_EQ(pair.colorAddress, ColorImage) << c.name;
        ASSERT_EQ(pair.projectionCount, 1u) << c.name;
        EXPECT_EQ(pair.projections[0].kind, uint32_t(ProjectionOrthographic)) << c.name;
        ASSERT_EQ(pair.drawCallCount, 1u) << c.name;
        EXPECT_EQ(pair.projections[0].drawCalls[0].triangleCount, c.faces.size() / 3) << c.name;
        EXPECT_EQ(w.drawData.faceIndices, c.faces) << c.name;
        ASSERT_EQ(w.drawData.posScreen.size(), 16u) << c.name;
        // Four floats are kept per vertex. Vertex 1 is the top right corner, so its x is 320, and
        // vertex 2 is the bottom left one, so its y is 240.
        EXPECT_NEAR(w.drawData.posScreen[4 * 1 + 0], 320.0f, 1e-3f) << c.name;
        EXPECT_NEAR(w.drawData.posScreen[4 * 2 + 1], 240.0f, 1e-3f) << c.name;
        EXPECT_EQ(pair.colorArea, FixedRect(0, 0, 1280, 960)) << c.name;
    }
}

// Each case starts from a modelview stack of depth 3: the initial entry plus two pushes. F3D pops
// one entry and takes w1 as the matrix kind, while F3DEX2 takes w1 as a byte count, so 128 / 64 =
// 2 pops leave depth 1.
TEST(Families, PopMatrixForms) {
    struct Case {
        const char *name;
        GBIUCode family;
        uint32_t w0, w1;
        int32_t depthAfter;
    } cases[] = {
        {"F3D pop", GBIUCode::F3D, 0xBD000000, 0, 2},
        {"F3D projection pop does nothing", GBIUCode::F3D, 0xBD000000, 1, 3},
        {"F3DEX2 128 bytes pops twice", GBIUCode::F3DEX2, 0xD8380002, 128, 1},
        {"F3DEX2 64 bytes pops once", GBIUCode::F3DEX2, 0xD8380002, 64, 2},
    };
    for (const Case &c : cases) {
        Harness h;
        writeScene(h);
        h.useFamily(c.family);
        for (int i = 0; i < 2; i++) {
            // The flag bits are read from the RSP because their values depend on the installed
            // family, so useFamily has to come first.
            h.state->rsp->matrix(MatrixAddress, static_cast<uint8_t>(h.state->rsp->pushBit | h.state->rsp->loadBit));
        }
        List l;
        l.add(c.w0, c.w1).add(c.family == GBIUCode::F3D ? 0xB8000000 : 0xDF000000, 0);
        h.run(l);
        EXPECT_EQ(h.state->rsp->modelViewCount, c.depthAfter) << c.name;
    }
}

TEST(Families, MoveMemForms) {
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    // Light records: colour then direction.
    for (uint32_t i = 0; i < 4; i++) {
        // Gives each record its own red value, 0x10, 0x20, 0x30 and 0x40, so a check can tell
        // which record ended up in a light. The byte at offset 8 is the x direction.
        h.ram.u8(0x5000 + i * 16, static_cast<uint8_t>(0x10 * (i + 1)));
        h.ram.u8(0x5000 + i * 16 + 8, static_cast<uint8_t>(127));
    }
    List l;
    // Offsets count in steps of 24 bytes, and the first two steps belong to the look-at vectors.
    // Light n therefore sits at (n + 2) * 24.
    l.ex2MoveMem(10, 16, 2 * 24, 0x5000)          // light 0
        .ex2MoveMem(10, 16, 3 * 24, 0x5010)      // light 1
        .ex2MoveMem(10, 16, 3 * 24 + 256, 0x5020) // the offset's high bits do not count: light 1 again
        .ex2MoveMem(10, 16, 0, 0x5000)           // look-at X
        .ex2MoveMem(10, 16, 24, 0x5000)          // look-at Y
        .ex2MoveMem(14, 64, 0, MatrixAddress)    // forced modelview-projection
        .ex2EndDisplayList();
    h.run(l);
    RSP &rsp = *h.state->rsp;
    EXPECT_EQ(rsp.lightByte(0, 0), 0x10);
    // 0x30 comes from the record at 0x5020. The load at 3 * 24 + 256 overwrote the 0x20 that light
    // 1 had received just before.
    EXPECT_EQ(rsp.lightByte(1, 0), 0x30);
    // The signed direction byte 127 is the largest value and becomes exactly 1.0.
    EXPECT_FLOAT_EQ(rsp.lookAtX.x, 1.0f);
    EXPECT_FLOAT_EQ(rsp.lookAtY.x, 1.0f);
    EXPECT_TRUE(rsp.modelViewProjectionForced);

    Harness f;
    writeScene(f);
    f.useFamily(GBIUCode::F3D);
    f.ram.u8(0x5000, 0x77);
    List m;
    // In F3D each light has its own index, two apart from 0x86 on, so 0x86 + 2 * 3 = 0x8C is light
    // 3. Index 0x9E starts a forced matrix, which swallows the three commands after it.
    m.f3dMoveMem(0x86 + 2 * 3, 16, 0x5000)
        .f3dMoveMem(0x9E, 64, MatrixAddress)
        .setFillColor(0xBAD)  // consumed with the matrix
        .setFillColor(0xBAD)
        .setFillColor(0xBAD)
        .setFillColor(5)
        .f3dEndDisplayList();
    f.run(m);
    EXPECT_EQ(f.state->rsp->lightByte(3, 0), 0x77);
    // A value of 5 shows that the command right after the three swallowed ones was still executed.
    EXPECT_EQ(f.state->rdp->fillColor.top(), 5u);
}

TEST(Families, MoveWordLightCountsAndSegments) {
    Harness h;
    h.useFamily(GBIUCode::F3DEX2);
    List l;
    // Each value is scaled by its own unit: 3 * 24 bytes mean three lights, offset 5 * 4 is
    // segment 5, and offset 24 * 2 is the colour of light 2.
    l.ex2MoveWord(2, 0, 3 * 24).ex2MoveWord(6, 5 * 4, 0x1234).ex2MoveWord(10, 24 * 2, 0x80808000).ex2EndDisplayList();
    h.run(l);
    EXPECT_EQ(h.state->rsp->lightCount, 3u);
    EXPECT_EQ(h.state->rsp->segments[5], 0x1234u);
    EXPECT_EQ(h.state->rsp->lightByte(2, 4), 0x80);
}

// setBits are the cull bits switched on for the case. The widens field tells whether the triangle
// may enlarge the pair's colour area, which is separate from whether its faces are recorded.
struct CullCase {
    const char *name;
    uint32_t setBits;
    std::vector<uint32_t> faces;
    bool widens;
};

TEST(Triangles, Culling) {
    // F3DEX2 geometry bits: cull front 0x200, cull back 0x400. (0,2,1) winds the other way.
    const CullCase cases[] = {
        {"no culling", 0, {0, 1, 2}, true},
        {"cull both", 0x600, {}, false},
        {"cull front swaps", 0x200, {2, 1, 0}, true},
        {"cull back", 0x400, {0, 1, 2}, false},
    };
    for (const CullCase &c : cases) {
        Harness h;
        writeScene(h);
        h.useFamily(GBIUCode::F3DEX2);
        List l = ex2Prologue();
        // Both cull bits are cleared before setBits are set, so the result does not depend on the
        // mode the RSP starts with.
        l.ex2GeometryMode(0x600, c.setBits).ex2Vertex(VertexAddress, 4, 0).ex2Tri1(0, 1, 2).ex2EndDisplayList();
        h.run(l);
        EXPECT_EQ(data(h).faceIndices, c.faces) << c.name;
        // No draw call is submitted in this test, so the count is read from the one still open in
        // the state.
        EXPECT_EQ(h.state->drawCall.triangleCount, c.faces.size() / 3) << c.name;
        // With both sides culled nothing may have been drawn, and there may be no pair to look at.
        // With back culling the faces are recorded, but the area stays null.
        if (h.state->workload->framebufferPairCount > 0) {
            EXPECT_EQ(!pair0(h).colorArea.isNull(), c.widens) << c.name;
        }
    }
}

TEST(Triangles, NullScissorRecordsWithoutArea) {
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    List l = ex2Prologue();
    // The lower right corner (50, 50) lies before the upper left one (100, 100), so the scissor
    // covers nothing. The triangle must still be recorded, only without adding to the colour area.
    l.setScissor(0, 100, 100, 50, 50).ex2Vertex(VertexAddress, 4, 0).ex2Tri1(0, 1, 2).ex2EndDisplayList();
    h.run(l);
    EXPECT_EQ(data(h).faceIndices.size(), 3u);
    EXPECT_TRUE(pair0(h).colorArea.isNull());
    EXPECT_EQ(h.state->drawCall.triangleCount, 1u);
}

TEST(Triangles, UnloadedSlotsDrawNothing) {
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    List l = ex2Prologue();
    // Three vertices fill slots 0 to 2. The first triangle fails on slot 5; the second names slots
    // that were loaded, but before the full sync.
    l.ex2Vertex(VertexAddress, 3, 0).ex2Tri1(0, 1, 5).fullSync().ex2Tri1(0, 1, 2).ex2EndDisplayList();
    Workload first;
    // Copies the faces out during the flush, because data(h) shows only the second workload once
    // the list has run.
    h.state->flushSink = [&](Workload &w) { first.drawData.faceIndices = w.drawData.faceIndices; };
    h.run(l);
    // Slot 5 was never loaded; after the flush no slot belongs to the new workload.
    EXPECT_TRUE(first.drawData.faceIndices.empty());
    EXPECT_TRUE(data(h).faceIndices.empty());
}

TEST(Vertices, LoadBoundsAndTexcoords) {
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    h.ram.vertex(VertexAddress + 64, 0, 0, 0, -32, 64, 0);
    RSP &rsp = *h.state->rsp;
    rsp.setTexture(0, 0, 1, 0x8000, 0x8000);
    // The slot table has 256 entries. A load of 7 from slot 250 would end at 257 and is refused as
    // a whole, not cut short; 6 vertices end exactly at 256 and are accepted.
    rsp.loadVertices(VertexAddress, 7, 250);
    EXPECT_EQ(data(h).srcWorldIndices.size(), 0u);
    rsp.loadVertices(VertexAddress, 6, 250);
    EXPECT_EQ(data(h).srcWorldIndices.size(), 6u);
    rsp.loadVertices(VertexAddress + 64, 1, 0);
    // This is the seventh vertex, hence index 6. With five fractional bits and a scale of one
    // half, -32 gives -32 / 32 * 0.5 = -0.5, and 64 gives 1.0.
    EXPECT_FLOAT_EQ(data(h).srcTc[6 * 2], -0.5f);
    EXPECT_FLOAT_EQ(data(h).srcTc[6 * 2 + 1], 1.0f);
    // The same slot loaded twice records two vertices.
    rsp.loadVertices(VertexAddress, 1, 0);
    EXPECT_EQ(rsp.vertexIndices[0], 7u);
}

TEST(Vertices, LightsAndFogRecords) {
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    RSP &rsp = *h.state->rsp;
    rsp.setLightCount(2);
    rsp.setGeometryMode(0x20000);
    // Two loads under unchanged lights must share one set of light records.
    rsp.loadVertices(VertexAddress, 2, 0);
    rsp.loadVertices(VertexAddress, 2, 2);
    // Two lights plus the ambient one make three records. Six would mean that the second load had
    // stored the same set again.
    EXPECT_EQ(data(h).rspLightVector.size(), 3u);
    EXPECT_EQ(data(h).srcLightCounts[3], 3);
    EXPECT_EQ(data(h).srcFogIndices[3], 0);
    // 0x20000 above is the lighting bit and 0x10000 the fog bit. Vertices loaded without fog carry
    // fog index 0, and the first load with fog refers to record 1.
    rsp.setGeometryMode(0x10000);
    rsp.loadVertices(VertexAddress, 1, 0);
    EXPECT_EQ(data(h).srcFogIndices.back(), 1);
}

TEST(Vertices, ModifyingAUsedVertexDuplicatesIt) {
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    List l = ex2Prologue();
    l.ex2Vertex(VertexAddress, 3, 0)
        .ex2Tri1(0, 1, 2)
        .add(0x02000000 | (16 << 16) | (1 << 1), 0x11223344) // G_MODIFYVTX colour of vertex 1
        .ex2Tri1(0, 1, 2)
        .ex2EndDisplayList();
    h.run(l);
    const DrawData &d = data(h);
    // The first triangle already uses vertex 1, so changing it in place would recolour that
    // triangle too. A copy becomes vertex 3 and slot 1 points to it, which gives the second
    // triangle (0, 3, 2).
    ASSERT_EQ(d.srcWorldIndices.size(), 4u);
    EXPECT_EQ(d.faceIndices, (std::vector<uint32_t>{0, 1, 2, 0, 3, 2}));
    EXPECT_EQ(d.srcCol[1 * 4], 0x00);
    EXPECT_EQ(d.srcCol[3 * 4], 0x11);
    // Vertex numbers past the table and vertices never loaded change nothing.
    h.state->rsp->modifyVertex(300, 16, 0);
    h.state->rsp->modifyVertex(200, 16, 0);
    EXPECT_EQ(d.srcWorldIndices.size(), 4u);
}

// The fill colour tells which way the list went: 2 if it branched, 1 if it fell through. A branch
// does not come back, because otherwise the command after it would overwrite the 2 with a 1.
TEST(Vertices, BranchZ) {
    struct Case {
        const char *name;
        uint32_t vertex;
        uint32_t depth;
        bool force;
        bool branches;
    } cases[] = {
        {"far value branches", 0, 0xFFFFFFFF, false, true},
        {"near value falls through", 0, 0, false, false},
        {"force branch", 0, 0, true, true},
        {"vertex 256 never branches", 256, 0xFFFFFFFF, false, false},
        {"vertex 2047 never branches", 2047, 0xFFFFFFFF, true, false},
        {"unloaded vertex never branches", 9, 0xFFFFFFFF, false, false},
    };
    // The vertex field is 11 bits wide and can name 2047, far past the 256 slots. The slot must be
    // checked before the force option counts, as the forced case with vertex 2047 shows.
    for (const Case &c : cases) {
        Harness h;
        writeScene(h);
        h.useFamily(GBIUCode::F3DEX2);
        List target;
        target.setFillColor(2).ex2EndDisplayList();
        target.place(h.ram, 0x20000);
        List l = ex2Prologue();
        // The target address travels in the 0xE1 command, which has to come before the 0x04
        // command that uses it.
        l.ex2Vertex(VertexAddress, 1, 0)
            .add(0xE1000000, 0x20000)
            .add(0x04000000 | ((c.vertex & 0x7FF) << 1), c.depth)
            .setFillColor(1)
            .ex2EndDisplayList();
        // Clears the RSP's own flag so that the setting on the next line alone decides whether the
        // branch is forced.
        h.state->rsp->forceBranch = false;
        h.state->settings.forceBranch = c.force;
        h.run(l);
        EXPECT_EQ(h.state->rdp->fillColor.top(), c.branches ? 2u : 1u) << c.name;
    }
}

TEST(Vertices, OverridesAreBounded) {
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    RSP &rsp = *h.state->rsp;
    h.ram.f32(0x6000, 7.0f);
    h.ram.f32(0x6004, 8.0f);
    h.ram.f32(0x6008, 9.0f);
    // Override kind 0 replaces positions. The buffer at 0x6000 is read at the vertex's distance
    // from the base address, here zero, so the three floats become the position.
    rsp.setVertexOverride(true, 0, 0x6000, VertexAddress);
    rsp.setVertexOverride(true, 5, 0, 0); // slots past the two kinds are ignored
    rsp.loadVertices(VertexAddress, 1, 0);
    EXPECT_FLOAT_EQ(data(h).srcPos[0], 7.0f);
    // A base above the vertex or a buffer past the end of RDRAM reads nothing.
    rsp.setVertexOverride(true, 0, 0xFFFF0, VertexAddress + 0x10);
    rsp.loadVertices(VertexAddress, 1, 0);
    EXPECT_FLOAT_EQ(data(h).srcPos[3], -128.0f);
    // With base 0 the distance is the whole vertex address, 0x4000, which carries the read beyond
    // the end of RDRAM. The position then comes from the ordinary vertex again.
    rsp.setVertexOverride(true, 0, 0xFFFF8, 0);
    rsp.loadVertices(VertexAddress, 1, 0);
    // Each load appends one vertex of three floats, so the third load starts at index 6.
    EXPECT_FLOAT_EQ(data(h).srcPos[6], -128.0f);
}

TEST(Triangles, FourTriangleCommandStopsAtFour) {
    // A byte of w1 gives a and b, and a nibble of w0 gives c, lowest first. The command ends once
    // the rest of w1 is zero, so 0x21 draws one triangle. In 0x21000021 the two empty bytes in the
    // middle still count, which makes four. A w1 of zero draws nothing, whatever w0 holds.
    struct Case {
        uint32_t w0, w1;
        size_t triangles;
    } cases[] = {{0x3, 0x21, 1}, {0x3, 0x21000021, 4}, {0, 0, 0}, {0xF, 0, 0}, {0xFFFF, 0xFFFFFFFF, 4}};
    for (const Case &c : cases) {
        Harness h;
        writeScene(h);
        h.useFamily(GBIUCode::F3DGE007);
        List l;
        f3dPrologue(l);
        // Fills all 16 slots that a nibble can name, so that no triangle is dropped for an
        // unloaded vertex and the count depends on the command words alone.
        for (uint32_t i = 0; i < 16; i++) {
            l.f3dVertex(VertexAddress, 1, i);
        }
        l.tri4(c.w0, c.w1).f3dEndDisplayList();
        h.run(l);
        EXPECT_EQ(data(h).faceIndices.size(), 3 * c.triangles) << std::hex << c.w1;
    }
}

TEST(Rectangles, FillAndTextureRectangles) {
    Harness h;
    h.useFamily(GBIUCode::F3DEX2);
    List l;
    l.setColorImage(0, 2, 320, ColorImage)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .fillRect(0, 0, 1276, 956)
        .ex2EndDisplayList();
    h.run(l);
    h.state->submitDrawCall();
    FramebufferPair &p = pair0(h);
    ASSERT_EQ(p.drawCallCount, 1u);
    const DrawCall &fill = p.projections[0].drawCalls[0];
    // In fill mode the lower right pixel is included, so the edge moves to the end of its pixel:
    // 1276 + 3 = 1279 and 956 + 3 = 959.
    EXPECT_EQ(fill.rect, FixedRect(0, 0, 1279, 959));
    EXPECT_EQ(fill.triangleCount, 2u);
    EXPECT_EQ(p.projections[0].kind, uint32_t(ProjectionRectangle));
    EXPECT_TRUE(p.fillOnly);
    EXPECT_TRUE(p.isFullScreenFill());
    // A rectangle is stored as two triangles: 6 vertices of 4 floats make 24.
    EXPECT_EQ(data(h).rectPositions.size(), 24u);

    // The rectangle is 64 / 4 = 16 pixels wide and 32 / 4 = 8 high, and a step of 1024 is one
    // texel per pixel. Flipping lets s follow the rows, so s ends at 8 and t at 16. Copy mode
    // includes the last pixel and divides dsdx by four: 4096 acts as 1024 over 17 columns and 9
    // rows.
    struct Case {
        const char *name;
        uint32_t cycle;
        uint32_t uly;
        int16_t dsdx, dtdy;
        bool flip;
        std::vector<float> texcoords;
    } cases[] = {
        {"one cycle", 0, 0, 1024, 1024, false, {0, 0, 16, 0, 0, 8, 16, 8, 16, 0, 0, 8}},
        {"flipped", 0, 0, 1024, 1024, true, {0, 0, 0, 16, 8, 0, 8, 16, 0, 16, 8, 0}},
        {"copy mode steps", 2u << 20, 0, 4096, 1024, false, {0, 0, 17, 0, 0, 9, 17, 9, 17, 0, 0, 9}},
        {"half-pixel start", 0, 2, 1024, 1024, false, {0, 1, 16, 1, 0, 9, 16, 9, 16, 1, 0, 9}},
    };
    for (const Case &c : cases) {
        Harness t;
        t.useFamily(GBIUCode::F3DEX2);
        // The lower edge moves along with the upper one, so the half-pixel case keeps its height
        // of 8 pixels and only the start of t changes.
        const uint32_t lry = c.uly == 2 ? 34 : 32;
        List r;
        r.setColorImage(0, 2, 320, ColorImage).setScissor(0, 0, 0, 1280, 960).setOtherMode(c.cycle, 0);
        r.texRect(0, c.uly, 64, lry, 1, 0, 0, c.dsdx, c.dtdy, c.flip).ex2EndDisplayList();
        t.run(r);
        EXPECT_EQ(data(t).rectTexcoords, c.texcoords) << c.name;
        EXPECT_EQ(t.state->drawCall.textureTile, 1) << c.name;
    }
}

TEST(Rectangles, AlignmentAndFixLR) {
    // Coordinates are in quarter pixels. 1277 lies 3 units before the scissor edge at 1280 and is
    // pulled onto it, while 1270 lies 10 units away and stays.
    struct Case {
        const char *name;
        bool fix;
        uint32_t lrx;
        uint16_t originRight;
        int32_t expectedLrx;
    } cases[] = {
        {"widened to the scissor", true, 1277, 0x800, 1280},
        {"too far from the scissor", true, 1270, 0x800, 1270},
        {"option off", false, 1277, 0x800, 1277},
        {"right-edge origin", false, 100, 0x400, 1380},
    };
    for (const Case &c : cases) {
        Harness h;
        h.useFamily(GBIUCode::F3DEX2);
        h.state->settings.fixLRWithScissor = c.fix;
        RDP &rdp = *h.state->rdp;
        rdp.setColorImage(0, 2, 320, ColorImage);
        rdp.setScissor(0, 0, 0, 1280, 960);
        // An origin of 0x800 leaves the coordinate as it is, while 0x400 measures it from the
        // right edge: 320 * 4 + 100 = 1380.
        rdp.rectAlignment.originRight = c.originRight;
        rdp.fillRect(0, 0, c.lrx, 100);
        EXPECT_EQ(h.state->drawCall.rect.lrx, c.expectedLrx) << c.name;
    }
}

TEST(Rectangles, OutsideTheScissorKeepsTexelBounds) {
    Harness h;
    h.useFamily(GBIUCode::F3DEX2);
    RDP &rdp = *h.state->rdp;
    rdp.setColorImage(0, 2, 320, ColorImage);
    rdp.setScissor(0, 0, 0, 100, 100);
    rdp.setCombine(uint64_t(1) << 5);
    rdp.texRect(400, 400, 464, 432, 0, 0, 0, 1024, 1024, false);
    const CallTile &t = data(h).callTiles.back();
    // INT32_MAX is the starting value of the minimum, so it shows that this rectangle, wholly
    // outside the 100 x 100 scissor, did not touch the texel bounds. Its geometry is recorded all
    // the same.
    EXPECT_EQ(t.minU, INT32_MAX);
    EXPECT_EQ(data(h).rectPositions.size(), 24u);
    rdp.texRect(0, 0, 64, 32, 0, 0, 0, 1024, 1024, false);
    // The entry is fetched again because the second rectangle may have added to callTiles, and a
    // reference taken earlier might no longer hold.
    const CallTile &u = data(h).callTiles.back();
    EXPECT_EQ(u.minU, 0);
    EXPECT_EQ(u.maxU, 16);
}

TEST(RawTriangles, EdgeCoefficientTriangle) {
    Harness h;
    h.state->rdp->setColorImage(0, 2, 320, ColorImage);
    h.state->rdp->setScissor(0, 0, 0, 1280, 960);
    // A flat triangle: yh 0, ym 40 (10 px), yl 80 (20 px) in 11.2; xh = xl = 10 px, dxhdy 0.
    List l;
    // The first word carries yl in its low bits, the second holds ym in its upper half and yh in
    // its lower half.
    l.add(0x08000000 | 80, (40u << 16) | 0);
    // The edges follow as 16.16 values in the order xl, xh, xm, each with its slope. 10 << 16 is
    // therefore column 10.
    l.add(10u << 16, 0).add(10u << 16, 0).add(0, 0);
    l.place(h.ram, 0x10000);
    // The end pointer is exclusive: four commands of 8 bytes take up 0x20 bytes.
    h.processor->runRDPCommands(0x10000, h.state->commandPointer(0x10000), h.state->commandPointer(0x10020));
    const DrawData &d = data(h);
    ASSERT_EQ(d.rectPositions.size(), 12u);
    // The corners come out as top, bottom, middle, at rows 0, 20 and 10. The command carries no
    // shade or texture coefficients, so colours and texture coordinates stay zero.
    EXPECT_EQ(d.rectPositions, (std::vector<float>{10, 0, 0, 1, 10, 20, 0, 1, 10, 10, 0, 1}));
    EXPECT_EQ(d.rectColors, std::vector<float>(12, 0.0f));
    EXPECT_EQ(d.rectTexcoords, std::vector<float>(6, 0.0f));
    EXPECT_EQ(pair0(h).projections[0].kind, uint32_t(ProjectionTriangle));
}

TEST(ListWork, AHostileListIsBoundedAndTheListGoesOn) {
    // Each tile load, drawn with by a rectangle, copies 1024 rows of 256 words when the flush
    // replays it; ten thousand vertex commands of 32 vertices each; forty thousand fill rectangles.
    // Each far past the budget, then a fill colour.
    enum Kind { Loads, Vertices, Rectangles };
    // The flushEach cases make sure that the budget belongs to the list: a flush between the loads
    // must not grant a fresh one. The last case stays within the budget and must pass without a
    // message.
    struct Case {
        const char *name;
        int repeats;
        Kind kind;
        bool flushEach;
        bool refused;
    } cases[] = {
        {"tile loads", 64, Loads, false, true},
        {"tile loads, a flush after each", 64, Loads, true, true},
        {"vertices", 10000, Vertices, false, true},
        {"fill rectangles", 40000, Rectangles, false, true},
        {"an ordinary list", 4, Loads, false, false},
    };
    for (const Case &c : cases) {
        Harness h;
        h.useFamily(GBIUCode::F3DEX2);
        writeScene(h);
        List l = ex2Prologue();
        l.setTextureImage(0, 2, 1, 0x8000).setTile(0, 2, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0);
        uint64_t replayed = 0;
        size_t vertices = 0;
        uint32_t rectangles = 0;
        // The sink can run many times for one list, so vertices and rectangles keep the largest
        // workload seen, while replayed takes the RDP's counter as it stands at the latest flush.
        h.state->flushSink = [&](Workload &w) {
            replayed = h.state->rdp->replayedWords;
            vertices = std::max(vertices, w.drawData.srcWorldIndices.size());
            rectangles = std::max(rectangles, w.rectangleCount);
        };
        for (int i = 0; i < c.repeats; i++) {
            if (c.kind == Loads) {
                l.loadTile(7, 0, 0, 4095, 4095).texRect(0, 0, 64, 64, 0, 0, 0, 1024, 1024);
            } else if (c.kind == Vertices) {
                l.ex2Vertex(VertexAddress, 32, 0);
            } else {
                l.fillRect(0, 0, 8, 8);
            }
            if (c.flushEach) {
                l.fullSync();
            }
        }
        l.setFillColor(0x12345678).ex2EndDisplayList();
        testing::internal::CaptureStderr();
        h.run(l);
        const std::string err = testing::internal::GetCapturedStderr();
        // Without a full sync at the end, the last workload has not reached the sink yet. This
        // flush must come before the values it collects are compared.
        h.state->flush();
        EXPECT_LE(h.state->listWork(), State::ListWorkBudget) << c.name;
        EXPECT_LE(replayed, State::ListWorkBudget) << c.name;
        EXPECT_LE(vertices, State::ListWorkBudget / State::WorkPerVertex) << c.name;
        EXPECT_LE(rectangles, State::ListWorkBudget / State::WorkPerPrimitive) << c.name;
        // Refusing work must not stop the list: the fill colour set after all the refused commands
        // still arrives.
        EXPECT_EQ(h.state->rdp->fillColor.top(), 0x12345678u) << c.name;
        if (c.refused) {
            EXPECT_EQ(err.find("[zaph:bad-dl] reason=list-budget"), 0u) << c.name << ": " << err;
            // However many commands are refused, the list reports it in one single line.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        } else {
            EXPECT_EQ(err, "") << c.name;
            // Coordinates up to 4095 cover 1024 texels and 1024 rows. A row has 1024 * 2 bytes, or
            // 256 words of 8 bytes, and the four loads copy each of them once.
            EXPECT_EQ(replayed, 4u * 1024 * 256) << c.name;
        }
    }
}

TEST(TMEMLoads, RecordsAndValidation) {
    // A load is recorded only if its corners are in order. For a block the last texel may be at
    // most 2047, so 2048 is the first refused value.
    struct Case {
        const char *name;
        std::function<void(RDP &)> load;
        size_t records;
    } cases[] = {
        {"tile", [](RDP &r) { r.loadTile(0, 0, 0, 60, 60); }, 1},
        {"tile inverted", [](RDP &r) { r.loadTile(0, 8, 0, 4, 60); }, 0},
        {"tile rows inverted", [](RDP &r) { r.loadTile(0, 0, 8, 60, 4); }, 0},
        {"block 2047", [](RDP &r) { r.loadBlock(0, 0, 0, 2047, 0x800); }, 1},
        {"block 2048", [](RDP &r) { r.loadBlock(0, 0, 0, 2048, 0x800); }, 0},
        {"tlut", [](RDP &r) { r.loadTLUT(0, 0, 0, 60, 0); }, 1},
        {"tlut inverted", [](RDP &r) { r.loadTLUT(0, 60, 0, 0, 0); }, 0},
    };
    for (const Case &c : cases) {
        Harness h;
        RDP &rdp = *h.state->rdp;
        rdp.setTextureImage(0, 2, 16, 0x8000);
        c.load(rdp);
        EXPECT_EQ(data(h).loadOperations.size(), c.records) << c.name;
        if (c.records == 0) {
            // A refused load still writes its coordinates to the tile descriptor; only the copy is
            // left out. Each refused case has at least one coordinate above zero, so the sum shows
            // it.
            EXPECT_NE(rdp.tiles[0].lrs + rdp.tiles[0].uls + rdp.tiles[0].ult + rdp.tiles[0].lrt, 0) << c.name;
        }
    }
}

// Fills RAM at address with bytes whose console value is their index.
void consoleRamp(Harness &h, uint32_t address, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        h.ram.u8(address + i, static_cast<uint8_t>(i));
    }
}

TEST(TMEMLoads, TileCopyWithOddRowSwap) {
    Harness h;
    consoleRamp(h, 0x8000, 256);
    RDP &rdp = *h.state->rdp;
    // 16-bit image 8 texels wide (16 bytes per row), tile line 2 words at TMEM word 4.
    rdp.setTextureImage(0, 2, 8, 0x8000);
    rdp.setTile(0, 0, 2, 2, 4, 0, 0, 0, 0, 0, 0, 0);
    // Coordinates have two fractional bits: 7 << 2 is the last of 8 texels and 1 << 2 the second
    // row.
    rdp.loadTile(0, 0, 0, 7 << 2, 1 << 2);
    ASSERT_EQ(data(h).loadOperations.size(), 1u);
    const LoadOperation op = data(h).loadOperations[0];
    EXPECT_EQ(op.type, uint32_t(LoadOperation::Tile));
    EXPECT_EQ(op.texture.address, 0x8000u);
    EXPECT_EQ(op.lrs, 28);
    // Clears TMEM so that the bytes found below can only come from the replay.
    std::memset(rdp.tmem, 0, sizeof(rdp.tmem));
    rdp.replayLoad(op);
    // Row 0 as it is at byte 32; row 1 at byte 48 with its 32-bit halves swapped.
    for (uint32_t i = 0; i < 16; i++) {
        EXPECT_EQ(rdp.tmem[32 + i], i) << i;
        // In an odd row, byte i goes to i ^ 4 within each 8-byte word. The first byte of row 1,
        // value 16, therefore lands at 48 + 4 = 52.
        EXPECT_EQ(rdp.tmem[48 + (i ^ 4)], 16 + i) << i;
    }
}

TEST(TMEMLoads, SplitThirtyTwoBitRows) {
    Harness h;
    consoleRamp(h, 0x8000, 64);
    RDP &rdp = *h.state->rdp;
    rdp.setTextureImage(0, 3, 4, 0x8000);
    rdp.setTile(0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.loadTile(0, 0, 0, 3 << 2, 0);
    // The 16 bytes of the row are divided between the two halves of TMEM, with the upper half
    // starting at byte 0x800.
    rdp.replayLoad(data(h).loadOperations[0]);
    // Four texels of RGBA: red-green halves low, blue-alpha halves high, 8 bytes each.
    const uint8_t low[8] = {0, 1, 4, 5, 8, 9, 12, 13};
    const uint8_t high[8] = {2, 3, 6, 7, 10, 11, 14, 15};
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(rdp.tmem[i], low[i]) << i;
        EXPECT_EQ(rdp.tmem[0x800 + i], high[i]) << i;
    }
}

TEST(TMEMLoads, BlockDxtTogglesSwapEveryWord) {
    Harness h;
    consoleRamp(h, 0x8000, 64);
    RDP &rdp = *h.state->rdp;
    rdp.setTextureImage(0, 2, 16, 0x8000);
    rdp.setTile(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // Sixteen texels of 2 bytes are 32 bytes, or four words. The row counter has 11 fractional
    // bits, so a step of 0x800 is exactly one row per word.
    rdp.loadBlock(0, 0, 0, 15, 0x800);
    std::memset(rdp.tmem, 0, sizeof(rdp.tmem));
    rdp.replayLoad(data(h).loadOperations[0]);
    // Every word adds a whole row to the counter: the swap alternates word by word.
    for (uint32_t word = 0; word < 4; word++) {
        const uint32_t swap = (word & 1) ? 4 : 0;
        for (uint32_t i = 0; i < 8; i++) {
            EXPECT_EQ(rdp.tmem[word * 8 + (i ^ swap)], word * 8 + i) << word << " " << i;
        }
    }
}

TEST(TMEMLoads, TLUTEntriesAreQuadrupled) {
    Harness h;
    consoleRamp(h, 0x8000, 32);
    RDP &rdp = *h.state->rdp;
    rdp.setTextureImage(0, 2, 1, 0x8000);
    // TMEM addresses count 8-byte words, so 256 is byte 2048, the start of the upper half where
    // palettes are kept.
    rdp.setTile(0, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    rdp.loadTLUT(0, 0, 0, 3 << 2, 0);
    rdp.replayLoad(data(h).loadOperations[0]);
    for (uint32_t e = 0; e < 4; e++) {
        for (uint32_t k = 0; k < 4; k++) {
            // Each 2-byte entry is written four times and fills one word, so entry e starts at
            // 2048 + e * 8 and its copies follow 2 bytes apart.
            EXPECT_EQ(rdp.tmem[2048 + e * 8 + k * 2], e * 2) << e;
            EXPECT_EQ(rdp.tmem[2048 + e * 8 + k * 2 + 1], e * 2 + 1) << e;
        }
    }
    // A palette longer than TMEM stays inside it.
    rdp.setTile(0, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    // A last coordinate of 0xFFF means 1024 entries in a row. At 8 bytes each they need 8192 bytes
    // from byte 2048 on, while TMEM ends at 4096.
    rdp.loadTLUT(0, 0, 0, 0xFFF, 0xFFF);
    rdp.replayLoad(data(h).loadOperations.back());
}

TEST(TMEMLoads, LoadFromTheDrawnColorImageClosesThePair) {
    Harness h;
    RDP &rdp = *h.state->rdp;
    rdp.setColorImage(0, 2, 320, ColorImage);
    rdp.setScissor(0, 0, 0, 1280, 960);
    rdp.setOtherMode(3u << 20, 0);
    rdp.fillRect(0, 0, 1276, 956);
    // A row of 320 texels takes 640 bytes, so this address is row 10 of the image that was just
    // filled.
    rdp.setTextureImage(0, 2, 320, ColorImage + 640 * 10);
    rdp.setTile(0, 0, 2, 80, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.loadTile(0, 0, 0, 319 << 2, 1 << 2);
    // The load needs the pixels drawn so far, so the pair has to end here. The new pair is not
    // opened by the load but by the next draw.
    EXPECT_EQ(pair0(h).flushReason, 1u);
    rdp.fillRect(0, 0, 100, 100);
    EXPECT_EQ(h.state->workload->framebufferPairCount, 2u);
}

} // namespace
} // namespace Zaph

namespace Zaph {
namespace {

TEST(Families, IndexedColourVertices) {
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DPD);
    // Colour table at 0x6000: entry 8 is (0x11, 0x22, 0x33, 0x44) in console order.
    h.ram.word(0x6008, 0x11223344);
    // 12-byte records: x, y, z, colour index word, s, t.
    for (uint32_t i = 0; i < 2; i++) {
        h.ram.u16(0x6100 + i * 12 + 0, static_cast<uint16_t>(int16_t(10 * (i + 1))));
        h.ram.u16(0x6100 + i * 12 + 2, 20);
        h.ram.u16(0x6100 + i * 12 + 4, 30);
        h.ram.u16(0x6100 + i * 12 + 6, 8);
        h.ram.u16(0x6100 + i * 12 + 8, 64);
        h.ram.u16(0x6100 + i * 12 + 10, 96);
    }
    List l;
    // The colour base has to be set before the vertices are loaded, since the colours are looked
    // up from it. The length 24 covers two records of 12 bytes.
    l.add(0x07000000, 0x6000).add(0x04100000 | 24, 0x6100).f3dEndDisplayList(); // colour base, 2 vertices
    h.run(l);
    const DrawData &d = data(h);
    ASSERT_EQ(d.srcWorldIndices.size(), 2u);
    EXPECT_EQ(d.srcPos, (std::vector<float>{10, 20, 30, 20, 20, 30}));
    EXPECT_EQ(std::vector<uint8_t>(d.srcCol.begin(), d.srcCol.begin() + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

TEST(Families, BranchOnClipW) {
    // This family compares the vertex's clip w with the command's value instead of a depth. The
    // branch needs w to be strictly less: 1 < 2 branches, 1 < 1 does not.
    struct Case {
        uint32_t value;
        bool branches;
    } cases[] = {{2, true}, {1, false}, {0, false}};
    for (const Case &c : cases) {
        Harness h;
        writeScene(h);
        h.useFamily(GBIUCode::F3DZEX2);
        List target;
        target.setFillColor(2).ex2EndDisplayList();
        target.place(h.ram, 0x20000);
        List l = ex2Prologue();
        // The orthographic scene puts every vertex at w = 1.
        l.ex2Vertex(VertexAddress, 1, 0).add(0xE1000000, 0x20000).add(0x04000000, c.value).setFillColor(1).ex2EndDisplayList();
        h.run(l);
        EXPECT_EQ(h.state->rdp->fillColor.top(), c.branches ? 2u : 1u) << c.value;
    }
}

TEST(Families, SpriteTextureRectangleNeedsItsHalfWords) {
    struct Case {
        uint32_t following;
        size_t rectangles;
    } cases[] = {{0xB4000000, 1}, {0xB3000000, 0}};
    for (const Case &c : cases) {
        Harness h;
        h.useFamily(GBIUCode::S2DEX);
        List l;
        l.setColorImage(0, 2, 320, ColorImage).setScissor(0, 0, 0, 1280, 960);
        // The rectangle command holds only the corners. Its texture start and steps come from the
        // two commands after it, which must be 0xB4 and 0xB3 in that order; otherwise no rectangle
        // is recorded.
        l.add(0xE4000000 | (64 << 12) | 32, 0).add(c.following, 0).add(0xB3000000, (1024u << 16) | 1024).add(0xB8000000, 0);
        h.run(l);
        EXPECT_EQ(data(h).rectPositions.size(), 24 * c.rectangles) << std::hex << c.following;
    }
}

TEST(TMEMLoads, TileRowWidthForEachPixelSize) {
    // 32 texels per row: 4-bit 16 bytes, 8-bit 32, 16-bit 64; 32-bit RGBA splits 128 bytes in halves.
    struct Case {
        uint8_t siz;
        uint32_t lowBytes;
        uint32_t highBytes;
    } cases[] = {{0, 16, 0}, {1, 32, 0}, {2, 64, 0}, {3, 64, 64}};
    for (const Case &c : cases) {
        Harness h;
        // Filling the source with 0xFF makes each copied byte differ from cleared TMEM, so
        // counting non-zero bytes gives the width of the row.
        for (uint32_t i = 0; i < 512; i++) {
            h.ram.u8(0x8000 + i, 0xFF);
        }
        RDP &rdp = *h.state->rdp;
        rdp.setTextureImage(0, c.siz, 32, 0x8000);
        rdp.setTile(0, 0, c.siz, 16, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp.loadTile(0, 0, 0, 31 << 2, 0);
        ASSERT_EQ(h.state->workload->drawData.loadOperations.size(), 1u);
        std::memset(rdp.tmem, 0, sizeof(rdp.tmem));
        rdp.replayLoad(h.state->workload->drawData.loadOperations[0]);
        uint32_t low = 0, high = 0;
        for (uint32_t i = 0; i < 2048; i++) {
            // The comparison adds 1 for each byte that was written. Both halves of TMEM are
            // scanned in one pass, the upper one starting at byte 2048.
            low += rdp.tmem[i] != 0;
            high += rdp.tmem[2048 + i] != 0;
        }
        EXPECT_EQ(low, c.lowBytes) << int(c.siz);
        EXPECT_EQ(high, c.highBytes) << int(c.siz);
    }
}

} // namespace
} // namespace Zaph

namespace Zaph {
namespace {

TEST(Triangles, StripSwitchAndScreenDiagnostic) {
    // A null pointer removes the variable, and "0" must behave like an unset switch. With
    // stripping on, all five triangles are dropped, but only the first three are reported.
    struct Case {
        const char *strip;
        const char *screen;
        size_t faces;
        size_t stripLines;
        bool screenLine;
    } cases[] = {{"0", nullptr, 15, 0, false}, {"1", nullptr, 0, 3, false}, {nullptr, "1", 15, 0, true}};
    for (const Case &c : cases) {
        c.strip ? ::setenv("VORNAK2_ZAPH_STRIP_TRIS", c.strip, 1) : ::unsetenv("VORNAK2_ZAPH_STRIP_TRIS");
        c.screen ? ::setenv("VORNAK2_TRI_SCREEN", c.screen, 1) : ::unsetenv("VORNAK2_TRI_SCREEN");
        // The diagnostics outlive a single harness, so they are reset once the variables are set
        // and before the list runs. Otherwise counts from the previous case would carry over.
        RSP::resetDiagnostics();
        Harness h;
        writeScene(h);
        h.useFamily(GBIUCode::F3DEX2);
        List l = ex2Prologue();
        l.ex2Vertex(VertexAddress, 3, 0);
        for (int i = 0; i < 5; i++) {
            l.ex2Tri1(0, 1, 2);
        }
        l.ex2EndDisplayList();
        testing::internal::CaptureStderr();
        h.run(l);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(data(h).faceIndices.size(), c.faces);
        size_t lines = 0;
        // The first search asks for the whole message, and the later ones only for its prefix,
        // each starting one character after the last hit.
        for (size_t at = err.find("[zaph:strip] skipping RSP triangles\n"); at != std::string::npos;
             at = err.find("[zaph:strip]", at + 1)) {
            lines++;
        }
        EXPECT_EQ(lines, c.stripLines);
        // The message describes the first triangle. Its first corner is vertex 0, which the scene
        // puts at the top left of the screen, hence (0.0,0.0).
        EXPECT_EQ(err.find("[tri:screen] n=1 empty=0 vis=1 null=0 p0=(0.0,0.0)") != std::string::npos, c.screenLine) << err;
    }
    ::unsetenv("VORNAK2_ZAPH_STRIP_TRIS");
    ::unsetenv("VORNAK2_TRI_SCREEN");
    // Resets once more after the variables are gone, so that later tests do not inherit this
    // test's switches or counts.
    RSP::resetDiagnostics();
}

} // namespace
} // namespace Zaph

namespace Zaph {
namespace {

TEST(Triangles, TheGeometryCounterReportsEveryTwentyThousandTriangles) {
    resetHandlerDiagnostics();
    Harness h;
    writeScene(h);
    h.useFamily(GBIUCode::F3DEX2);
    List l = ex2Prologue();
    l.ex2Vertex(VertexAddress, 3, 0);
    // 9999 commands of two triangles make 19998, and the two single ones after the loop bring the
    // total to exactly 20000 with the last draw of the list.
    for (int i = 0; i < 9999; i++) {
        l.ex2Tri2(0, 1, 2, 0, 1, 2);
    }
    l.ex2Tri1(0, 1, 2).ex2Tri1(0, 1, 2).ex2EndDisplayList();
    testing::internal::CaptureStderr();
    h.run(l);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[zaph:geo] triangles drawn so far: 20000\n");
    testing::internal::CaptureStderr();
    // The count goes on across runs instead of starting again with each list, so a second run of
    // the same list reaches 40000.
    h.run(l);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[zaph:geo] triangles drawn so far: 40000\n");
    // The counter is shared by the whole process, so it is cleared again to keep this test from
    // shifting another one's count.
    resetHandlerDiagnostics();
}

TEST(TMEMLoads, DeveloperModeWarnsAboutPixelSizesInTheWorkload) {
    struct Case {
        const char *name;
        std::function<void(RDP &)> load;
        std::vector<std::string> texts;
    } cases[] = {
        {"tile", [](RDP &r) { r.loadTile(0, 0, 0, 60, 60); },
         {"Load Operation #0: RDP::loadTile called with texture image siz 1 and tile descriptor #0 with siz 2. Pixel "
          "size mismatch might not work correctly."}},
        {"block", [](RDP &r) { r.loadBlock(0, 0, 0, 255, 0x800); },
         {"Load Operation #0: RDP::loadBlock called with texture image siz 1 and tile descriptor #0 with siz 2. Pixel "
          "size mismatch might not work correctly."}},
        {"tlut", [](RDP &r) { r.loadTLUT(0, 0, 0, 60, 0); },
         {"Load Operation #0: RDP::loadTLUT called with incorrect texture image siz 1. Loading TLUTs that don't use "
          "16-bit formats might not work correctly.",
          "Load Operation #0: RDP::loadTLUT called with incorrect tile descriptor #0 with siz 2. Loading TLUTs that "
          "don't use 4-bit formats as their tile size might not work correctly."}},
    };
    for (const Case &c : cases) {
        // Each load runs with the option off and on. With it off no message may be stored,
        // although the sizes disagree in the same way.
        for (bool developer : {false, true}) {
            Harness h;
            h.state->settings.developerMode = developer;
            RDP &rdp = *h.state->rdp;
            // The image has size 1 and the tile size 2. For a tile or block load that is one
            // mismatch, while a palette load checks image and tile separately and reports both.
            rdp.setTextureImage(0, 1, 16, 0x8000);
            rdp.setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
            c.load(rdp);
            std::vector<std::string> texts;
            for (const WorkloadMessage &m : h.state->workload->messages) {
                EXPECT_EQ(m.kind, 0u);
                // Index 0 ties the message to the first recorded load, the same number that the
                // text gives as #0.
                EXPECT_EQ(m.index, 0u);
                texts.push_back(m.text);
            }
            // The whole lists are compared, so an extra message, a missing one or a different
            // order fails too.
            EXPECT_EQ(texts, developer ? c.texts : std::vector<std::string>{}) << c.name;
        }
    }
}

} // namespace
} // namespace Zaph
