// Pairing inside two matched camera groups: camera states, draw calls by a key of their render
// state, world transforms by draw order or group id, texture tiles and look-at directions.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/pipeline/interpolation_frame.h"

namespace Zaph {

// A draw call of a group member under its render-state key.
struct DrawCallKeyEntry {
    uint64_t key = 0;
    // Bits 0-9 member index, 10-29 draw-call index, bit 30 byOrder, bit 31 anyTile.
    uint32_t reference = 0;
    uint32_t tileByHash = 0;
    uint32_t sequence = 0;  // insertion order, so that equal keys keep it after sorting
};

// Key entries sorted by (key, insertion order) once all are added.
struct DrawCallKeyMap {
    std::vector<DrawCallKeyEntry> entries;
    void clear() { entries.clear(); }
    void sort();
};

struct RigidBodyMeasure {
    float position = 3.4028235e38f;
    float orientation = 3.4028235e38f;
    float screen = 3.4028235e38f;
    bool valid = false;
};

// The group of a world or view-projection transform; an index outside the draw data's groups
// gives a group with id 0 (never interpolated).
const TransformGroup &worldTransformGroup(const DrawData &data, size_t index);
const TransformGroup &viewProjTransformGroup(const DrawData &data, size_t index);

// Fills `groupTransforms` sorted by (id, index) with the transforms matched by id, and
// `ungroupedTransforms` with those of group id 0.
void collectGroupTransforms(const DrawData &data, std::vector<GroupTransform> &groupTransforms,
                            std::vector<uint32_t> &ungroupedTransforms);
void addDrawCallKeys(uint32_t memberIndex, const DrawData &data, const Projection &projection, DrawCallKeyMap &keys);
RigidBodyMeasure measureRigidBody(const Matrix4 &currentWorld, const Matrix4 &currentViewProj,
                                  const Matrix4 &previousWorld, const Matrix4 &previousViewProj,
                                  const TransformState *previousState);
// Pairs current world transform c with previous world transform p; indices outside either
// workload are ignored. Texture-coordinate differences wrap by the current workload's periods.
void matchWorldTransform(DrawData &currentData, const DrawData &previousData, WorkloadInterpolation &current,
                         const WorkloadInterpolation *previous, uint32_t c, uint32_t p, VelocityFlags &flags,
                         Float2 texcoordPeriod);
void matchGroupPair(InterpolationFrame &current, std::span<Workload> slots, InterpolationFrame &previous,
                    const ProjectionGroup &currentGroup, const ProjectionGroup &previousGroup,
                    VelocityUploadMap &uploads, bool &tilesMoved, bool &lookAtsMatched);

// The previous frame's record of a slot when that frame was matched and the record is valid.
const WorkloadInterpolation *previousRecord(const InterpolationFrame &previous, uint32_t slot);

} // namespace Zaph
