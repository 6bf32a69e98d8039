#include "standin/scene.h"

#include <cmath>
#include <numbers>

#include "libzovi/src/base/guest_memory.h"

namespace standin {
namespace {

struct Writer {
    std::uint8_t* rdram;
    std::uint32_t at;
    void command(std::uint32_t w0, std::uint32_t w1) {
        guest::write_u32(rdram, at, w0);
        guest::write_u32(rdram, at + 4, w1);
        at += 8;
    }
};

struct Vec3 {
    double x, y, z;
};
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalize(Vec3 a) {
    const double l = std::sqrt(dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// A 4x4 matrix in the console's fixed-point layout (s15.16; integer halves, then fractions;
// row vectors, so the translation is the last row).
void write_matrix(std::uint8_t* rdram, std::uint32_t address, const double (&m)[4][4]) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const auto fixed = static_cast<std::int32_t>(std::lround(m[i][j] * 65536.0));
            const auto word = static_cast<std::uint32_t>(fixed);
            const std::uint32_t index = static_cast<std::uint32_t>(i * 4 + j);
            guest::write_u16(rdram, address + index * 2, static_cast<std::uint16_t>(word >> 16));
            guest::write_u16(rdram, address + 32 + index * 2, static_cast<std::uint16_t>(word & 0xFFFF));
        }
    }
}

void perspective(double (&m)[4][4], double fovy, double aspect, double near, double far) {
    const double cot = 1.0 / std::tan(fovy * std::numbers::pi / 360.0);
    for (auto& row : m) {
        for (double& v : row) v = 0.0;
    }
    m[0][0] = cot / aspect;
    m[1][1] = cot;
    m[2][2] = (near + far) / (near - far);
    m[2][3] = -1.0;
    m[3][2] = 2.0 * near * far / (near - far);
}

void look_at(double (&m)[4][4], Vec3 eye, Vec3 at, Vec3 up) {
    const Vec3 f = normalize(sub(at, eye));
    const Vec3 s = normalize(cross(f, up));
    const Vec3 u = cross(s, f);
    const double rows[4][4] = {{s.x, u.x, -f.x, 0.0},
                               {s.y, u.y, -f.y, 0.0},
                               {s.z, u.z, -f.z, 0.0},
                               {-dot(eye, s), -dot(eye, u), dot(eye, f), 1.0}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) m[i][j] = rows[i][j];
    }
}

constexpr std::uint32_t kViewport = kSceneRecords;
constexpr std::uint32_t kLight = kSceneRecords + 0x10;
constexpr std::uint32_t kAmbient = kSceneRecords + 0x20;
constexpr std::uint32_t kMatrices = kSceneRecords + 0x100;  // two frames of projection + modelview
constexpr double kRadius = 50.0;

void write_static(std::uint8_t* rdram) {
    // The segments lie in memory byte for byte as the fingerprints read them.
    std::uint8_t* text = rdram + translate_guest_address(rdram, kSceneUcodeText);
    std::uint8_t* data = rdram + translate_guest_address(rdram, kSceneUcodeData);
    for (std::uint32_t i = 0; i < kSceneUcodeTextBytes; ++i) text[i] = scene_ucode_text_byte(i);
    for (std::uint32_t i = 0; i < kSceneUcodeDataBytes; ++i) data[i] = scene_ucode_data_byte(i);
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) guest::write_u16(rdram, kSceneTexture + (y * 32 + x) * 2, scene_texel(x, y));
    }
    // Viewport: 320x240, depth 0..1023.
    const std::uint16_t vp[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    for (std::uint32_t i = 0; i < 8; ++i) guest::write_u16(rdram, kViewport + 2 * i, vp[i]);
    // Directional light: white, from the upper front; ambient: a quarter grey.
    const std::uint8_t light[16] = {255, 255, 255, 0, 255, 255, 255, 0, 0, 90, 90, 0, 0, 0, 0, 0};
    const std::uint8_t ambient[8] = {64, 64, 64, 0, 64, 64, 64, 0};
    for (std::uint32_t i = 0; i < 16; ++i) guest::write_u8(rdram, kLight + i, light[i]);
    for (std::uint32_t i = 0; i < 8; ++i) guest::write_u8(rdram, kAmbient + i, ambient[i]);

    // The sphere, band by band: each band loads its two rows of vertices and draws its quads.
    Writer mesh{rdram, kSceneMeshList};
    std::uint32_t vertex = kSceneMeshVertices;
    for (std::uint32_t band = 0; band < kSceneRings; ++band) {
        const std::uint32_t first = vertex;
        for (std::uint32_t row = band; row <= band + 1; ++row) {
            const double phi = std::numbers::pi * row / kSceneRings;
            for (std::uint32_t seg = 0; seg <= kSceneSegments; ++seg) {
                const double theta = 2.0 * std::numbers::pi * seg / kSceneSegments;
                const Vec3 n{std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)};
                const auto c = [](double v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v))); };
                const auto b = [](double v) { return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(v * 120.0))); };
                guest::write_u16(rdram, vertex + 0, c(n.x * kRadius));
                guest::write_u16(rdram, vertex + 2, c(n.y * kRadius));
                guest::write_u16(rdram, vertex + 4, c(n.z * kRadius));
                guest::write_u16(rdram, vertex + 6, 0);
                guest::write_u16(rdram, vertex + 8, c(64.0 * 32.0 * seg / kSceneSegments));  // s, 10.5, wraps twice
                guest::write_u16(rdram, vertex + 10, c(32.0 * 32.0 * row / kSceneRings));
                guest::write_u8(rdram, vertex + 12, b(n.x));
                guest::write_u8(rdram, vertex + 13, b(n.y));
                guest::write_u8(rdram, vertex + 14, b(n.z));
                guest::write_u8(rdram, vertex + 15, 0xFF);
                vertex += 16;
            }
        }
        const std::uint32_t count = 2 * (kSceneSegments + 1);
        mesh.command(0x01000000u | (count << 12) | (count * 2), first);
        const std::uint32_t top = 0, bottom = kSceneSegments + 1;
        auto tri = [](std::uint32_t a, std::uint32_t b, std::uint32_t c) { return (a * 2) << 16 | (b * 2) << 8 | (c * 2); };
        for (std::uint32_t seg = 0; seg < kSceneSegments; ++seg) {
            const std::uint32_t a = top + seg, b = top + seg + 1, c = bottom + seg, d = bottom + seg + 1;
            // Outward faces wind counter-clockwise as seen from outside.
            if (band == 0) {
                mesh.command(0x05000000u | tri(c, b, d), 0);
            } else if (band == kSceneRings - 1) {
                mesh.command(0x05000000u | tri(a, b, c), 0);
            } else {
                mesh.command(0x06000000u | tri(a, b, c), tri(c, b, d));
            }
        }
    }
    mesh.command(0xDF000000, 0);
}

}  // namespace

std::uint32_t build_scene_display_list(std::uint8_t* rdram, std::uint32_t list, std::uint32_t frame,
                                       std::uint32_t framebuffer, std::uint32_t fill_colour, std::uint32_t prim_colour,
                                       std::uint32_t env_colour) {
    write_static(rdram);

    // The camera orbits the sphere at a fixed height.
    const double angle = 2.0 * std::numbers::pi * (frame % kOrbitFrames) / kOrbitFrames;
    double projection[4][4];
    double modelview[4][4];
    perspective(projection, 45.0, 4.0 / 3.0, 10.0, 1000.0);
    look_at(modelview, Vec3{150.0 * std::sin(angle), 40.0, 150.0 * std::cos(angle)}, Vec3{0, 0, 0}, Vec3{0, 1, 0});
    const std::uint32_t matrices = kMatrices + (frame % 2) * 0x80;
    write_matrix(rdram, matrices, projection);
    write_matrix(rdram, matrices + 0x40, modelview);

    Writer w{rdram, list};
    w.command(0xFF10013F, framebuffer);             // colour image, RGBA16, 320 wide
    w.command(0xEF300000, 0x00000000);              // fill cycle
    w.command(0xF7000000, fill_colour);             // fill colour (offset 0x10)
    w.command(0xED000000, 0x005003C0);              // scissor (0,0)-(320,240)
    w.command(0xF64FC3BC, 0x00000000);              // background fill
    w.command(0xFA000000, prim_colour);             // primitive colour (offset 0x28)
    w.command(0xFB000000, env_colour);              // environment colour (offset 0x30)
    w.command(0xFF10013F, kSceneDepthBuffer);       // the depth image as colour image
    w.command(0xF7000000, 0xFFFCFFFC);              // farthest depth
    w.command(0xF64FC3BC, 0x00000000);              // depth clear
    w.command(0xE7000000, 0);                       // pipe sync
    w.command(0xFF10013F, framebuffer);
    w.command(0xFE000000, kSceneDepthBuffer);       // depth image
    w.command(0xEF082C00, 0x0F0A2230);              // one cycle, perspective, bilinear; opaque depth-buffered surface
    w.command(0xFC121824, 0xFF33FFFF);              // TEXEL0 x SHADE
    w.command(0xFD10001F, kSceneTexture);           // texture image, RGBA16, 32 wide
    w.command(0xF5100000, 0x07000000);              // load tile
    w.command(0xE6000000, 0);                       // load sync
    w.command(0xF3000000, 0x073FF100);              // load block: 1024 texels
    w.command(0xE7000000, 0);                       // pipe sync
    w.command(0xF5101000, 0x00014050);              // tile 0: RGBA16, line 8, wrap at 32x32
    w.command(0xF2000000, 0x0007C07C);              // tile size 32x32
    w.command(0xD7000002, 0xFFFFFFFF);              // texturing on, tile 0
    w.command(0xD9000000, 0x00220405);              // z-buffer, shade, back faces culled, lighting, smooth
    w.command(0xDC080008, kViewport);
    w.command(0xDB020000, 24);                      // one light
    w.command(0xDC08060A, kLight);
    w.command(0xDC08090A, kAmbient);
    w.command(0xDA380007, matrices);                // projection
    w.command(0xDA380003, matrices + 0x40);         // modelview
    w.command(0xDE000000, kSceneMeshList);          // the sphere
    w.command(0xE7000000, 0);                       // pipe sync
    w.command(0xEF200000, 0x00000000);              // copy cycle
    {
        const std::uint32_t ulx = kHudX * 4, uly = kHudY * 4;
        const std::uint32_t lrx = (kHudX + kHudSize - 1) * 4, lry = (kHudY + kHudSize - 1) * 4;
        w.command(0xE4000000 | (lrx << 12) | lry, (ulx << 12) | uly);  // HUD rectangle, tile 0
    }
    w.command(0xE1000000, 0x00000000);              // s, t
    w.command(0xF1000000, 0x10000400);              // dsdx 4.0 (copy), dtdy 1.0
    w.command(0xE9000000, 0);                       // full sync
    w.command(0xDF000000, 0);
    return w.at - list;
}

}  // namespace standin
