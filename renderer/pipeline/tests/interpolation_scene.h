// The end-to-end scene of the interpolation tests, in three steps: a panning camera, a rotating
// object in a group (with moving vertices and texture coordinates), a mirrored camera that turns
// half a turn, a scrolling tile that wraps, a turning look-at, an ungrouped transform and a camera
// that jumps across a scene cut.
#pragma once

#include <cmath>

#include "renderer/pipeline/tests/interpolation_fixtures.h"

namespace Zaph::test {

// Holds the indices the builder returned, so that a test can look up each element in the draw
// data. buildScene adds its elements in the same order at every step, so a set taken from the last
// step also fits the earlier workloads.
struct SceneIndices {
    uint32_t cameraA = 0, cameraB = 0, cameraC = 0;
    uint32_t object = 0, flat = 0, tiled = 0;
    uint32_t tile = 0, lookAt = 0;
};

inline Matrix4 sceneCameraA(int step) { return translation(2.0f * float(step), 0.0f, -10.0f); }
inline Matrix4 sceneCameraB(int step) {
    return step == 2 ? scaled(translation(0.0f, 0.0f, -5.0f), 1.0f, -1.0f, 1.0f) : translation(0.0f, 0.0f, -5.0f);
}
// Each step moves the camera 1000 units, well past the 512 that SceneCutAtTheLimit finds to be the
// limit for a match.
inline Matrix4 sceneCameraC(int step) { return translation(0.0f, 0.0f, -20.0f - 1000.0f * float(step)); }
inline Matrix4 sceneObject(int step) { return rotationY(0.3f * float(step), 1.0f, 2.0f, 3.0f); }
inline Matrix4 sceneFlat(int step) { return translation(7.0f, float(step), 0.0f); }
// Takes steps 0 to 2, the size of the table. The third value continues the scroll of 8 across a
// wrap at 128: 124 + 8 = 132, which is 4 again.
inline float sceneTileS(int step) {
    const float s[] = {116.0f, 124.0f, 4.0f};
    return s[step];
}
inline Float3 sceneLookAtX(int step) { return {std::cos(0.4f * float(step)), std::sin(0.4f * float(step)), 0.0f}; }

inline SceneIndices buildScene(Workload &w, int step, uint32_t number = 1) {
    WorkloadBuilder b(w, number);
    TransformGroup camera = group(10);
    camera.position = camera.rotation = camera.scale = camera.skew = 1;
    camera.perspective = 0;
    const uint32_t gA = b.addGroup(camera);
    camera.id = 11;
    const uint32_t gB = b.addGroup(camera);
    camera.id = 12;
    const uint32_t gC = b.addGroup(camera);
    // Starts as a copy of the camera group, so the object keeps position, rotation, scale and skew
    // at 1 and perspective at 0.
    TransformGroup object = camera;
    object.id = 20;
    object.vertices = 1;
    object.texcoords = 1;
    object.tile = 0;
    const uint32_t gObject = b.addGroup(object);
    const uint32_t gFlat = b.addGroup(group(0));

    SceneIndices s;
    const uint32_t pair = b.addPair(PairColor);
    s.cameraA = b.addCamera(sceneCameraA(step), perspective(), gA);
    s.cameraB = b.addCamera(sceneCameraB(step), perspective(), gB);
    s.cameraC = b.addCamera(sceneCameraC(step), perspective(), gC);
    const uint32_t pA = b.addProjection(pair, ProjectionPerspective, s.cameraA);
    b.addProjection(pair, ProjectionPerspective, s.cameraB);
    b.addProjection(pair, ProjectionPerspective, s.cameraC);

    s.lookAt = b.addLookAt(sceneLookAtX(step), {0.0f, 1.0f, 0.0f});
    s.tile = b.addTile(sceneTileS(step));
    // The last two arguments move the vertices by 1 and the texture coordinates by 10 per step,
    // which are the velocities EndToEndScene reads back.
    s.object = b.addWorld(sceneObject(step), gObject, 3, float(step), 10.0f * float(step));
    s.flat = b.addWorld(sceneFlat(step), gFlat, 1);
    s.tiled = b.addWorld(Matrix4::identity(), 0, 1, 0.0f, 0.0f, static_cast<uint16_t>(s.lookAt << 2));
    // The order of the calls matters to the tests: ConditionsAndUploadRings reaches the tiled call
    // as the third one of the first projection.
    b.addCall(pair, pA, uint16_t(s.object), uint16_t(s.object));
    b.addCall(pair, pA, uint16_t(s.flat), uint16_t(s.flat));
    DrawCall &tiled = b.addCall(pair, pA, uint16_t(s.tiled), uint16_t(s.tiled), 1, 0x60000);
    tiled.rdpTileIndex = s.tile;
    tiled.rdpTileCount = 1;
    return s;
}

} // namespace Zaph::test
