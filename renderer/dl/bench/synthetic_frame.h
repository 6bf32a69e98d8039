// The benchmarks' synthetic frame of about 3 000 triangles, shared by the interpreter's and the
// flush's benchmarks.
#pragma once

#include <algorithm>

#include "renderer/dl/tests/harness.h"

namespace ZaphBench {

using ZaphTest::Harness;
using ZaphTest::List;

// One synthetic frame: a scene of 100 objects of 30 triangles each (about 3 000 triangles and
// 2 000 commands), with matrix, texture and combine changes between objects, plus a few
// full-screen fills and texture rectangles.
struct Frame {
    Harness h{0x400000};
    List list;
    size_t commands = 0;

    // The whole scene and its command list are built once here, so run measures interpretation and
    // not setup.
    explicit Frame(bool fullSync = true) {
        h.useFamily(Zaph::GBIUCode::F3DEX2);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float perspective[16] = {1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, -1.0f, -1, 0, 0, -20, 0};
        h.ram.fixedMatrix(0x3000, perspective);
        for (uint32_t i = 0; i < 100; i++) {
            float m[16];
            std::copy(identity, identity + 16, m);
            // Objects form a 10 by 10 grid with a spacing of 20, from -100 to 80 on both axes:
            // object 37 sits at x = 40, y = -40.
            m[12] = static_cast<float>(i % 10) * 20 - 100;
            m[13] = static_cast<float>(i / 10) * 20 - 100;
            m[14] = -300;
            // Matrices are 64 bytes apart; the last starts at 0x118C0, well below the vertices at
            // 0x20000.
            h.ram.fixedMatrix(0x10000 + i * 64, m);
        }
        // The vertices form 8 columns and 4 rows, 4 units apart: vertex 13 is at (20, 4).
        for (uint32_t v = 0; v < 32; v++) {
            h.ram.vertex(0x20000 + v * 16, static_cast<int16_t>((v % 8) * 4), static_cast<int16_t>((v / 8) * 4), 0,
                         static_cast<int16_t>(v * 32), static_cast<int16_t>(v * 16), 0x808080FF);
        }
        const int16_t scale[3] = {640, 480, 511}, translate[3] = {640, 480, 511};
        h.ram.viewport(0x3800, scale, translate);
        list.setColorImage(0, 2, 320, 0x200000).setDepthImage(0x280000).setScissor(0, 0, 0, 1280, 960);
        list.setOtherMode(3u << 20, 0).setFillColor(0).fillRect(0, 0, 1276, 956).setOtherMode(0, 0x30);
        list.ex2Viewport(0x3800).ex2Matrix(0x3000, true, true, false).ex2Texture(0x8000, 0x8000, 0, 0, 1);
        list.ex2GeometryMode(0, 0x400);
        for (uint32_t i = 0; i < 100; i++) {
            list.ex2Matrix(0x10000 + i * 64, false, true, false);
            // Odd and even objects alternate between two combiners, and the primitive colour
            // repeats after eight objects.
            list.setCombine(i & 1 ? 0x127E24 : 0x167E04, 0xFFFFF9FC).setPrimColor(0, 0, 0x10101000 * (i & 7) + 0xFF);
            list.setTile(0, 2, 4, 0, 0, 0, 0, 5, 0, 0, 5, 0).setTileSize(0, 0, 0, 31 << 2, 31 << 2);
            // Every object loads the same 32 vertices, so the matrix alone places it.
            list.ex2Vertex(0x20000, 32, 0);
            // Fifteen pairs make the 30 triangles. The highest index used is 14 + 9 = 23, within
            // the loaded vertices.
            for (uint32_t t = 0; t < 15; t++) {
                list.ex2Tri2(t, t + 1, t + 8, t + 1, t + 9, t + 8);
            }
        }
        for (uint32_t r = 0; r < 20; r++) {
            list.texRect(r * 40, 800, r * 40 + 32, 832, 0, 0, 0, 1024, 1024);
        }
        if (fullSync) {
            list.fullSync();
        }
        list.ex2EndDisplayList();
        // This address must match the one that run starts from.
        list.place(h.ram, 0x100000);
        // Taken after the last command is added, so rates computed from it cover the full list.
        commands = list.cmds.size();
    }

    void run() { h.processor->runDisplayList(0x100000, h.state->commandPointer(0x100000)); }
};

} // namespace ZaphBench
