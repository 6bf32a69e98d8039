/*
 * Computes the in-between state of each workload for one display frame and queues it for the GPU.
 * The data takes two steps: a free function writes blended values into the interpolated vectors of
 * the draw data, then the matching Interpolator method lists those vectors as upload requests.
 * Requests hold raw pointers, so the vectors must be filled first and stay in place until read.
 * For world transforms, tiles and look-ats both steps ask matchedRecord about a slot and must get
 * the same answer. Elements without a match keep the values of the current workload.
 */
#include "renderer/pipeline/interpolator.h"

#include <cmath>
#include <cstring>

#include "renderer/pipeline/element_matching.h"

namespace Zaph {

namespace {

// The slot's matched record when the context has a previous frame, else null.
const WorkloadInterpolation *matchedRecord(const InterpolationContext &context, uint32_t slot) {
    // The record comes from the current frame; context.previous only decides whether it may be
    // used. Callers take null to mean that the slot shows its current data unblended.
    if (context.previous == nullptr || slot >= context.current->workloadStates.size() ||
        !context.current->workloadStates[slot].valid) {
        return nullptr;
    }
    return &context.current->workloadStates[slot];
}

void scaleFirstColumn(Matrix4 &m, float a) {
    // Matrices multiply as view * proj on row vectors, so the first column alone determines
    // clip-space x.
    for (int r = 0; r < 4; r++) {
        m[r].x *= a;
    }
}

// The projection's aspect factor, by the aspect byte of the group of its transform.
float projectionAspect(const InterpolationContext &context, const Workload &w, const FramebufferPair &pair,
                       const Projection &projection) {
    const DrawData &d = w.drawData;
    const uint32_t t = projection.transformIndex;
    const uint8_t aspect = viewProjTransformGroup(d, t).aspect;
    // A factor of 1.333 gives 0.75, which narrows x so that more of the scene fits across the
    // screen.
    const float widened = 1.0f / context.aspectFactor;
    if (aspect == 2) {
        return widened;
    }
    if (aspect == 1) {
        return 1.0f;
    }
    FixedRect r = projection.scissor;
    // For these two kinds the viewport limits the area as well. transformRect gets a pointer to
    // the four clip ratios of t, hence the size test: t = 2 needs at least 12 entries. The cast to
    // size_t keeps the product from wrapping.
    if (projection.kind == ProjectionPerspective || projection.kind == ProjectionOrthographic) {
        if (t >= d.rspViewportVector.size() || size_t(t) * 4 + 4 > d.clipRatios.size()) {
            return 1.0f;
        }
        r = r.intersection(d.rspViewportVector[t].transformRect(&d.clipRatios[size_t(t) * 4]));
    }
    if (r.isEmpty()) {
        return 1.0f;
    }
    const bool unaligned = t < d.viewportOrigins.size() && d.viewportOrigins[t] == 2048;
    const FixedRect &area = pair.scissorArea;
    const int32_t width = r.right(true) - r.left(true);
    const int32_t height = r.bottom(true) - r.top(true);
    // Without a forced aspect, widening also needs an area that spans the pair's scissor from side
    // to side and is wider than high. At full width 320 by 240 qualifies; an inset 100 wide does
    // not and keeps factor 1.
    if (unaligned && r.ulx <= area.ulx && r.lrx >= area.lrx && height < width) {
        return widened;
    }
    return 1.0f;
}

void interpolateProjection(const InterpolationContext &context, const ProjectionGroup &group, uint32_t groupIndex) {
    for (const ProjectionRef &member : group.members) {
        const Projection *projection = findProjection(context.slots, member);
        // Skipped members keep the unblended matrices that interpolateCameras copied in
        // beforehand.
        if (projection == nullptr || projection->scissor.isNull()) {
            continue;
        }
        Workload &w = context.slots[member.slot];
        DrawData &d = w.drawData;
        const uint32_t t = projection->transformIndex;
        if (t >= d.viewTransforms.size() || t >= d.projTransforms.size() || t >= d.viewProjTransforms.size() ||
            t >= d.interpolatedViewTransforms.size()) {
            continue;
        }
        const TransformState *st = nullptr;
        const Matrix4 *Vp = nullptr;
        const Matrix4 *Pp = nullptr;
        const WorkloadInterpolation *record = matchedRecord(context, member.slot);
        // With freeCamera set st stays null, so both results equal the current camera and nothing
        // is blended towards the previous workload.
        if (record != nullptr && !w.freeCamera && t < record->viewProjStates.size() &&
            record->viewProjStates[t].matched && record->previousWorkload < context.slots.size()) {
            const DrawData &pd = context.slots[record->previousWorkload].drawData;
            const uint32_t p = record->viewProjStates[t].previousIndex;
            if (p < pd.viewTransforms.size() && p < pd.projTransforms.size()) {
                st = &record->viewProjStates[t];
                Vp = &pd.viewTransforms[p];
                Pp = &pd.projTransforms[p];
            }
        }
        const float a = projectionAspect(context, w, w.framebufferPairs[member.pair], *projection);
        Matrix4 &viewCur = d.interpolatedViewTransforms[t];
        Matrix4 &projCur = d.interpolatedProjTransforms[t];
        Matrix4 &viewPrev = d.prevInterpolatedViewTransforms[t];
        Matrix4 &projPrev = d.prevInterpolatedProjTransforms[t];
        viewCur = d.viewTransforms[t];
        projCur = d.projTransforms[t];
        d.interpolatedViewProjTransforms[t] = d.viewProjTransforms[t];
        // Both group lists number from 0, so the kind test keeps an orthographic group from taking
        // the free camera of the perspective group with the same index.
        if (w.freeCamera && projection->kind == ProjectionPerspective &&
            static_cast<int64_t>(groupIndex) == static_cast<int64_t>(w.freeCameraGroup)) {
            std::memcpy(&viewCur, w.cameraData, sizeof(Matrix4));
            std::memcpy(&projCur, w.cameraData + 128, sizeof(Matrix4));
        }
        // The same factor goes on the previous projection below; blending a widened matrix with an
        // unwidened one would change the horizontal scale with the weight.
        scaleFirstColumn(projCur, a);
        if (st != nullptr) {
            // viewCur is both the input and the first output, so the second call needs this copy
            // of the unblended view.
            const Matrix4 currentView = viewCur;
            st->interpolate(viewCur, context.curFrameWeight, *Vp, currentView, true);
            st->interpolate(viewPrev, context.prevFrameWeight, *Vp, currentView, true);
            // When neither the translation nor the rotation of the camera blends, as at a cut, the
            // projection takes its current value at once.
            if (st->interpolateTranslation || st->interpolateRotation) {
                Matrix4 previousProj = *Pp;
                scaleFirstColumn(previousProj, a);
                const Matrix4 currentProj = projCur;
                projCur = lerpMatrix(previousProj, currentProj, context.curFrameWeight);
                projPrev = lerpMatrix(previousProj, currentProj, context.prevFrameWeight);
            } else {
                projPrev = projCur;
            }
        } else {
            viewPrev = viewCur;
            projPrev = projCur;
        }
        // Built from the blended parts rather than by blending products, so view and projection
        // stay consistent.
        d.interpolatedViewProjTransforms[t] = viewCur * projCur;
        d.prevInterpolatedViewProjTransforms[t] = viewPrev * projPrev;
    }
}

} // namespace

// Keeps normals perpendicular under uneven scale: a scale of (2, 1, 1) becomes (0.5, 1, 1).
Matrix4 inverseTranspose(const Matrix4 &m) {
    const Matrix4 inv = inverseMatrix(m);
    Matrix4 out;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            out[r][c] = inv[c][r];
        }
    }
    return out;
}

void interpolateCameras(const InterpolationContext &context) {
    // Every listed slot in range gets full-size copies before any group runs, since
    // interpolateProjection writes by index and may skip members.
    for (uint32_t slot : context.current->workloadIndices) {
        if (slot >= context.slots.size()) {
            continue;
        }
        DrawData &d = context.slots[slot].drawData;
        d.interpolatedViewTransforms = d.viewTransforms;
        d.interpolatedProjTransforms = d.projTransforms;
        d.interpolatedViewProjTransforms = d.viewProjTransforms;
        d.prevInterpolatedViewTransforms = d.viewTransforms;
        d.prevInterpolatedProjTransforms = d.projTransforms;
        d.prevInterpolatedViewProjTransforms = d.viewProjTransforms;
    }
    const ProjectionGroupList &perspective = context.current->perspectiveGroups;
    for (size_t g = 0; g < perspective.size(); g++) {
        interpolateProjection(context, perspective[g], static_cast<uint32_t>(g));
    }
    const ProjectionGroupList &orthographic = context.current->orthographicGroups;
    for (size_t g = 0; g < orthographic.size(); g++) {
        interpolateProjection(context, orthographic[g], static_cast<uint32_t>(g));
    }
}

void interpolateWorldTransforms(const InterpolationContext &context) {
    for (uint32_t slot : context.current->workloadIndices) {
        if (slot >= context.slots.size()) {
            continue;
        }
        DrawData &d = context.slots[slot].drawData;
        d.interpolatedWorldTransforms.clear();
        d.prevInterpolatedWorldTransforms.clear();
        d.invTInterpolatedWorldTransforms.clear();
        const size_t count = d.worldTransforms.size();
        d.invTInterpolatedWorldTransforms.resize(count);
        const WorkloadInterpolation *record = matchedRecord(context, slot);
        // Leaves the two interpolated vectors empty; uploadWorldTransforms then sends
        // worldTransforms for both, while the inverse transposes are still needed.
        if (record == nullptr) {
            for (size_t j = 0; j < count; j++) {
                d.invTInterpolatedWorldTransforms[j] = inverseTranspose(d.worldTransforms[j]);
            }
            continue;
        }
        d.interpolatedWorldTransforms.resize(count);
        d.prevInterpolatedWorldTransforms.resize(count);
        const DrawData *pd =
            record->previousWorkload < context.slots.size() ? &context.slots[record->previousWorkload].drawData : nullptr;
        for (size_t j = 0; j < count; j++) {
            const Matrix4 &C = d.worldTransforms[j];
            const TransformState *state = j < record->worldStates.size() ? &record->worldStates[j] : nullptr;
            if (state != nullptr && state->matched && pd != nullptr && state->previousIndex < pd->worldTransforms.size()) {
                // P and C live in source vectors that are not written here, so the two calls need
                // no copies. An index past the previous vector counts as unmatched and yields C at
                // both weights.
                const Matrix4 &P = pd->worldTransforms[state->previousIndex];
                state->interpolate(d.prevInterpolatedWorldTransforms[j], context.prevFrameWeight, P, C, true);
                state->interpolate(d.interpolatedWorldTransforms[j], context.curFrameWeight, P, C, true);
                d.invTInterpolatedWorldTransforms[j] = inverseTranspose(d.interpolatedWorldTransforms[j]);
            } else {
                d.interpolatedWorldTransforms[j] = C;
                d.prevInterpolatedWorldTransforms[j] = C;
                d.invTInterpolatedWorldTransforms[j] = inverseTranspose(C);
            }
        }
    }
}

void interpolateTiles(const InterpolationContext &context) {
    for (uint32_t slot : context.current->workloadIndices) {
        const WorkloadInterpolation *record = slot < context.slots.size() ? matchedRecord(context, slot) : nullptr;
        if (record == nullptr) {
            continue;
        }
        DrawData &d = context.slots[slot].drawData;
        // Starting from a fresh copy each time keeps the blends of successive display frames from
        // adding up.
        d.interpolatedRDPTiles = d.rdpTiles;
        const float w = context.curFrameWeight;
        for (size_t i = 0; i < d.interpolatedRDPTiles.size() && i < record->tileStates.size(); i++) {
            const TileState &s = record->tileStates[i];
            if (!s.matched) {
                continue;
            }
            RDPTile &tile = d.interpolatedRDPTiles[i];
            // Goes from start at weight 0 to the current value at 1: start 10, current 18 and
            // weight 0.25 give 12.
            tile.uls = s.start[0] + (tile.uls - s.start[0]) * w;
            tile.ult = s.start[1] + (tile.ult - s.start[1]) * w;
            tile.lrs = s.start[2] + (tile.lrs - s.start[2]) * w;
            tile.lrt = s.start[3] + (tile.lrt - s.start[3]) * w;
        }
    }
}

void interpolateLookAts(const InterpolationContext &context) {
    for (uint32_t slot : context.current->workloadIndices) {
        const WorkloadInterpolation *record = slot < context.slots.size() ? matchedRecord(context, slot) : nullptr;
        if (record == nullptr) {
            continue;
        }
        DrawData &d = context.slots[slot].drawData;
        d.interpolatedLookAts = d.rspLookAtVector;
        // Look-ats are stepped back from their current value instead: at weight 0.25 a step of 0.4
        // takes off 0.3, and at weight 1 nothing changes.
        const float back = 1.0f - context.curFrameWeight;
        for (size_t i = 0; i < d.interpolatedLookAts.size() && i < record->lookAtStates.size(); i++) {
            const LookAtState &s = record->lookAtStates[i];
            if (!s.matched) {
                continue;
            }
            RSPLookAt &l = d.interpolatedLookAts[i];
            l.x = {l.x.x - back * s.stepX.x, l.x.y - back * s.stepX.y, l.x.z - back * s.stepX.z};
            l.y = {l.y.x - back * s.stepY.x, l.y.y - back * s.stepY.y, l.y.z - back * s.stepY.z};
        }
    }
}

Interpolator::~Interpolator() {
    // By default requests_ would be destroyed before uploader_, its reader; this turns the order
    // round.
    uploader_.reset();
    requests_.clear();
}

void Interpolator::setup(tarnel::RenderDevice *device) {
    std::unique_ptr<BufferUploader> created = std::make_unique<BufferUploader>(device);
    std::swap(uploader_, created);
}

void Interpolator::beginRequests() { used_ = 0; }

void Interpolator::addRequest(const void *data, uint64_t count, uint64_t stride, BufferPair &pair) {
    // The vector grows to the largest number of requests seen and is not shrunk between rounds, so
    // its storage is reused. used_ tells how many belong to this round, and r is valid only until
    // the next addRequest.
    if (used_ == requests_.size()) {
        requests_.emplace_back();
    }
    BufferUpload &r = requests_[used_++];
    r.data = data;
    r.begin = 0;
    r.end = count;
    r.stride = stride;
    r.bufferFlags = tarnel::RenderBufferFlag::STORAGE;
    r.formats.clear();
    // Only the address is kept, so the workload's drawBuffers must outlive the request.
    r.pair = &pair;
}

bool Interpolator::submit(const InterpolationContext &context) {
    // Requests past those added this time keep their storage and upload nothing.
    for (size_t i = used_; i < requests_.size(); i++) {
        // Spare requests may still point at a pair from an earlier round. With 3 of 6 in use, the
        // last 3 take the pair of the first and an empty range.
        if (used_ > 0) {
            requests_[i].pair = requests_[0].pair;
        }
        requests_[i].data = nullptr;
        requests_[i].begin = 0;
        requests_[i].end = 0;
    }
    if (uploader_ == nullptr) {
        return false;
    }
    uploader_->submit(context.worker, requests_);
    return true;
}

bool Interpolator::uploadCameras(const InterpolationContext &context) {
    beginRequests();
    for (uint32_t slot : context.current->workloadIndices) {
        if (slot >= context.slots.size()) {
            continue;
        }
        Workload &w = context.slots[slot];
        // The previous view-projection stays in the draw data; the current one alone is uploaded.
        addRequest(w.drawData.interpolatedViewProjTransforms.data(), w.drawData.interpolatedViewProjTransforms.size(),
                   sizeof(Matrix4), w.drawBuffers[DrawBufferViewProjTransforms]);
    }
    return submit(context);
}

bool Interpolator::uploadWorldTransforms(const InterpolationContext &context) {
    beginRequests();
    for (uint32_t slot : context.current->workloadIndices) {
        if (slot >= context.slots.size()) {
            continue;
        }
        Workload &w = context.slots[slot];
        DrawData &d = w.drawData;
        // Must be the same test as in interpolateWorldTransforms, which fills the vectors only
        // then. Without a record both buffers get the same matrices, so the objects show no
        // motion.
        const bool filled = matchedRecord(context, slot) != nullptr;
        const std::vector<Matrix4> &cur = filled ? d.interpolatedWorldTransforms : d.worldTransforms;
        const std::vector<Matrix4> &prev = filled ? d.prevInterpolatedWorldTransforms : d.worldTransforms;
        addRequest(cur.data(), cur.size(), sizeof(Matrix4), w.drawBuffers[DrawBufferWorldTransforms]);
        addRequest(prev.data(), prev.size(), sizeof(Matrix4), w.drawBuffers[DrawBufferPrevWorldTransforms]);
        addRequest(d.invTInterpolatedWorldTransforms.data(), d.invTInterpolatedWorldTransforms.size(), sizeof(Matrix4),
                   w.drawBuffers[DrawBufferInvTWorldTransforms]);
    }
    return submit(context);
}

bool Interpolator::uploadTiles(const InterpolationContext &context) {
    beginRequests();
    for (uint32_t slot : context.current->workloadIndices) {
        // Slots without a record are left out because interpolateTiles did not refresh their
        // vectors.
        if (slot >= context.slots.size() || matchedRecord(context, slot) == nullptr) {
            continue;
        }
        Workload &w = context.slots[slot];
        addRequest(w.drawData.interpolatedRDPTiles.data(), w.drawData.interpolatedRDPTiles.size(), sizeof(RDPTile),
                   w.drawBuffers[DrawBufferRDPTiles]);
    }
    // With no request submit is not called, so the uploader is left as it was and does not join
    // the upload rings.
    return used_ > 0 && submit(context);
}

bool Interpolator::uploadLookAts(const InterpolationContext &context) {
    beginRequests();
    for (uint32_t slot : context.current->workloadIndices) {
        if (slot >= context.slots.size() || matchedRecord(context, slot) == nullptr) {
            continue;
        }
        Workload &w = context.slots[slot];
        addRequest(w.drawData.interpolatedLookAts.data(), w.drawData.interpolatedLookAts.size(), sizeof(RSPLookAt),
                   w.drawBuffers[DrawBufferLookAts]);
    }
    return used_ > 0 && submit(context);
}

void runInterpolators(const InterpolationContext &context, Interpolator (&interpolators)[4],
                      const InterpolationSteps &steps, std::vector<BufferUploader *> *uploadRings) {
    auto ran = [&](Interpolator &i, bool submitted) {
        if (submitted && uploadRings != nullptr) {
            uploadRings->push_back(i.uploader());
        }
    };
    // Each upload reads what the call above it computed, so the two cannot be swapped. The four
    // steps write different vectors, so any of them can be left out.
    if (steps.cameras) {
        interpolateCameras(context);
        ran(interpolators[0], interpolators[0].uploadCameras(context));
    }
    if (steps.worldTransforms) {
        interpolateWorldTransforms(context);
        ran(interpolators[1], interpolators[1].uploadWorldTransforms(context));
    }
    if (steps.tiles) {
        interpolateTiles(context);
        ran(interpolators[2], interpolators[2].uploadTiles(context));
    }
    if (steps.lookAts) {
        interpolateLookAts(context);
        ran(interpolators[3], interpolators[3].uploadLookAts(context));
    }
}

} // namespace Zaph
