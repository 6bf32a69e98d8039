// A workload's draw data on the GPU: the upload requests of its lists, the vertex-pass output
// buffers made on the render device, and the RSP processing and modification passes that turn
// the recorded vertices into screen positions, texture coordinates and colours.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_records.h"
#include "renderer/dl/draw_data.h"
#include "renderer/framebuffers/buffer_uploader.h"

namespace Zaph {

class RenderWorker;
class ShaderLibrary;

// The uploads of one workload: the draw lists for the first uploader and the view-projection and
// world transforms for the second, each over the list's pending upload range.
struct DrawDataUploads {
    std::vector<BufferUpload> lists;
    std::vector<BufferUpload> transforms;
};
DrawDataUploads drawDataUploads(Workload &workload, bool raytracingInputs);

// Makes the vertex-pass outputs on a render device.
class DeviceBufferAllocator final : public DrawBufferAllocator {
public:
    explicit DeviceBufferAllocator(tarnel::RenderDevice *device) : device(device) {}
    std::shared_ptr<void> createBuffer(uint64_t size, uint32_t heapKind, uint32_t usageFlags) override;
    bool supportsRaytracingInputs() const override;

private:
    tarnel::RenderDevice *device;
};

// The descriptor sets and push constants of the RSP processing and modification passes.
class RSPDescriptorSets {
public:
    explicit RSPDescriptorSets(tarnel::RenderDevice *device);

    // Binds the workload's buffers for one display frame. The vertex range starts where the
    // outputs' bytes used stand (reset per display frame) and the outputs advance past it.
    void update(Workload &workload, float previousWeight, float currentWeight);
    // The processing dispatch (when there are vertices) and the modification dispatch (when
    // there are modifications), with their barriers.
    void recordDispatches(RenderWorker *worker, const ShaderLibrary &library, Workload &workload);

    RSPProcessCB processConstants = {};
    uint32_t modifyCount = 0;
    RSPProcessDescriptorSet processSet;
    RSPModifyDescriptorSet modifySet;
};

// The world pass: each vertex's world position, world normal and world velocity between the
// previous and the current world transforms (draw buffers 23, 25 and 26) for two weights.
class RSPWorldPass {
public:
    explicit RSPWorldPass(tarnel::RenderDevice *device);

    // Binds the workload's buffers; the vertex range starts where the world outputs' bytes used
    // stand and the outputs advance past it. False (nothing to record) when the workload has no
    // vertices or its buffers are not all on the GPU: an unbound input would be read by the pass.
    bool update(Workload &workload, float previousWeight, float currentWeight);
    // The dispatch with its barriers, when there are vertices.
    void recordDispatch(RenderWorker *worker, const ShaderLibrary &library, Workload &workload);

    RSPWorldCB constants = {};
    RSPWorldDescriptorSet set;
};

// The flush's uploads of a workload's draw lists through the State's first two uploaders: the
// lists added since the last upload, with the vertex-pass outputs grown before the hand-over.
// Their copies are recorded by the render-to-RAM pass when the flush renders its pairs, else on
// the framebuffer worker once the texture replay is done.
class FlushDrawDataUploads {
public:
    FlushDrawDataUploads(RenderWorker *worker, BufferUploader *lists, BufferUploader *transforms);

    void queue(Workload &workload);
    // Hands the uploaders whose copies are not recorded yet to a recording (each once); returns
    // how many were written to `rings` (at most two).
    uint32_t takePending(BufferUploader **rings);
    // Records the pending copies on the worker, executes, and waits for the GPU and the uploaders.
    void recordPending();

private:
    RenderWorker *worker;
    BufferUploader *uploaders[2];
    bool pending = false;
};

// One display frame's vertex passes: resets the outputs' bytes used, binds and records; with a
// world pass, its outputs are reset and it runs after the others.
void recordVertexPasses(RenderWorker *worker, const ShaderLibrary &library, RSPDescriptorSets &sets,
                        Workload &workload, float previousWeight, float currentWeight,
                        RSPWorldPass *world = nullptr);

} // namespace Zaph
