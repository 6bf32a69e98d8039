/*
 * Pairs the world transforms, cameras, texture tiles and look-at vectors of one frame with those
 * of an earlier one and stores the step between partners. matchGroupPair drives the draw-call
 * side: it hashes the draw calls of two projection groups into keys, looks the current keys up
 * among the sorted previous ones, and turns hits into candidate index pairs. Candidates are then
 * accepted one to one: world transforms by lowest cost, tiles and look-ats in index order. Results
 * go into the current frame's per-slot states, whose matched flags and matchedPrevious sets stop
 * an element from being used twice. Working buffers live in per-thread scratch storage that each
 * matchGroupPair call refills.
 */
#include "renderer/pipeline/element_matching.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <xxhash.h>

namespace Zaph {

namespace {

// The largest finite float. A cost term takes part only while it is below this value, so infinity
// and NaN drop out as well.
constexpr float Unmeasured = 3.4028235e38f;
// Transforms in a group with this id are paired by draw order whatever the group's order field
// says, and a camera with this id is accepted without comparing ids.
constexpr uint32_t DefaultGroupId = 0xFFFFFFFF;
// This bit and the next must both be set on both calls of a pair before their look-at vectors are
// paired.
constexpr uint32_t GeometryLighting = 0x20000;
constexpr uint32_t GeometryTextureGen = 0x40000;

// Fallback for transforms whose group lookup fails. Its id of 0 keeps them out of draw-order
// pairing, and the function-local static keeps the returned reference valid for later use.
const TransformGroup &neverInterpolatedGroup() {
    static const TransformGroup group = [] {
        TransformGroup g;
        g.id = 0;
        return g;
    }();
    return group;
}

using IndexPair = std::pair<uint32_t, uint32_t>;

// A set of (current, previous) index pairs ordered by current then previous index. Pairs are
// gathered in any order; finish() orders them by a counting pass over the current index and
// drops duplicates.
struct PairSet {
    std::vector<IndexPair> pairs;
    // Target of the counting pass. It is swapped with pairs at the end of finish(), so both
    // buffers keep their capacity for the next set.
    std::vector<IndexPair> ordered;
    // Bucket offsets by current index. The vector only grows, so entries past the bucket count of
    // the present set are stale and must not be read.
    std::vector<uint32_t> starts;
    void clear() { pairs.clear(); }
    void insert(uint32_t x, uint32_t y) {
        // The calls of one object usually repeat the pair just added.
        if (pairs.empty() || pairs.back() != IndexPair(x, y)) {
            pairs.emplace_back(x, y);
        }
    }
    // Must run before pairs is walked in order. For (2,5), (0,1), (2,3) the counts become 0,1,0,2
    // and their running sums 0,1,1,3. Index 0 therefore starts at slot 0 and index 2 at slot 1,
    // and sorting the second bucket gives (0,1), (2,3), (2,5).
    void finish() {
        if (pairs.size() < 2) {
            return;
        }
        uint32_t highest = 0;
        for (const IndexPair &p : pairs) {
            highest = std::max(highest, p.first);
        }
        // One bucket for each index from 0 to highest, plus one because counts are stored one
        // place up. The sum is done in size_t so that it cannot wrap at 32 bits.
        const size_t buckets = size_t(highest) + 2;
        if (starts.size() < buckets) {
            starts.resize(buckets);
        }
        std::fill(starts.begin(), starts.begin() + static_cast<ptrdiff_t>(buckets), 0);
        for (const IndexPair &p : pairs) {
            // Counting one place up makes the running sum give the start of each bucket directly,
            // rather than its end.
            starts[p.first + 1]++;
        }
        for (size_t b = 1; b < buckets; b++) {
            starts[b] += starts[b - 1];
        }
        ordered.resize(pairs.size());
        for (const IndexPair &p : pairs) {
            // The offset advances with each placement, so pairs sharing a current index land side
            // by side.
            ordered[starts[p.first]++] = p;
        }
        // Each bucket now ends where the next begins; order it by the previous index.
        size_t begin = 0;
        while (begin < ordered.size()) {
            size_t end = begin + 1;
            while (end < ordered.size() && ordered[end].first == ordered[begin].first) {
                end++;
            }
            if (end - begin > 1) {
                std::sort(ordered.begin() + static_cast<ptrdiff_t>(begin), ordered.begin() + static_cast<ptrdiff_t>(end));
            }
            begin = end;
        }
        // Equal pairs are neighbours after the sort, which std::unique relies on.
        ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
        pairs.swap(ordered);
    }
};

// A measured candidate. The generation equals the entry's position in the costs list, because the
// counter advances only when an entry is pushed; the sorted keys use it as an index.
struct CostEntry {
    GroupMatch match;
    uint32_t generation = 0;
};

// Buffers kept between calls so that their capacity is reused. Contents are left over from the
// previous call until cleared.
struct ElementScratch {
    DrawCallKeyMap currentKeys;
    DrawCallKeyMap previousKeys;
    PairSet orderPairs;
    PairSet tilePairs;
    PairSet lookAtPairs;
    std::vector<CostEntry> costs;
    std::vector<uint64_t> costOrder;
    // Runs parallel to the sorted previousKeys entries, so a position found here is valid there
    // too. It has to be rebuilt after that sort.
    std::vector<uint64_t> previousKeyValues;
    std::vector<const Projection *> currentMembers;
    std::vector<const Projection *> previousMembers;
};

// One instance per thread, so concurrent calls on different threads do not share buffers. Nested
// use on one thread would overwrite the outer call's data.
ElementScratch &elementScratch() {
    thread_local ElementScratch scratch;
    return scratch;
}

// A float's bits turned so that unsigned order is numeric order; NaN after everything, -0 as 0.
uint32_t orderedBits(float value) {
    if (std::isnan(value)) {
        return 0xFFFFFFFF;
    }
    if (value == 0.0f) {
        // Negative zero compares equal to zero, so this clears its sign bit. Without it, -0 would
        // sort ahead of 0 and override the generation order of equal costs.
        value = 0.0f;
    }
    uint32_t u = 0;
    std::memcpy(&u, &value, 4);
    // Negative values have all bits flipped, which reverses their order; others gain the top bit
    // and so land above them. For example 1.0 goes from 0x3F800000 to 0xBF800000, and -1.0 from
    // 0xBF800000 to 0x407FFFFF.
    return (u & 0x80000000u) != 0 ? ~u : u | 0x80000000u;
}

float length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// Determinant of the upper-left 3x3 part. Its sign tells whether the transform mirrors.
float determinant3(const Matrix4 &m) {
    return m[0].x * (m[1].y * m[2].z - m[1].z * m[2].y) - m[0].y * (m[1].x * m[2].z - m[1].z * m[2].x) +
           m[0].z * (m[1].x * m[2].y - m[1].y * m[2].x);
}

// The vertex range [first, first + count) of world transform i, or false when it does not lie
// inside the draw data's vertices.
bool vertexRange(const DrawData &data, size_t i, size_t &first, size_t &count) {
    const std::vector<uint32_t> &starts = data.worldTransformVertexIndices;
    if (i >= starts.size()) {
        return false;
    }
    const size_t vertices = data.vertexCount();
    const size_t begin = starts[i];
    // A transform's range ends where the next one starts; the last one runs to the end of the
    // vertices. An empty range is still a valid result.
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : vertices;
    if (begin > end || end > vertices) {
        return false;
    }
    first = begin;
    count = end - begin;
    return true;
}

// Takes first and count in elements, not floats: elements 10 to 13 with 3 components need a list
// of at least 42 floats.
bool holdsFloats(const std::vector<float> &list, size_t first, size_t count, size_t components) {
    return (first + count) * components <= list.size();
}

// A coordinate taken to the nearest whole number, or false when it is not finite or lies past
// what a 64-bit integer holds comfortably.
bool nearestWhole(float value, int64_t &out) {
    const double r = std::round(static_cast<double>(value));
    // The limit lies below 2^63, so the cast that follows stays within the range of int64_t.
    if (!std::isfinite(r) || std::fabs(r) >= 4.0e18) {
        return false;
    }
    out = static_cast<int64_t>(r);
    return true;
}

// The % operator keeps the sign of the dividend, so a negative remainder is lifted by one period:
// -3 with period 16 gives 13. The period must be positive.
int64_t nonNegativeRemainder(int64_t a, int64_t period) {
    const int64_t r = a % period;
    return r < 0 ? r + period : r;
}

// Tells whether a coordinate carried on by its earlier step, allowing for wrap-around at four
// times the mask. With mask 8 the period is 32: previous 30 plus step 4 is 34, which matches a
// current value of 2. A nonzero clamp mode never counts as continued, and mask 0 demands exact
// equality after rounding.
bool tileContinued(float current, float previous, float step, uint32_t clampMode, uint32_t mask) {
    if (clampMode != 0) {
        return false;
    }
    int64_t c = 0;
    int64_t p = 0;
    if (!nearestWhole(current, c) || !nearestWhole(previous + step, p)) {
        return false;
    }
    const int64_t period = 4 * static_cast<int64_t>(mask);
    if (period == 0) {
        return c == p;
    }
    return nonNegativeRemainder(c, period) == nonNegativeRemainder(p, period);
}

// The look-at index of a draw call's first vertex, or false when the chain leaves its lists.
bool callLookAt(const DrawData &data, const DrawCall &call, uint32_t &lookAt) {
    if (call.faceIndicesStart >= data.faceIndices.size()) {
        return false;
    }
    const uint32_t vertex = data.faceIndices[call.faceIndicesStart];
    if (vertex >= data.srcLookAtIndices.size()) {
        return false;
    }
    // The index sits above the two low bits, so a stored 13 means look-at 3. The bounds check
    // comes after the shift because it applies to the index.
    lookAt = data.srcLookAtIndices[vertex] >> 2;
    return lookAt < data.rspLookAtVector.size();
}

// The projection of every member of a group (null where a member lies outside the slots).
void resolveMembers(std::span<Workload> slots, const ProjectionGroup &group, std::vector<const Projection *> &out) {
    out.clear();
    for (const ProjectionRef &r : group.members) {
        // Null results are kept so that positions here equal positions in group.members; draw-call
        // references and camera pairing both depend on that.
        out.push_back(findProjection(slots, r));
    }
}

// Unpacks a reference built by addDrawCallKeys: the member in the low 10 bits, the call in the
// next 20. For example 5123 is member 3, call 5. Returns null when either part does not resolve,
// and callers skip such entries.
const DrawCall *entryCall(const std::vector<const Projection *> &members, uint32_t reference) {
    const uint32_t member = reference & 0x3FF;
    const uint32_t call = (reference >> 10) & 0xFFFFF;
    if (member >= members.size() || members[member] == nullptr) {
        return nullptr;
    }
    const Projection *projection = members[member];
    if (call >= projection->drawCallCount || call >= projection->drawCalls.size()) {
        return nullptr;
    }
    return &projection->drawCalls[call];
}

} // namespace

// std::sort is not stable, so ties on the key are settled by sequence, which keeps equal keys in
// the order they were added.
void DrawCallKeyMap::sort() {
    std::sort(entries.begin(), entries.end(), [](const DrawCallKeyEntry &a, const DrawCallKeyEntry &b) {
        return a.key != b.key ? a.key < b.key : a.sequence < b.sequence;
    });
}

// Checks both steps of the lookup, the transform's index entry and the group it names, and falls
// back to the group with id 0 if either is out of range.
const TransformGroup &worldTransformGroup(const DrawData &data, size_t index) {
    if (index >= data.worldTransformGroupIndices.size() ||
        data.worldTransformGroupIndices[index] >= data.transformGroups.size()) {
        return neverInterpolatedGroup();
    }
    return data.transformGroups[data.worldTransformGroupIndices[index]];
}

// Same two-step lookup and fallback, for view-projection transforms.
const TransformGroup &viewProjTransformGroup(const DrawData &data, size_t index) {
    if (index >= data.viewProjTransformGroupIndices.size() ||
        data.viewProjTransformGroupIndices[index] >= data.transformGroups.size()) {
        return neverInterpolatedGroup();
    }
    return data.transformGroups[data.viewProjTransformGroupIndices[index]];
}

// Null means there is no history to carry over: the previous frame was not interpolated, the slot
// is out of range, or its state is not valid. Callers then match without a predicted step.
const WorkloadInterpolation *previousRecord(const InterpolationFrame &previous, uint32_t slot) {
    if (!previous.interpolated || slot >= previous.workloadStates.size() || !previous.workloadStates[slot].valid) {
        return nullptr;
    }
    return &previous.workloadStates[slot];
}

// Splits the world transforms by how they may be paired. Id 0 goes to the ungrouped list and other
// explicit ids with order 0 to the list sorted by id. The default id and groups with order 1 are
// left out, since matchGroupPair pairs them by draw order.
void collectGroupTransforms(const DrawData &data, std::vector<GroupTransform> &groupTransforms,
                            std::vector<uint32_t> &ungroupedTransforms) {
    groupTransforms.clear();
    ungroupedTransforms.clear();
    const size_t count = data.worldTransforms.size();
    for (size_t i = 0; i < count; i++) {
        const TransformGroup &g = worldTransformGroup(data, i);
        if (g.id == DefaultGroupId) {
            continue;
        }
        if (g.id == 0) {
            ungroupedTransforms.push_back(static_cast<uint32_t>(i));
        } else if (g.order == 0) {
            groupTransforms.push_back({g.id, static_cast<uint32_t>(i)});
        }
    }
    // Indices are appended in order, so sorting by (id, index) keeps equal ids in insertion order.
    std::sort(groupTransforms.begin(), groupTransforms.end(), [](const GroupTransform &a, const GroupTransform &b) {
        return a.groupId != b.groupId ? a.groupId < b.groupId : a.index < b.index;
    });
}

// Appends one key per draw call, built from render state, triangle count and group ids, so the
// same call in two frames gets the same key even if its transforms moved to other indices. The map
// is not cleared here, which lets one map gather several members.
void addDrawCallKeys(uint32_t memberIndex, const DrawData &data, const Projection &projection, DrawCallKeyMap &keys) {
    const uint32_t calls = std::min<uint32_t>(projection.drawCallCount, static_cast<uint32_t>(projection.drawCalls.size()));
    for (uint32_t i = 0; i < calls; i++) {
        const DrawCall &call = projection.drawCalls[i];
        uint32_t hash = 0;
        bool byOrder = false;
        bool anyTile = false;
        bool tileByHash = false;
        for (uint32_t j = call.minWorldIndex; j <= call.maxWorldIndex; j++) {
            const TransformGroup &g = worldTransformGroup(data, j);
            // The hash depends on order: ids 1 then 2 give 35, while 2 then 1 give 67.
            hash = (hash * 33) ^ g.id;
            // These flags say that at least one transform in the inclusive range qualifies, not
            // that all do. Order pairing therefore tests each transform again later.
            byOrder |= g.id == DefaultGroupId || (g.id != 0 && g.order == 1);
            anyTile |= g.tile != 0;
            tileByHash |= g.tile == 2;
        }
        // Fields are copied back to back, 8 + 5 x 4 = 28 bytes, so no padding bytes with undefined
        // contents reach the hash.
        uint8_t record[28];
        std::memcpy(record, &call.combine, 8);
        std::memcpy(record + 8, &call.otherModeL, 4);
        std::memcpy(record + 12, &call.otherModeH, 4);
        std::memcpy(record + 16, &call.geometryMode, 4);
        std::memcpy(record + 20, &call.triangleCount, 4);
        std::memcpy(record + 24, &hash, 4);
        DrawCallKeyEntry e;
        e.key = XXH3_64bits(record, sizeof(record));
        // Member in bits 0 to 9, call in bits 10 to 29, byOrder in bit 30 and anyTile in bit 31.
        // entryCall and the flag tests in matchGroupPair must agree with this layout.
        e.reference = (memberIndex & 0x3FF) | ((i & 0xFFFFF) << 10) | (uint32_t(byOrder) << 30) | (uint32_t(anyTile) << 31);
        e.tileByHash = tileByHash ? 1 : 0;
        e.sequence = static_cast<uint32_t>(keys.entries.size());
        keys.entries.push_back(e);
    }
}

// Measures how far apart two placements are in position, orientation and projected position. A
// pair that should not be considered returns early, before valid is set.
RigidBodyMeasure measureRigidBody(const Matrix4 &currentWorld, const Matrix4 &currentViewProj,
                                  const Matrix4 &previousWorld, const Matrix4 &previousViewProj,
                                  const TransformState *previousState) {
    RigidBodyMeasure r;
    // A negative product means that exactly one of the two transforms mirrors, so no rotation
    // leads from one to the other.
    if (determinant3(previousWorld) * determinant3(currentWorld) < 0.0f) {
        return r;
    }
    // Row 3 holds the translation. Adding the last known step compares against where the object
    // was heading: from x = 10 with step 2, a current x of 13 is off by 1 rather than 3.
    Float4 predicted = previousWorld[3];
    if (previousState != nullptr) {
        predicted.x += previousState->previousStep.x;
        predicted.y += previousState->previousStep.y;
        predicted.z += previousState->previousStep.z;
    }
    r.position = length3(currentWorld[3].x - predicted.x, currentWorld[3].y - predicted.y,
                         currentWorld[3].z - predicted.z);
    float orientation = 0.0f;
    for (int k = 0; k < 3; k++) {
        const Float4 &c = currentWorld[k];
        const Float4 &p = previousWorld[k];
        const float lc = length3(c.x, c.y, c.z);
        const float lp = length3(p.x, p.y, p.z);
        // One minus the cosine between matching axes: 0 when they agree, 1 at a right angle, 2
        // when opposed. A zero-length axis makes the sum NaN, which the cost sum in matchGroupPair
        // leaves out.
        orientation += 1.0f - (c.x / lc * p.x / lp + c.y / lc * p.y / lp + c.z / lc * p.z / lp);
    }
    r.orientation = orientation;
    Float4 a = transformPoint(previousWorld[3], previousViewProj);
    Float4 b = transformPoint(currentWorld[3], currentViewProj);
    // The perspective divide is skipped when w is close to zero, where it would blow up; the
    // undivided coordinates are compared instead.
    if (std::fabs(a.w) >= 1e-6f) {
        a = {a.x / a.w, a.y / a.w, a.z / a.w, 1.0f};
    }
    if (std::fabs(b.w) >= 1e-6f) {
        b = {b.x / b.w, b.y / b.w, b.z / b.w, 1.0f};
    }
    r.screen = length3(b.x - a.x, b.y - a.y, b.z - a.z);
    r.valid = true;
    return r;
}

// Records p as the partner of c, derives the transform steps, then fills in vertex and texture
// coordinate velocities where the group asks for them. It does not test whether either side is
// already taken; matchGroupPair does so before calling. The flags are only ever raised, so one
// object can gather several calls.
void matchWorldTransform(DrawData &currentData, const DrawData &previousData, WorkloadInterpolation &current,
                         const WorkloadInterpolation *previous, uint32_t c, uint32_t p, VelocityFlags &flags,
                         Float2 texcoordPeriod) {
    if (c >= current.worldStates.size() || c >= currentData.worldTransforms.size() ||
        p >= previousData.worldTransforms.size()) {
        return;
    }
    const TransformGroup &g = worldTransformGroup(currentData, c);
    TransformState &s = current.worldStates[c];
    if (previous != nullptr && p < previous->worldStates.size()) {
        // History is taken over before the updates, so that copying it cannot overwrite what they
        // store.
        s.copyHistory(previous->worldStates[p]);
    }
    const Matrix4 &P = previousData.worldTransforms[p];
    const Matrix4 &C = currentData.worldTransforms[c];
    s.updateTranslation(P, C, g.position);
    s.updateRotation(P, C, g.rotation, g.scale, g.skew);
    s.updatePerspective(P, C, g.perspective);
    s.pushDecomposition(C, g.mode != 0);
    s.previousIndex = p;
    s.matched = true;
    // Marks the previous side as taken. The matched flag above covers the current side only, and
    // one-to-one pairing needs both.
    current.matchedPreviousWorld.set(p);

    size_t first = 0;
    size_t n = 0;
    size_t previousFirst = 0;
    size_t m = 0;
    // Velocities need a vertex-by-vertex correspondence, so differing counts end the work here.
    // The transform itself stays matched.
    if (!vertexRange(currentData, c, first, n) || !vertexRange(previousData, p, previousFirst, m) || n != m) {
        return;
    }
    const bool positionsReadable = holdsFloats(currentData.srcPos, first, n, 3) &&
                                   holdsFloats(previousData.srcPos, previousFirst, n, 3);
    uint64_t hc = 0;
    uint64_t hp = 0;
    // The hashes serve two purposes: skipping the velocity pass when positions are identical, and
    // the texcoords == 2 test below. When nothing is hashed, both stay 0 and compare equal.
    if ((g.vertices != 0 || g.texcoords == 2) && positionsReadable) {
        hc = XXH3_64bits(currentData.srcPos.data() + first * 3, n * 12);
        hp = XXH3_64bits(previousData.srcPos.data() + previousFirst * 3, n * 12);
    }
    if (g.vertices != 0 && positionsReadable && hc != hp && holdsFloats(currentData.srcVel, first, n, 3)) {
        for (size_t k = 0; k < n * 3; k++) {
            currentData.srcVel[first * 3 + k] = currentData.srcPos[first * 3 + k] - previousData.srcPos[previousFirst * 3 + k];
        }
        flags.positions = true;
    }
    if (g.texcoords == 0) {
        return;
    }
    flags.texcoords = true;
    // In this mode texture coordinate motion is taken only from geometry whose positions did not
    // change.
    if (g.texcoords == 2 && hc != hp) {
        return;
    }
    if (n == 0 || !holdsFloats(currentData.srcTc, first, n, 2) || !holdsFloats(previousData.srcTc, previousFirst, n, 2) ||
        !holdsFloats(currentData.srcTcVel, first, n, 2)) {
        return;
    }
    const uint64_t tc = XXH3_64bits(currentData.srcTc.data() + first * 2, n * 8);
    const uint64_t tp = XXH3_64bits(previousData.srcTc.data() + previousFirst * 2, n * 8);
    if (tc == tp) {
        return;
    }
    // Differences beyond half a period wrap; a period of 0 leaves them as they are.
    auto wrap = [](float d, float period) {
        if (period != 0.0f && std::fabs(d) > period / 2.0f) {
            // Picks the shorter way round: with period 32 a difference of 30 exceeds 16 and
            // becomes 30 - 1 x 32 = -2.
            d = d - std::round(d / period) * period;
        }
        return d;
    };
    for (size_t k = 0; k < n; k++) {
        const float ds = currentData.srcTc[(first + k) * 2] - previousData.srcTc[(previousFirst + k) * 2];
        const float dt = currentData.srcTc[(first + k) * 2 + 1] - previousData.srcTc[(previousFirst + k) * 2 + 1];
        currentData.srcTcVel[(first + k) * 2] = wrap(ds, texcoordPeriod.x);
        currentData.srcTcVel[(first + k) * 2 + 1] = wrap(dt, texcoordPeriod.y);
    }
}

// The first member of each group selects the slot whose draw data serves the whole group, so
// members are expected to share a slot. tilesMoved and lookAtsMatched are raised but never cleared
// here, which lets a caller gather them over several pairs.
void matchGroupPair(InterpolationFrame &current, std::span<Workload> slots, InterpolationFrame &previous,
                    const ProjectionGroup &G, const ProjectionGroup &H, VelocityUploadMap &uploads, bool &tilesMoved,
                    bool &lookAtsMatched) {
    if (G.members.empty() || H.members.empty()) {
        return;
    }
    const uint32_t cs = G.members[0].slot;
    const uint32_t ps = H.members[0].slot;
    if (cs >= slots.size() || ps >= slots.size() || cs >= current.workloadStates.size()) {
        return;
    }
    Workload &cw = slots[cs];
    const Workload &pwl = slots[ps];
    DrawData &cd = cw.drawData;
    const DrawData &pd = pwl.drawData;
    WorkloadInterpolation &w = current.workloadStates[cs];
    const WorkloadInterpolation *pw = previousRecord(previous, ps);
    ElementScratch &scratch = elementScratch();

    resolveMembers(slots, G, scratch.currentMembers);
    resolveMembers(slots, H, scratch.previousMembers);

    // Camera states and the current keys.
    scratch.currentKeys.clear();
    bool hasMaster = false;
    uint32_t master = 0;
    for (size_t i = 0; i < G.members.size(); i++) {
        const Projection *projection = scratch.currentMembers[i];
        if (projection == nullptr) {
            continue;
        }
        const uint32_t k = projection->transformIndex;
        // Keys are added before the camera checks, so a member whose camera cannot be matched
        // still contributes its draw calls.
        addDrawCallKeys(static_cast<uint32_t>(i), cd, *projection, scratch.currentKeys);
        if (k >= w.viewProjStates.size() || k >= cd.viewTransforms.size()) {
            continue;
        }
        // Once one camera of the group is matched, the remaining members copy its state instead of
        // being matched on their own. Members may share a transform index, in which case there is
        // nothing to copy.
        if (hasMaster) {
            if (k != master) {
                w.viewProjStates[k] = w.viewProjStates[master];
            }
            continue;
        }
        if (i >= H.members.size()) {
            continue;
        }
        const Projection *previousProjection = scratch.previousMembers[i];
        if (previousProjection == nullptr) {
            continue;
        }
        const uint32_t q = previousProjection->transformIndex;
        TransformState &s = w.viewProjStates[k];
        // Already matched earlier, so it becomes the master as it stands; matching again would
        // apply the history and updates twice.
        if (s.matched) {
            hasMaster = true;
            master = k;
            continue;
        }
        const TransformGroup &g = viewProjTransformGroup(cd, k);
        uint8_t position = 1;
        uint8_t rotation = 1;
        uint8_t scale = 1;
        uint8_t skew = 1;
        bool decompose = false;
        bool accepted = false;
        // Id 0 rejects the camera and the default id accepts it with the settings above. An
        // explicit id brings its own settings and must equal the id of the previous camera.
        if (g.id == 0 || g.id == DefaultGroupId) {
            accepted = g.id == DefaultGroupId;
        } else {
            position = g.position;
            rotation = g.rotation;
            scale = g.scale;
            skew = g.skew;
            decompose = g.mode != 0;
            accepted = g.id == viewProjTransformGroup(pd, q).id;
        }
        if (accepted && q >= pd.viewTransforms.size()) {
            accepted = false;
        }
        s.matched = accepted;
        if (accepted) {
            if (pw != nullptr && q < pw->viewProjStates.size()) {
                s.copyHistory(pw->viewProjStates[q]);
            }
            s.updateTranslation(pd.viewTransforms[q], cd.viewTransforms[k], position);
            s.updateRotation(pd.viewTransforms[q], cd.viewTransforms[k], rotation, scale, skew);
            s.pushDecomposition(cd.viewTransforms[k], decompose);
            s.previousIndex = q;
            hasMaster = true;
            master = k;
        } else {
            // A rejected camera returns to its default state, and a later member may still become
            // the master.
            s = TransformState();
        }
    }
    scratch.previousKeys.clear();
    for (size_t i = 0; i < H.members.size(); i++) {
        const Projection *projection = scratch.previousMembers[i];
        if (projection != nullptr) {
            addDrawCallKeys(static_cast<uint32_t>(i), pd, *projection, scratch.previousKeys);
        }
    }
    // The pair sets are ordered by index, so the current entries may be visited in any order:
    // only the previous entries are sorted, and each current key looks up its equal range.
    scratch.previousKeys.sort();

    scratch.orderPairs.clear();
    scratch.tilePairs.clear();
    scratch.lookAtPairs.clear();
    const std::vector<DrawCallKeyEntry> &ce = scratch.currentKeys.entries;
    const std::vector<DrawCallKeyEntry> &pe = scratch.previousKeys.entries;
    // The previous keys alone, densely, for the searches.
    std::vector<uint64_t> &previousKeys = scratch.previousKeyValues;
    previousKeys.clear();
    for (const DrawCallKeyEntry &f : pe) {
        previousKeys.push_back(f.key);
    }
    for (const DrawCallKeyEntry &e : ce) {
        // Identical calls share a key, so one current call can meet several previous ones. All
        // combinations become candidates: two equal calls in both frames yield four call pairs.
        const auto range = std::equal_range(previousKeys.begin(), previousKeys.end(), e.key);
        if (range.first == range.second) {
            continue;
        }
        const DrawCall *A = entryCall(scratch.currentMembers, e.reference);
        if (A == nullptr) {
            continue;
        }
        const size_t rangeBegin = static_cast<size_t>(range.first - previousKeys.begin());
        const size_t rangeEnd = static_cast<size_t>(range.second - previousKeys.begin());
        for (size_t r = rangeBegin; r < rangeEnd; r++) {
            const DrawCallKeyEntry &f = pe[r];
            const DrawCall *B = entryCall(scratch.previousMembers, f.reference);
            if (B == nullptr) {
                continue;
            }
            // Both ends are inclusive, so indices 4 to 6 span 3. Signed arithmetic lets an empty
            // range come out as zero or less, which the test below rejects.
            const int32_t spanA = int32_t(A->maxWorldIndex) - int32_t(A->minWorldIndex) + 1;
            const int32_t spanB = int32_t(B->maxWorldIndex) - int32_t(B->minWorldIndex) + 1;
            const bool byOrderA = (e.reference >> 30 & 1) != 0;
            const bool byOrderB = (f.reference >> 30 & 1) != 0;
            if (spanA == spanB && byOrderA && byOrderB && spanA > 0) {
                for (int32_t t = 0; t < spanA; t++) {
                    const uint32_t wx = A->minWorldIndex + uint32_t(t);
                    const uint32_t wy = B->minWorldIndex + uint32_t(t);
                    if (wx >= cd.worldTransforms.size() || wy >= pd.worldTransforms.size()) {
                        break;
                    }
                    const TransformGroup &gx = worldTransformGroup(cd, wx);
                    const TransformGroup &gy = worldTransformGroup(pd, wy);
                    // The byOrder bits cover whole calls, so each transform pair must still share
                    // an id and qualify for order pairing itself.
                    if (gx.id == gy.id && (gx.id == DefaultGroupId || (gx.id != 0 && gx.order == 1))) {
                        scratch.orderPairs.insert(wx, wy);
                    }
                }
            }
            const bool anyTileA = (e.reference >> 31) != 0;
            const bool anyTileB = (f.reference >> 31) != 0;
            if (A->rdpTileCount == B->rdpTileCount && A->rdpTileCount != 0 && anyTileA && anyTileB) {
                const bool byHash = e.tileByHash != 0 && f.tileByHash != 0;
                // A 64-bit counter keeps index plus offset from wrapping before the bounds check.
                for (uint64_t t = 0; t < A->rdpTileCount; t++) {
                    const uint64_t tx = uint64_t(A->rdpTileIndex) + t;
                    const uint64_t ty = uint64_t(B->rdpTileIndex) + t;
                    if (tx >= cd.rdpTiles.size() || ty >= pd.rdpTiles.size()) {
                        break;
                    }
                    // Hash mode applies only when both calls ask for it. A mismatch skips this
                    // tile alone, since later tiles of the call may still agree.
                    if (byHash && (tx >= cd.callTiles.size() || ty >= pd.callTiles.size() ||
                                   cd.callTiles[tx].hash != pd.callTiles[ty].hash)) {
                        continue;
                    }
                    scratch.tilePairs.insert(uint32_t(tx), uint32_t(ty));
                }
            }
            const uint32_t lit = GeometryLighting | GeometryTextureGen;
            uint32_t la = 0;
            uint32_t lb = 0;
            if ((A->geometryMode & lit) == lit && (B->geometryMode & lit) == lit && callLookAt(cd, *A, la) &&
                callLookAt(pd, *B, lb)) {
                scratch.lookAtPairs.insert(la, lb);
            }
        }
    }
    // Sorting also removes duplicates, and it fixes the order that the cost ties and the
    // first-come acceptance of tiles and look-ats depend on.
    scratch.orderPairs.finish();
    scratch.tilePairs.finish();
    scratch.lookAtPairs.finish();

    // World transforms by draw order: the lowest cost wins.
    const Projection *gp = findProjection(slots, G.members[0]);
    const Projection *hp = findProjection(slots, H.members[0]);
    if (gp != nullptr && hp != nullptr && gp->transformIndex < cd.viewProjTransforms.size() &&
        hp->transformIndex < pd.viewProjTransforms.size()) {
        const Matrix4 &VC = cd.viewProjTransforms[gp->transformIndex];
        const Matrix4 &VP = pd.viewProjTransforms[hp->transformIndex];
        scratch.costs.clear();
        uint32_t generation = 0;
        for (const IndexPair &pair : scratch.orderPairs.pairs) {
            const TransformState *history =
                pw != nullptr && pair.second < pw->worldStates.size() ? &pw->worldStates[pair.second] : nullptr;
            const RigidBodyMeasure r = measureRigidBody(cd.worldTransforms[pair.first], VC,
                                                        pd.worldTransforms[pair.second], VP, history);
            if (!r.valid) {
                continue;
            }
            float cost = 0.0f;
            // Terms that could not be measured add nothing: position 2, orientation NaN and screen
            // 0.5 cost 2.5.
            for (float e : {r.position, r.orientation, r.screen}) {
                if (e < Unmeasured) {
                    cost += e;
                }
            }
            scratch.costs.push_back({{pair.first, pair.second, cost}, generation++});
        }
        // Ascending cost, equal costs in generation order: one 64-bit key per entry.
        std::vector<uint64_t> &order = scratch.costOrder;
        order.clear();
        for (const CostEntry &e : scratch.costs) {
            // Cost bits go in the upper half and the generation in the lower, so a plain integer
            // sort orders by cost and then by generation, and the lower half leads back to the
            // entry.
            order.push_back(uint64_t(orderedBits(e.match.difference)) << 32 | e.generation);
        }
        std::sort(order.begin(), order.end());
        VelocityFlags flags;
        for (uint64_t key : order) {
            const CostEntry &e = scratch.costs[key & 0xFFFFFFFF];
            const uint32_t x = e.match.currentIndex;
            const uint32_t y = e.match.previousIndex;
            // Greedy one-to-one choice. With costs (0,1) 0.2, (1,0) 0.5, (0,0) 1 and (1,1) 3, the
            // first two are accepted and the others find both of their sides taken.
            if (x < w.worldStates.size() && !w.worldStates[x].matched && !w.matchedPreviousWorld.test(y)) {
                matchWorldTransform(cd, pd, w, pw, x, y, flags, {cw.texcoordWrap[0], cw.texcoordWrap[1]});
            }
        }
        if (!scratch.costs.empty()) {
            uploads.mark(cs, flags);
        }
    }

    // Tiles.
    for (const IndexPair &pair : scratch.tilePairs.pairs) {
        const uint32_t x = pair.first;
        const uint32_t y = pair.second;
        if (x >= w.tileStates.size() || w.tileStates[x].matched || w.matchedPreviousTiles.test(y) ||
            y >= w.matchedPreviousTiles.size()) {
            continue;
        }
        const RDPTile &u = cd.rdpTiles[x];
        const RDPTile &v = pd.rdpTiles[y];
        // Format, row size, masks, clamp modes and shift scales must all agree, otherwise
        // coordinate differences would not be comparable. A NaN shift scale counts as different.
        if (u.fmt != v.fmt || u.siz != v.siz || u.rowBytes != v.rowBytes || u.maskS != v.maskS || u.maskT != v.maskT ||
            u.cms != v.cms || u.cmt != v.cmt || !(u.shiftScaleS == v.shiftScaleS) || !(u.shiftScaleT == v.shiftScaleT)) {
            continue;
        }
        TileState &T = w.tileStates[x];
        if (pw != nullptr && y < pw->tileStates.size()) {
            // Brings over the earlier step, which tileContinued needs below to predict the present
            // coordinates.
            T = pw->tileStates[y];
        }
        const float uc[4] = {u.uls, u.ult, u.lrs, u.lrt};
        const float vc[4] = {v.uls, v.ult, v.lrs, v.lrt};
        bool moved = false;
        float d[4];
        for (int k = 0; k < 4; k++) {
            d[k] = uc[k] - vc[k];
            moved |= !(d[k] == 0.0f);
        }
        for (int k = 0; k < 4; k++) {
            // Entries 0 and 2 are the S edges and 1 and 3 the T edges, so each takes the clamp
            // mode and mask of its own axis.
            const bool sAxis = k == 0 || k == 2;
            const uint32_t clamp = sAxis ? u.cms : u.cmt;
            const uint32_t mask = sAxis ? u.maskS : u.maskT;
            const bool continued = tileContinued(uc[k], vc[k], T.step[k], clamp, mask);
            T.start[k] = uc[k] - T.step[k];
            // A continued coordinate keeps its step, and so does one that jumped by twice the mask
            // or more, as at a wrap-around. With mask 8, going from 30 to 2 is a jump of 28
            // against a limit of 16, so the earlier step survives.
            if (!continued && std::fabs(d[k]) < 2.0f * static_cast<float>(mask)) {
                T.step[k] = d[k];
            }
        }
        T.matched = true;
        w.matchedPreviousTiles.set(y);
        tilesMoved |= moved;
    }

    // Look-ats.
    for (const IndexPair &pair : scratch.lookAtPairs.pairs) {
        // As with tiles, the first free pair in index order wins. Many calls can name the same
        // look-at, but duplicates were already dropped by finish().
        const uint32_t x = pair.first;
        const uint32_t y = pair.second;
        if (x >= w.lookAtStates.size() || w.lookAtStates[x].matched || w.matchedPreviousLookAts.test(y) ||
            y >= w.matchedPreviousLookAts.size()) {
            continue;
        }
        LookAtState &L = w.lookAtStates[x];
        if (pw != nullptr && y < pw->lookAtStates.size()) {
            L = pw->lookAtStates[y];
        }
        L.matched = true;
        const RSPLookAt &cl = cd.rspLookAtVector[x];
        const RSPLookAt &pl = pd.rspLookAtVector[y];
        // Plain component differences, current minus previous, replacing any steps copied from the
        // previous state.
        L.stepX = {cl.x.x - pl.x.x, cl.x.y - pl.x.y, cl.x.z - pl.x.z, 0.0f};
        L.stepY = {cl.y.x - pl.y.x, cl.y.y - pl.y.y, cl.y.z - pl.y.z, 0.0f};
        w.matchedPreviousLookAts.set(y);
        lookAtsMatched = true;
    }
}

} // namespace Zaph
