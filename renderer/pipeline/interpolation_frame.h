// The interpolation frame of a workload: its projections grouped by camera, and the matching of
// one frame against the previous one that pairs camera groups and detects scene cuts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "renderer/dl/draw_data.h"
#include "renderer/dl/scene_values.h"
#include "renderer/pipeline/interpolation_state.h"

namespace Zaph {

class BufferUploader;
class RenderWorker;

// A camera group's total matrix difference above which two groups are a scene cut.
constexpr float SceneCutLimit = 512.0f;
// Two projections share a camera group when both their matrix distances are at most this.
constexpr float GroupingTolerance = 1e-6f;

struct ProjectionRef {
    uint32_t slot = 0;
    uint32_t pair = 0;
    uint32_t projection = 0;
};

// Projections that share a framebuffer and a camera; the first member represents the group.
struct ProjectionGroup {
    std::vector<ProjectionRef> members;
};

// A list of groups whose storage (and that of each group) is kept when it is emptied.
class ProjectionGroupList {
public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    ProjectionGroup &operator[](size_t i) { return groups_[i]; }
    const ProjectionGroup &operator[](size_t i) const { return groups_[i]; }
    const ProjectionGroup *begin() const { return groups_.data(); }
    const ProjectionGroup *end() const { return groups_.data() + count_; }
    void clear() { count_ = 0; }
    ProjectionGroup &addGroup();

private:
    std::vector<ProjectionGroup> groups_;
    size_t count_ = 0;
};

struct GroupMatch {
    uint32_t currentIndex = 0;
    uint32_t previousIndex = 0;
    float difference = 0.0f;
};

static_assert(sizeof(GroupMatch) == 12);

class InterpolationFrame {
public:
    // The scene values of a fresh scene preset, refreshed by every build.
    SceneValues sceneDefaults;
    std::vector<WorkloadInterpolation> workloadStates;
    ProjectionGroupList perspectiveGroups;
    ProjectionGroupList orthographicGroups;
    std::vector<uint32_t> workloadIndices;
    bool interpolated = false;

    // Groups the projections of the listed slots (indices outside the slots are skipped) and
    // adds each slot's extra lights to its perspective projections.
    void build(std::span<Workload> slots, const uint32_t *indices, uint32_t count);
    bool belongsToGroup(std::span<Workload> slots, const ProjectionGroup &group, const ProjectionRef &r) const;
    bool usesFreeCamera(std::span<Workload> slots) const;
};

// The projection a reference names, or null when it lies outside the slots.
const Projection *findProjection(std::span<Workload> slots, const ProjectionRef &r);

// Matches the current frame against the previous one: states of every element of the current
// workloads, velocity uploads (submitted to `uploader`, which only this thread submits to).
void matchInterpolationFrames(InterpolationFrame &current, RenderWorker *worker, std::span<Workload> slots,
                              InterpolationFrame &previous, BufferUploader *uploader, bool &velocitiesUploaded,
                              bool &tilesMoved, bool &lookAtsMatched);

// Per workload slot: which velocity lists the matching changed.
struct VelocityFlags {
    bool positions = false;
    bool texcoords = false;
};

struct VelocityUploadMap {
    std::vector<VelocityFlags> flags;  // indexed by slot
    bool any = false;

    void clear(size_t slotCount);
    void mark(uint32_t slot, const VelocityFlags &f);
};

struct MatchContext {
    std::span<Workload> slots;
    InterpolationFrame *current = nullptr;
    InterpolationFrame *previous = nullptr;
    VelocityUploadMap *uploads = nullptr;
    bool *tilesMoved = nullptr;
    bool *lookAtsMatched = nullptr;
};

void matchProjectionGroups(MatchContext &context, const ProjectionGroupList &currentGroups,
                           const ProjectionGroupList &previousGroups);

// The diagnostics switch (VORNAK2_INTERPOLATION_DIAGNOSTICS, read once) and the numbers of
// scene-cut and scene-match lines printed so far.
bool interpolationDiagnosticsEnabled();
uint64_t sceneCutLinesPrinted();
uint64_t sceneMatchLinesPrinted();

} // namespace Zaph
