/*
 * Sorts a frame's projections into groups that share a framebuffer and a camera, then pairs them
 * with the previous frame's groups so that element states and velocities can be worked out. The
 * build comes first and fills the group lists and workload indices; the matching reads them from
 * both frames, and both frames' references point into the same slots. Matching pairs grouped
 * transforms by id, then camera groups by matrix difference. Both stages mark changed velocity
 * lists per slot, and one upload submission at the end covers the marked lists. Working storage is
 * kept per thread between calls.
 */
#include "renderer/pipeline/interpolation_frame.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/env.h"
#include "renderer/framebuffers/buffer_uploader.h"
#include "renderer/math/transform.h"
#include "renderer/pipeline/element_matching.h"

namespace Zaph {

namespace {

constexpr uint64_t SceneCutLineCap = 240;
constexpr uint64_t SceneMatchLineCap = 600;

// These counters are shared by the threads that match, unlike the scratch storage, so they are
// atomic.
std::atomic<uint64_t> cutLines{0};
std::atomic<uint64_t> matchLines{0};

// A candidate pair of groups with its place in the generation order.
struct GroupCandidate {
    GroupMatch match;
    uint32_t generation = 0;
};

// Ascending by difference; a NaN difference sorts after every number; equal differences keep
// the generation order.
bool candidateBefore(const GroupCandidate &a, const GroupCandidate &b) {
    // A plain less-than on NaN would make it equal to every number and break the strict ordering
    // std::sort requires, so NaN is ranked separately first.
    const bool aNaN = std::isnan(a.match.difference);
    const bool bNaN = std::isnan(b.match.difference);
    if (aNaN != bNaN) {
        return bNaN;
    }
    if (!aNaN && a.match.difference != b.match.difference) {
        return a.match.difference < b.match.difference;
    }
    // Generation numbers are distinct within one matching, so no two candidates tie and the
    // unstable std::sort still gives one fixed order.
    return a.generation < b.generation;
}

struct FrameScratch {
    std::vector<GroupCandidate> candidates;
    MatchBits currentMatched;
    MatchBits previousMatched;
    VelocityUploadMap uploads;
    std::vector<BufferUpload> requests;
};

FrameScratch &frameScratch() {
    // A matching and the group matching it calls get the same object on one thread. That works
    // because the group matching resets only the candidates and matched bits, while uploads and
    // requests belong to the caller.
    thread_local FrameScratch scratch;
    return scratch;
}

// The representative's view and projection matrices, or null when its index lies outside.
bool groupCamera(std::span<Workload> slots, const ProjectionGroup &group, const Matrix4 *&view, const Matrix4 *&proj) {
    // On false, `view` and `proj` are left as they were, so the caller must not read them. On true
    // they point into the slot's draw data and last only as long as those vectors are unchanged.
    if (group.members.empty()) {
        return false;
    }
    const ProjectionRef &f = group.members[0];
    const Projection *projection = findProjection(slots, f);
    if (projection == nullptr) {
        return false;
    }
    const DrawData &data = slots[f.slot].drawData;
    const size_t t = projection->transformIndex;
    if (t >= data.viewTransforms.size() || t >= data.projTransforms.size()) {
        return false;
    }
    view = &data.viewTransforms[t];
    proj = &data.projTransforms[t];
    return true;
}

// Reading or writing depth counts; a pair that does neither has a depth address that says nothing
// about grouping.
bool depthUsed(const FramebufferPair &p) { return p.depthRead != 0 || p.depthWrite != 0; }

} // namespace

// Reuses a stored group while one is left: after a clear with three stored, the next three calls
// allocate no new group and the fourth grows the list. Growing may move the groups, so a returned
// reference must not be held across another call.
ProjectionGroup &ProjectionGroupList::addGroup() {
    if (count_ == groups_.size()) {
        groups_.emplace_back();
    }
    ProjectionGroup &g = groups_[count_++];
    g.members.clear();
    return g;
}

const Projection *findProjection(std::span<Workload> slots, const ProjectionRef &r) {
    if (r.slot >= slots.size()) {
        return nullptr;
    }
    const Workload &w = slots[r.slot];
    // Both the count and the vector size bound the index, so stored entries past the count are
    // treated as absent.
    if (r.pair >= w.framebufferPairCount || r.pair >= w.framebufferPairs.size()) {
        return nullptr;
    }
    const FramebufferPair &p = w.framebufferPairs[r.pair];
    if (r.projection >= p.projectionCount || r.projection >= p.projections.size()) {
        return nullptr;
    }
    return &p.projections[r.projection];
}

bool InterpolationFrame::belongsToGroup(std::span<Workload> slots, const ProjectionGroup &group,
                                        const ProjectionRef &r) const {
    if (group.members.empty()) {
        return false;
    }
    const ProjectionRef &f = group.members[0];
    const Projection *pr = findProjection(slots, r);
    const Projection *pf = findProjection(slots, f);
    if (pr == nullptr || pf == nullptr) {
        return false;
    }
    // Within one framebuffer pair the targets are the same by definition, so only the cameras need
    // comparing.
    if (r.slot != f.slot || r.pair != f.pair) {
        const FramebufferPair &a = slots[r.slot].framebufferPairs[r.pair];
        const FramebufferPair &b = slots[f.slot].framebufferPairs[f.pair];
        // Differing depth addresses separate two projections only when both pairs use depth; a
        // pair without depth can join a group whose first member has it.
        if (depthUsed(a) && depthUsed(b) && a.depthAddress != b.depthAddress) {
            return false;
        }
        if (a.colorAddress != b.colorAddress || a.colorFmt != b.colorFmt || a.colorSiz != b.colorSiz ||
            a.width != b.width) {
            return false;
        }
    }
    const DrawData &dr = slots[r.slot].drawData;
    const DrawData &df = slots[f.slot].drawData;
    const size_t tr = pr->transformIndex;
    const size_t tf = pf->transformIndex;
    if (tr >= dr.viewTransforms.size() || tr >= dr.projTransforms.size() || tf >= df.viewTransforms.size() ||
        tf >= df.projTransforms.size()) {
        return false;
    }
    const float tv = matrixDistance(dr.viewTransforms[tr], df.viewTransforms[tf]);
    const float tp = matrixDistance(dr.projTransforms[tr], df.projTransforms[tf]);
    // The comparison is with the first member alone, so small differences cannot chain along a
    // group. A NaN distance fails both tests and puts the projection in a group of its own.
    return tv <= GroupingTolerance && tp <= GroupingTolerance;
}

void InterpolationFrame::build(std::span<Workload> slots, const uint32_t *indices, uint32_t count) {
    interpolated = false;
    perspectiveGroups.clear();
    orthographicGroups.clear();
    workloadIndices.clear();
    for (uint32_t i = 0; i < count; i++) {
        workloadIndices.push_back(indices[i]);
    }
    for (uint32_t slot : workloadIndices) {
        if (slot >= slots.size()) {
            continue;
        }
        const Workload &w = slots[slot];
        const uint32_t pairs = std::min<uint32_t>(w.framebufferPairCount, static_cast<uint32_t>(w.framebufferPairs.size()));
        for (uint32_t p = 0; p < pairs; p++) {
            const FramebufferPair &pair = w.framebufferPairs[p];
            const uint32_t projections = std::min<uint32_t>(pair.projectionCount, static_cast<uint32_t>(pair.projections.size()));
            for (uint32_t j = 0; j < projections; j++) {
                const uint32_t kind = pair.projections[j].kind;
                // Projections of other kinds get no group, so the camera matching does not see
                // them.
                ProjectionGroupList *list = kind == ProjectionPerspective    ? &perspectiveGroups
                                            : kind == ProjectionOrthographic ? &orthographicGroups
                                                                             : nullptr;
                if (list == nullptr) {
                    continue;
                }
                const ProjectionRef r{slot, p, j};
                bool placed = false;
                // The first group that accepts the projection takes it, so a projection is placed
                // once and group order follows slot, pair and projection order.
                for (size_t g = 0; g < list->size() && !placed; g++) {
                    if (belongsToGroup(slots, (*list)[g], r)) {
                        (*list)[g].members.push_back(r);
                        placed = true;
                    }
                }
                if (!placed) {
                    list->addGroup().members.push_back(r);
                }
            }
        }
    }
    sceneDefaults = SceneValues();
    // Runs after grouping, when the references are known to be in range because this build made
    // them. A slot listed once passes each light once to each of its perspective projections;
    // building again passes them again.
    for (const ProjectionGroup &g : perspectiveGroups) {
        for (const ProjectionRef &r : g.members) {
            Workload &w = slots[r.slot];
            Projection &projection = w.framebufferPairs[r.pair].projections[r.projection];
            for (const ProjectionLight &light : w.extraLights) {
                projection.addLight(light);
            }
        }
    }
    // Records are indexed by slot number, not by position in the index list, so they cover slots 0
    // to 3.
    workloadStates.resize(4);
    for (WorkloadInterpolation &s : workloadStates) {
        s.clear();
    }
}

bool InterpolationFrame::usesFreeCamera(std::span<Workload> slots) const {
    for (uint32_t slot : workloadIndices) {
        if (slot < slots.size() && slots[slot].freeCamera) {
            return true;
        }
    }
    return false;
}

void VelocityUploadMap::clear(size_t slotCount) {
    flags.assign(slotCount, VelocityFlags{});
    any = false;
}

void VelocityUploadMap::mark(uint32_t slot, const VelocityFlags &f) {
    // An empty mark must not set `any`: the upload step takes `any` to mean that at least one
    // request will be filled.
    if (slot >= flags.size() || (!f.positions && !f.texcoords)) {
        return;
    }
    flags[slot].positions |= f.positions;
    flags[slot].texcoords |= f.texcoords;
    any = true;
}

bool interpolationDiagnosticsEnabled() {
    static const bool enabled = platform::env_is_set("VORNAK2_INTERPOLATION_DIAGNOSTICS");
    return enabled;
}

uint64_t sceneCutLinesPrinted() { return cutLines.load(); }
uint64_t sceneMatchLinesPrinted() { return matchLines.load(); }

// Pairs groups greedily and one to one, smallest difference first. With differences 0-0: 5, 0-1:
// 1, 1-0: 700 and 1-1: 2, the pair 0-1 is matched, 1-1 and 0-0 are skipped as taken, and 1-0
// exceeds 512. Current group 1 therefore stays unmatched.
void matchProjectionGroups(MatchContext &context, const ProjectionGroupList &currentGroups,
                           const ProjectionGroupList &previousGroups) {
    FrameScratch &scratch = frameScratch();
    std::vector<GroupCandidate> &candidates = scratch.candidates;
    candidates.clear();
    uint32_t generation = 0;
    for (size_t i = 0; i < currentGroups.size(); i++) {
        const Matrix4 *cv = nullptr;
        const Matrix4 *cp = nullptr;
        const bool currentCamera = groupCamera(context.slots, currentGroups[i], cv, cp);
        for (size_t j = 0; j < previousGroups.size(); j++) {
            const Matrix4 *pv = nullptr;
            const Matrix4 *pp = nullptr;
            // Stays NaN when either camera cannot be read, which sorts the pair last and keeps it
            // from matching.
            float difference = std::numeric_limits<float>::quiet_NaN();
            if (currentCamera && groupCamera(context.slots, previousGroups[j], pv, pp)) {
                difference = matrixDistance(*cv, *pv) + matrixDistance(*cp, *pp);
            }
            candidates.push_back({{static_cast<uint32_t>(i), static_cast<uint32_t>(j), difference}, generation++});
        }
    }
    scratch.currentMatched.reset(currentGroups.size());
    scratch.previousMatched.reset(previousGroups.size());
    std::sort(candidates.begin(), candidates.end(), candidateBefore);
    const bool diagnostics = interpolationDiagnosticsEnabled();
    for (const GroupCandidate &c : candidates) {
        const GroupMatch &m = c.match;
        if (scratch.currentMatched.test(m.currentIndex) || scratch.previousMatched.test(m.previousIndex)) {
            continue;
        }
        // NaN fails the comparison below and so counts as a cut.
        if (!(m.difference <= SceneCutLimit)) {
            if (diagnostics) {
                const uint64_t line = cutLines.fetch_add(1) + 1;
                if (line <= SceneCutLineCap) {
                    std::fprintf(stderr, "[zaph:scene-cut] #%llu current=%u previous=%u difference=%.6f limit=%.0f\n",
                                 static_cast<unsigned long long>(line), m.currentIndex, m.previousIndex,
                                 static_cast<double>(m.difference), static_cast<double>(SceneCutLimit));
                } else {
                    // Pulls the counter back so that it reports printed lines: the 241st cut
                    // raises it to 241 and this returns it to 240.
                    cutLines.store(SceneCutLineCap);
                }
            }
            // Later candidates are no closer, so none of them matches either; the loop goes on so
            // that each pair of still unmatched groups is counted as a cut.
            continue;
        }
        if (diagnostics) {
            const uint64_t line = matchLines.fetch_add(1) + 1;
            if (line <= SceneMatchLineCap) {
                std::fprintf(stderr, "[zaph:scene-match] #%llu current=%u previous=%u difference=%.6f\n",
                             static_cast<unsigned long long>(line), m.currentIndex, m.previousIndex,
                             static_cast<double>(m.difference));
            } else {
                matchLines.store(SceneMatchLineCap);
            }
        }
        matchGroupPair(*context.current, context.slots, *context.previous, currentGroups[m.currentIndex],
                       previousGroups[m.previousIndex], *context.uploads, *context.tilesMoved,
                       *context.lookAtsMatched);
        scratch.currentMatched.set(m.currentIndex);
        scratch.previousMatched.set(m.previousIndex);
    }
}

void matchInterpolationFrames(InterpolationFrame &current, RenderWorker *worker, std::span<Workload> slots,
                              InterpolationFrame &previous, BufferUploader *uploader, bool &velocitiesUploaded,
                              bool &tilesMoved, bool &lookAtsMatched) {
    velocitiesUploaded = false;
    tilesMoved = false;
    lookAtsMatched = false;
    // Set even if no workload or group finds a partner; a new build clears it.
    current.interpolated = true;
    FrameScratch &scratch = frameScratch();
    scratch.uploads.clear(slots.size());
    if (current.workloadStates.size() < 4) {
        current.workloadStates.resize(4);
    }
    // Workloads are paired by position: current slots {2, 3} against previous {0, 1} give 2 with 0
    // and 3 with 1. Extra workloads in the longer list get no partner here.
    const size_t positions = std::min(current.workloadIndices.size(), previous.workloadIndices.size());
    for (size_t i = 0; i < positions; i++) {
        const uint32_t c = current.workloadIndices[i];
        const uint32_t q = previous.workloadIndices[i];
        if (c >= slots.size() || q >= slots.size() || c >= current.workloadStates.size()) {
            continue;
        }
        Workload &cw = slots[c];
        Workload &qw = slots[q];
        WorkloadInterpolation &w = current.workloadStates[c];
        w.previousWorkload = q;
        w.valid = true;
        resetStates(w.viewProjStates, cw.drawData.viewProjTransforms.size());
        resetStates(w.worldStates, cw.drawData.worldTransforms.size());
        resetStates(w.tileStates, cw.drawData.rdpTiles.size());
        resetStates(w.lookAtStates, cw.drawData.rspLookAtVector.size());
        // These bits mark elements of the previous workload, so they take its sizes, while the
        // states above take the current one's.
        w.matchedPreviousWorld.reset(qw.drawData.worldTransforms.size());
        w.matchedPreviousTiles.reset(qw.drawData.rdpTiles.size());
        w.matchedPreviousLookAts.reset(qw.drawData.rspLookAtVector.size());
        // Collected here for the current workload only; the previous workload's list is read below
        // as it stands in its slot.
        collectGroupTransforms(cw.drawData, cw.groupTransforms, cw.ungroupedTransforms);
        const WorkloadInterpolation *pw = previousRecord(previous, q);
        VelocityFlags flags;
        size_t a = 0;
        size_t b = 0;
        // A merge walk, which needs both lists in ascending group id. Ids 1, 3, 5 against 3, 4, 5
        // skip 1, match 3, skip 4 and match 5. Repeated ids pair off one for one, and the surplus
        // is passed over.
        while (a < cw.groupTransforms.size() && b < qw.groupTransforms.size()) {
            const uint32_t ida = cw.groupTransforms[a].groupId;
            const uint32_t idb = qw.groupTransforms[b].groupId;
            if (ida < idb) {
                a++;
            } else if (idb < ida) {
                b++;
            } else {
                matchWorldTransform(cw.drawData, qw.drawData, w, pw, cw.groupTransforms[a].index,
                                    qw.groupTransforms[b].index, flags, {cw.texcoordWrap[0], cw.texcoordWrap[1]});
                a++;
                b++;
            }
        }
        scratch.uploads.mark(c, flags);
        // Ungrouped transforms have no id to pair by, so they enter the camera matching with a
        // default state.
        for (uint32_t u : cw.ungroupedTransforms) {
            if (u < w.worldStates.size()) {
                w.worldStates[u] = TransformState();
            }
        }
    }
    // The context carries the same upload map that the transform matching marked, so the camera
    // matching adds its marks to it.
    MatchContext context{slots, &current, &previous, &scratch.uploads, &tilesMoved, &lookAtsMatched};
    // Perspective and orthographic groups are matched in separate passes, so a group is not paired
    // with one of the other kind.
    matchProjectionGroups(context, current.perspectiveGroups, previous.perspectiveGroups);
    matchProjectionGroups(context, current.orthographicGroups, previous.orthographicGroups);
    if (!scratch.uploads.any) {
        return;
    }
    std::vector<BufferUpload> &requests = scratch.requests;
    size_t used = 0;
    // Takes the next stored request or adds one, and refills it. It keeps pointers to the list and
    // the buffer pair, so neither may move before the submission.
    auto addRequest = [&](std::vector<float> &list, BufferPair &pair) {
        if (requests.size() == used) {
            requests.emplace_back();
        }
        BufferUpload &r = requests[used++];
        r.data = list.data();
        r.begin = 0;
        r.end = list.size();
        // One element is a single 4-byte float, so `end` is the number of floats in the list.
        r.stride = 4;
        r.bufferFlags = tarnel::RenderBufferFlag::FORMATTED | tarnel::RenderBufferFlag::STORAGE;
        if (r.formats.size() != 1) {
            r.formats.assign(1, tarnel::RenderFormat::R32_FLOAT);
        }
        r.pair = &pair;
    };
    for (uint32_t s = 0; s < scratch.uploads.flags.size(); s++) {
        const VelocityFlags &f = scratch.uploads.flags[s];
        if (f.positions) {
            addRequest(slots[s].drawData.srcVel, slots[s].drawBuffers[DrawBufferSrcVel]);
        }
        if (f.texcoords) {
            addRequest(slots[s].drawData.srcTcVel, slots[s].drawBuffers[DrawBufferSrcTcVel]);
        }
    }
    // Requests past `used` keep their format lists for later workloads but upload nothing; they
    // name the first request's buffers, which that request has just prepared.
    for (size_t i = used; i < requests.size(); i++) {
        requests[i].pair = requests[0].pair;
        requests[i].data = nullptr;
        requests[i].begin = 0;
        requests[i].end = 0;
    }
    // Without an uploader the velocity lists stay changed on the CPU side and the flag stays
    // false.
    if (uploader != nullptr) {
        uploader->submit(worker, requests);
        velocitiesUploaded = true;
    }
}

} // namespace Zaph
