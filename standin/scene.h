// The stand-in game's frame: a small lit, textured 3D scene drawn through its display list
// (background fill, depth clear, perspective camera orbiting with the frame number, a directional
// and an ambient light, a sphere of 168 triangles with a 32x32 RGBA16 texture, and a HUD rectangle
// in copy mode), with the microcode text and data the list runs under.
#pragma once

#include <cstdint>

namespace standin {

// Where the scene lives in guest memory.
inline constexpr std::uint32_t kSceneUcodeText = 0x80324000;
inline constexpr std::uint32_t kSceneUcodeData = 0x80325000;
inline constexpr std::uint32_t kSceneUcodeTextBytes = 0x1000;
inline constexpr std::uint32_t kSceneUcodeDataBytes = 0x800;
inline constexpr std::uint32_t kSceneMeshVertices = 0x80312000;
inline constexpr std::uint32_t kSceneMeshList = 0x80313000;
inline constexpr std::uint32_t kSceneRecords = 0x80314000;  // viewport, lights, two matrix pairs
inline constexpr std::uint32_t kSceneTexture = 0x80320000;  // 32x32 RGBA16
inline constexpr std::uint32_t kSceneDepthBuffer = 0x803CB000;

// The sphere: rings x segments quads, the two pole rows of triangles degenerate and left out.
inline constexpr std::uint32_t kSceneRings = 8;
inline constexpr std::uint32_t kSceneSegments = 12;
inline constexpr std::uint32_t kSceneTriangles = 2 * kSceneSegments * (kSceneRings - 1);
static_assert(kSceneTriangles >= 100);

// The HUD rectangle: the whole texture at 1:1 in the top-left corner.
inline constexpr std::uint32_t kHudX = 8;
inline constexpr std::uint32_t kHudY = 8;
inline constexpr std::uint32_t kHudSize = 32;

// The camera goes round once every this many frames.
inline constexpr std::uint32_t kOrbitFrames = 300;

// Byte i of the microcode's text and data segments, as they lie in guest memory.
inline constexpr std::uint8_t scene_ucode_text_byte(std::uint32_t i) {
    return static_cast<std::uint8_t>((i * 29u + 11u) ^ (i >> 7));
}
inline constexpr std::uint8_t scene_ucode_data_byte(std::uint32_t i) {
    return static_cast<std::uint8_t>((i * 53u + 5u) ^ (i >> 5));
}

// Texel (x, y) of the texture, RGBA 5551: 8x8 checks of orange and blue.
inline constexpr std::uint16_t kSceneTexelA = 0xFC01;
inline constexpr std::uint16_t kSceneTexelB = 0x023F;
inline constexpr std::uint16_t scene_texel(std::uint32_t x, std::uint32_t y) {
    return ((x / 8 + y / 8) % 2) == 0 ? kSceneTexelA : kSceneTexelB;
}

// Writes the microcode segments, the texture, the mesh and its list, and frame k's records and
// display list at `list` (the three colour words land at offsets 0x10, 0x28 and 0x30 as w1).
// Returns the list's size in bytes.
std::uint32_t build_scene_display_list(std::uint8_t* rdram, std::uint32_t list, std::uint32_t frame,
                                       std::uint32_t framebuffer, std::uint32_t fill_colour, std::uint32_t prim_colour,
                                       std::uint32_t env_colour);

}  // namespace standin
