// The device paths of the Direct3D 12 back end on a real runtime: resources, copies, clears,
// read-backs, barriers, fences, semaphores, queries, descriptors and a swap chain on a window.
// Runtimes without the newer device interface (Wine's) are run with relaxed requirements; no
// pipeline from DXIL is made here, as no DXIL compiler exists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "rhi/d3d12/d3d12_backend.h"
#include "rhi/d3d12/tests/d3d12_test_support.h"

using namespace tarnel;

namespace {

// Drives a live device through short recorded command lists and checks both the bytes that come
// back and the state the wrapper objects track on the CPU. The tests share the device held by the
// runtime record, while the fixture gives each test its own queue, list and fence. Data usually
// travels from a mapped upload buffer through GPU memory into a read-back buffer, which is mapped
// after the fence wait. Barriers must be recorded before the copies and clears that depend on
// them, and a list must be ended before it is submitted. The swap chain fixture builds on the same
// base and adds a window.
D3D12TestRuntime &runtime() { return d3d12TestRuntime(); }

// Dereferences the shared device without a check, so it may be called only once SetUp has found
// the device present. The downcast is what lets tests look at the back end's own members, such as
// its heap allocators.
D3D12Device &device() { return static_cast<D3D12Device &>(*runtime().device); }

// Base for the device tests. A missing device skips a test instead of failing it, and the helpers
// below record non-fatal failures, so callers still get a pointer or a byte vector back.
class D3D12DeviceTest : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from this function, so the queue, list and fence stay null in a
        // skipped test. A derived SetUp has to check IsSkipped before it uses them.
        if (runtime().device == nullptr) GTEST_SKIP() << runtime().skipReason;
        queue = device().createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device().createCommandFence();
        ASSERT_NE(static_cast<D3D12CommandQueue &>(*queue).d3d, nullptr);
        ASSERT_NE(static_cast<D3D12CommandList &>(*list).d3d, nullptr);
    }

    // Expects a list that has already been ended. On return the GPU has finished with it, so
    // read-back memory may be mapped, the list may be begun again and the resources it used may be
    // destroyed.
    void submitAndWait() {
        queue->executeCommandLists(list.get(), fence.get());
        queue->waitForCommandFence(fence.get());
    }

    // Reports a failed creation through EXPECT, which does not stop the test; the wrapper is
    // returned as it came.
    std::unique_ptr<RenderBuffer> buffer(uint64_t size, RenderHeapType heap, uint32_t flags = 0) {
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = heap;
        desc.flags = flags;
        auto out = device().createBuffer(desc);
        EXPECT_TRUE(out != nullptr && static_cast<D3D12Buffer &>(*out).d3d != nullptr);
        return out;
    }

    // Makes a single-mip, single-slice 2D texture. With flags of 0 it can be copied and sampled
    // but is neither a render target nor a depth target, so tests that clear pass the matching
    // flag.
    std::unique_ptr<RenderTexture> texture(uint32_t width, uint32_t height, uint32_t flags,
                                           RenderFormat format = RenderFormat::R8G8B8A8_UNORM) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        auto out = device().createTexture(desc);
        EXPECT_TRUE(out != nullptr && static_cast<D3D12Texture &>(*out).d3d != nullptr);
        return out;
    }

    // Copies the start of a read-back buffer out, so the mapping ends before the result is
    // examined. If mapping fails the vector keeps its zeros and the failure is recorded here. Call
    // it after the fence wait, or the GPU may not have written the bytes yet.
    std::vector<uint8_t> read(RenderBuffer &readback, size_t size) {
        std::vector<uint8_t> bytes(size);
        const void *data = readback.map(0, nullptr);
        EXPECT_NE(data, nullptr);
        if (data != nullptr) std::memcpy(bytes.data(), data, size);
        // An empty range tells Direct3D that the CPU wrote nothing through this mapping. Passing
        // null instead would mean the whole buffer may have been written.
        const RenderRange none;
        readback.unmap(0, &none);
        return bytes;
    }

    // Members are destroyed in reverse order, so the fence and the list go before the queue that
    // made the list.
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
};

} // namespace

TEST_F(D3D12DeviceTest, DeviceRecords) {
    const RenderDeviceCapabilities &caps = device().getCapabilities();
    EXPECT_TRUE(caps.geometryShader);
    EXPECT_TRUE(caps.timestampQueries);
    EXPECT_EQ(caps.maxTextureSize, 16384u);
    EXPECT_FALSE(caps.triangleFan);
    // The unified-memory capability and the choice of a GPU upload pool must agree: a device that
    // reports one without the other fails here.
    EXPECT_EQ(caps.uma, device().useGpuUploadPool);
    EXPECT_FALSE(device().getDescription().name.empty());
    EXPECT_EQ(device().getDescription().type, RenderDeviceType::UNKNOWN);
    // One sample per pixel has to be offered for an ordinary colour format, while an unknown
    // format has to give an empty mask rather than an error.
    EXPECT_NE(device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_1, 0u);
    EXPECT_EQ(device().getSampleCountsSupported(RenderFormat::UNKNOWN), 0u);
    ASSERT_NE(device().viewHeapAllocator->heap, nullptr);
    ASSERT_NE(device().samplerHeapAllocator->heap, nullptr);
    ASSERT_NE(device().colorTargetHeapAllocator->heap, nullptr);
    ASSERT_NE(device().depthTargetHeapAllocator->heap, nullptr);
    // The view heap's size matters to the descriptor set test, which asks for 70000 descriptors in
    // order to exceed these 65536.
    EXPECT_EQ(device().viewHeapAllocator->runs.capacity(), 65536u);
    // A non-zero GPU start address shows that the heap is shader visible; descriptor tables are
    // bound by addresses counted from it.
    EXPECT_NE(device().viewHeapAllocator->gpuStart.ptr, 0u);
    if (runtime().relaxed) {
        // What the back end asks of a device: the runtime's lack of it is reported and the renderer
        // goes on with Vulkan.
        D3D12Interface strict;
        testing::internal::CaptureStderr();
        EXPECT_EQ(strict.createDevice(""), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Unable to create a D3D12 device with the required features.\n");
    }
}

// What the device cannot make is nothing: a buffer of an impossible size or a texture of no
// format (from the device and from a pool) is null after its failure line, and a device whose memory allocator
// cannot be made is null after the allocator's.
TEST_F(D3D12DeviceTest, CreationFailuresGiveNothing) {
    RenderBufferDesc huge;
    // 2^60 bytes is far beyond what an adapter can address, so the refusal does not depend on how
    // much memory the machine has.
    huge.size = 1ull << 60;
    RenderTextureDesc wide;
    wide.dimension = RenderTextureDimension::TEXTURE_2D;
    wide.width = 16;
    wide.height = 16;
    wide.depth = 1;
    wide.mipLevels = 1;
    wide.arraySize = 1;
    // The size and counts are valid, which leaves the format as the sole reason for the texture to
    // be refused.
    wide.format = RenderFormat::UNKNOWN;
    RenderPoolDesc poolDesc;
    std::unique_ptr<RenderPool> pool = device().createPool(poolDesc);
    ASSERT_NE(pool, nullptr);
    // The device and the pool are separate creation paths, so each is tried with both bad
    // descriptions. The lambdas capture by reference and run while the descriptions and the pool
    // are still alive.
    const std::function<bool()> attempts[] = {
        [&] { return device().createBuffer(huge) == nullptr; },
        [&] { return device().createTexture(wide) == nullptr; },
        [&] { return pool->createBuffer(huge) == nullptr; },
        [&] { return pool->createTexture(wide) == nullptr; },
    };
    for (size_t i = 0; i < std::size(attempts); i++) {
        // Capture is started afresh for each attempt, so one attempt's message cannot satisfy the
        // check of the next. The result is kept in a variable and tested after the capture ends,
        // which keeps the test's own output out of it.
        testing::internal::CaptureStderr();
        const bool none = attempts[i]();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(none) << "attempt " << i;
        // Searching backwards from position 0 can match only at index 0, so this is a starts-with
        // test. The error code after the prefix is left open because it may differ between
        // runtimes.
        EXPECT_EQ(err.rfind("CreateResource failed with error code 0x", 0), 0u) << "attempt " << i << ": " << err;
    }

    std::unique_ptr<d3d12mem::Allocator> allocator;
    // A missing device and a missing adapter are each refused with E_INVALIDARG, and the output
    // pointer must still be null after both. The valid call that follows shows that the same
    // pointer can then be filled.
    EXPECT_EQ(d3d12mem::Allocator::create(nullptr, device().adapter, allocator), E_INVALIDARG);
    EXPECT_EQ(d3d12mem::Allocator::create(device().d3d, nullptr, allocator), E_INVALIDARG);
    EXPECT_EQ(allocator, nullptr);
    EXPECT_EQ(d3d12mem::Allocator::create(device().d3d, device().adapter, allocator), S_OK);
    EXPECT_NE(allocator, nullptr);

    D3D12Interface failing;
    // Without this, a runtime that lacks the newer interface would be turned away before the
    // allocator is reached, and the test would see the wrong message.
    failing.requirements.requireDevice8 = !runtime().relaxed;
    // Replaces the allocator's creation with a function that fails, so the path can be tested
    // without exhausting memory. E_OUTOFMEMORY is 0x8007000E, the code expected in the message
    // below.
    failing.requirements.createAllocator = [](ID3D12Device *, IDXGIAdapter *, std::unique_ptr<d3d12mem::Allocator> &) {
        return HRESULT(E_OUTOFMEMORY);
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(failing.createDevice(""), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "D3D12MA::CreateAllocator failed with error code 0x8007000E.\n");
}

TEST_F(D3D12DeviceTest, RaytracingRecordsWithoutAStateObject) {
    // On a device with ray tracing the pipeline creation below would take its real path, so the
    // test covers only devices without it.
    if (device().getCapabilities().raytracing) GTEST_SKIP() << "the device traces rays; DXIL would be needed";
    auto vertices = buffer(256, RenderHeapType::UPLOAD);
    RenderBottomLevelASMesh mesh;
    mesh.vertexBuffer = vertices.get();
    mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    // Three vertices of three 32-bit floats, 12 bytes each, use 36 of the buffer's 256 bytes. Only
    // the address is recorded here; no acceleration structure is built from the contents.
    mesh.vertexCount = 3;
    mesh.vertexStride = 12;
    RenderBottomLevelASBuildInfo bottom;
    device().setBottomLevelASBuildInfo(bottom, &mesh, 1, true, false);
    // One D3D12_RAYTRACING_GEOMETRY_DESC is 56 bytes: 8 for type and flags and 48 for the triangle
    // description. One mesh must therefore give exactly one record, which makes the cast below
    // valid.
    ASSERT_EQ(bottom.buildData.size(), 56u);
    const auto *geometry = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC *>(bottom.buildData.data());
    EXPECT_EQ(geometry->Triangles.VertexBuffer.StartAddress, vertices->getDeviceAddress());
    // Direct3D 12 wants scratch memory at 256-byte alignment, and sizes that are multiples of 256
    // can be placed one after another without breaking it.
    EXPECT_EQ(bottom.scratchSize % 256, 0u);
    RenderTopLevelASInstance instance;
    RenderTopLevelASBuildInfo top;
    device().setTopLevelASBuildInfo(top, &instance, 1, true, false);
    // An instance record takes 64 bytes in Direct3D 12, yet the data for one instance is expected
    // to fill 256, so a caller must size its buffer from this vector and not from the instance
    // count.
    EXPECT_EQ(top.instancesBufferData.size(), 256u);

    RenderRaytracingPipelineDesc desc;
    testing::internal::CaptureStderr();
    // Failure still gives a pipeline object, but one with a null state object. Looking up a name
    // it does not have gives program index 0 rather than an error, so callers can go on using it.
    auto pipeline = device().createRaytracingPipeline(desc, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("failed with error code 0x"), std::string::npos) << err;
    EXPECT_EQ(static_cast<D3D12RaytracingPipeline &>(*pipeline).stateObject, nullptr);
    EXPECT_EQ(pipeline->getProgram("missing").programIndex, 0u);
    list->begin();
    list->setPipeline(pipeline.get());
    // Tracing with a pipeline that has no state object must leave the list fit to be closed and
    // executed; otherwise the submission or the fence wait below would not complete normally.
    list->traceRays(4, 4, 1, vertices.get(), RenderShaderBindingGroupsInfo{});
    list->end();
    submitAndWait();
}

TEST_F(D3D12DeviceTest, BufferUploadedCopiedAndReadBack) {
    auto upload = buffer(256, RenderHeapType::UPLOAD);
    auto gpu = buffer(256, RenderHeapType::DEFAULT);
    // Larger than what it receives: the whole-buffer copy takes the smaller size.
    auto readback = buffer(512, RenderHeapType::READBACK);
    // Direct3D 12 fixes the state of these two heap types: upload buffers stay in GENERIC_READ and
    // read-back buffers in COPY_DEST. That is why only the default-heap buffer gets barriers
    // below.
    EXPECT_EQ(static_cast<D3D12Buffer &>(*upload).resourceState, D3D12_RESOURCE_STATE_GENERIC_READ);
    EXPECT_EQ(static_cast<D3D12Buffer &>(*readback).resourceState, D3D12_RESOURCE_STATE_COPY_DEST);
    auto *bytes = static_cast<uint8_t *>(upload->map(0, nullptr));
    ASSERT_NE(bytes, nullptr);
    // Since 7 is odd, i * 7 + 1 taken modulo 256 gives 256 different values, so a shifted or
    // repeated range would show. For example, i = 37 gives 260, stored as 4.
    for (int i = 0; i < 256; i++) bytes[i] = uint8_t(i * 7 + 1);
    upload->unmap(0, nullptr);
    EXPECT_NE(upload->getDeviceAddress(), 0u);

    list->begin();
    RenderBufferBarrier toDest{gpu.get(), RenderBufferAccess::WRITE};
    list->barriers(RenderBarrierStage::COPY, &toDest, 1, nullptr, 0);
    // The tracked state changes when the barrier is recorded, not when the GPU runs it, so it can
    // be checked before submission. Lists must therefore be submitted in the order they were
    // recorded.
    EXPECT_EQ(static_cast<D3D12Buffer &>(*gpu).resourceState, D3D12_RESOURCE_STATE_COPY_DEST);
    list->copyBufferRegion(gpu.get(), upload.get(), 256);
    // The buffer was just a copy destination; without this transition the next copy would read it
    // in the wrong state.
    RenderBufferBarrier toSource{gpu.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &toSource, 1, nullptr, 0);
    EXPECT_EQ(static_cast<D3D12Buffer &>(*gpu).resourceState, D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->copyBuffer(readback.get(), gpu.get());
    list->end();
    submitAndWait();

    const std::vector<uint8_t> back = read(*readback, 512);
    for (int i = 0; i < 256; i++) ASSERT_EQ(back[size_t(i)], uint8_t(i * 7 + 1)) << i;
    // The second half must still be zero, which shows that the copy stopped at the source's 256
    // bytes.
    for (int i = 256; i < 512; i++) ASSERT_EQ(back[size_t(i)], 0u) << i;
}

TEST_F(D3D12DeviceTest, PoolsAndGpuUploadBuffersHoldWhatIsWritten) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.allowOnlyBuffers = true;
    auto pool = device().createPool(poolDesc);
    // 0xC0 combines the heap flags that deny render-target and depth textures (0x40) and other
    // textures (0x80), which leaves buffers as the one kind of resource the heap accepts.
    EXPECT_EQ(static_cast<D3D12Pool &>(*pool).d3d->heapFlags, D3D12_HEAP_FLAGS(0xC0));
    RenderBufferDesc desc;
    desc.size = 64;
    desc.heapType = RenderHeapType::UPLOAD;
    auto pooled = pool->createBuffer(desc);
    ASSERT_NE(static_cast<D3D12Buffer &>(*pooled).d3d, nullptr);
    // The buffer remembers the pool it came from. The pool is declared first, so it is destroyed
    // after the buffer.
    EXPECT_EQ(static_cast<D3D12Buffer &>(*pooled).pool, pool.get());
    // Memory the GPU reads directly and the CPU writes: a custom heap on the device's terms.
    auto gpuUpload = buffer(64, RenderHeapType::GPU_UPLOAD);
    auto readback = buffer(128, RenderHeapType::READBACK);
    std::memset(pooled->map(0, nullptr), 0x11, 64);
    pooled->unmap(0, nullptr);
    void *gpuUploadData = gpuUpload->map(0, nullptr);
    ASSERT_NE(gpuUploadData, nullptr);
    std::memset(gpuUploadData, 0x22, 64);
    gpuUpload->unmap(0, nullptr);
    list->begin();
    list->copyBufferRegion(readback.get(), pooled.get(), 64);
    // The second copy starts at byte 64, so the two patterns meet between bytes 63 and 64.
    // Checking both ends of each half catches a wrong offset or a wrong length.
    list->copyBufferRegion(RenderBufferReference(readback.get(), 64), gpuUpload.get(), 64);
    list->end();
    submitAndWait();
    const std::vector<uint8_t> back = read(*readback, 128);
    EXPECT_EQ(back[0], 0x11);
    EXPECT_EQ(back[63], 0x11);
    EXPECT_EQ(back[64], 0x22);
    EXPECT_EQ(back[127], 0x22);
}

// Pools place their resources in heaps of their own: a linear buffers-only upload pool of at most
// one block holds 32 small buffers side by side in one block (each keeps what is written into it),
// refuses a buffer larger than its block, and is filled from the start again once emptied; a
// pool's minimum blocks exist from the start; a texture pool keeps render targets apart.
TEST_F(D3D12DeviceTest, PoolsPlaceResourcesInSharedBlocksWithinTheirLimits) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.allowOnlyBuffers = true;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.maxBlockCount = 1;
    auto pool = device().createPool(poolDesc);
    // This reference points into the pool object, so it stays valid for as long as `pool` does.
    // The count of 0 below shows that a pool with no minimum allocates its first block on demand.
    const d3d12mem::Pool &memory = *static_cast<D3D12Pool &>(*pool).d3d;
    EXPECT_EQ(memory.blockCount(), 0u);
    constexpr uint32_t Count = 32, Size = 4096;
    RenderBufferDesc desc;
    desc.size = Size;
    desc.heapType = RenderHeapType::UPLOAD;
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    for (uint32_t k = 0; k < Count; k++) {
        buffers.push_back(pool->createBuffer(desc));
        ASSERT_TRUE(buffers.back() != nullptr && static_cast<D3D12Buffer &>(*buffers.back()).d3d != nullptr) << k;
        // Buffer k is filled with k + 1, giving 1 to 32. No buffer holds 0, so memory that was
        // never written cannot pass for the first one.
        std::memset(buffers.back()->map(0, nullptr), int(k + 1), Size);
        buffers.back()->unmap(0, nullptr);
    }
    EXPECT_EQ(memory.blockCount(), 1u);
    EXPECT_EQ(memory.allocationCount(), Count);
    auto readback = buffer(Count * Size, RenderHeapType::READBACK);
    list->begin();
    for (uint32_t k = 0; k < Count; k++) {
        // Each buffer lands at its own multiple of 4096 in the read-back buffer, 131072 bytes in
        // all. Had two placements overlapped, the later fill would have replaced the earlier and
        // the check would find the wrong number.
        list->copyBufferRegion(RenderBufferReference(readback.get(), k * Size), buffers[k].get(), Size);
    }
    list->end();
    submitAndWait();
    const std::vector<uint8_t> back = read(*readback, Count * Size);
    for (uint32_t k = 0; k < Count; k++) {
        // The first and last bytes are enough to catch an overlap at either edge of a buffer.
        EXPECT_EQ(back[k * Size], k + 1);
        EXPECT_EQ(back[k * Size + Size - 1], k + 1);
    }

    RenderBufferDesc large = desc;
    // One buffer's size more than a block can hold. The refusal must also leave the block count at
    // 1, so a failed request neither adds a block nor breaks the limit.
    large.size = d3d12mem::Allocator::BlockSize + Size;
    testing::internal::CaptureStderr();
    auto refused = pool->createBuffer(large);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(error.find("CreateResource"), std::string::npos) << error;
    EXPECT_EQ(memory.blockCount(), 1u);

    // Destroying the buffers gives their allocations back at once, but the block itself is kept.
    // With a limit of one block, the next buffer can be made only if that space is usable again.
    buffers.clear();
    EXPECT_EQ(memory.allocationCount(), 0u);
    auto again = pool->createBuffer(desc);
    ASSERT_TRUE(again != nullptr && static_cast<D3D12Buffer &>(*again).d3d != nullptr);
    EXPECT_EQ(memory.blockCount(), 1u);

    RenderPoolDesc reserved;
    reserved.heapType = RenderHeapType::DEFAULT;
    reserved.minBlockCount = 2;
    auto textures = device().createPool(reserved);
    const d3d12mem::Pool &textureMemory = *static_cast<D3D12Pool &>(*textures).d3d;
    EXPECT_EQ(textureMemory.blockCount(), 2u);
    RenderTextureDesc t;
    t.dimension = RenderTextureDimension::TEXTURE_2D;
    t.width = t.height = 64;
    t.depth = t.mipLevels = t.arraySize = 1;
    t.format = RenderFormat::R8G8B8A8_UNORM;
    auto sampled = textures->createTexture(t);
    // The description is reused with one change, so the flag is what sets the second texture apart
    // from the first.
    t.flags = RenderTextureFlag::RENDER_TARGET;
    auto target = textures->createTexture(t);
    ASSERT_TRUE(sampled != nullptr && static_cast<D3D12Texture &>(*sampled).d3d != nullptr);
    ASSERT_TRUE(target != nullptr && static_cast<D3D12Texture &>(*target).d3d != nullptr);
    // Two reserved blocks plus one more for each texture: the plain texture and the render target
    // share no block, and neither lowers or reuses the reserved count.
    EXPECT_EQ(textureMemory.blockCount(), 4u);
    EXPECT_EQ(textureMemory.allocationCount(), 2u);
}

TEST_F(D3D12DeviceTest, TextureUploadedCopiedAndReadBack) {
    // Direct3D 12 wants the rows of a placed footprint at multiples of 256 bytes. A row of four
    // RGBA texels has 16 bytes of data, so 240 bytes of padding follow it, and four rows take 1024
    // bytes.
    constexpr uint32_t W = 4, H = 4, Pitch = 256;
    auto upload = buffer(Pitch * H, RenderHeapType::UPLOAD);
    auto readback = buffer(Pitch * H, RenderHeapType::READBACK);
    auto first = texture(W, H, 0);
    auto second = texture(W, H, 0);
    auto *bytes = static_cast<uint8_t *>(upload->map(0, nullptr));
    ASSERT_NE(bytes, nullptr);
    // Writes rows 256 bytes apart and leaves the padding alone. The values y * 16 + x run from 0
    // to 63 without repeats, so swapped rows or columns would be found.
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W * 4; x++) bytes[y * Pitch + x] = uint8_t(y * 16 + x);
    upload->unmap(0, nullptr);

    list->begin();
    RenderTextureBarrier dest[] = {{first.get(), RenderTextureLayout::COPY_DEST},
                                   {second.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, dest, 2);
    // The row width in texels gives the 256-byte pitch.
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(first.get()),
                            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, W,
                                                                       H, 1, Pitch / 4),
                            0, 0, 0, nullptr);
    // Only the first texture changes here. The second is still a copy destination from the barrier
    // above, as the whole-texture copy needs.
    RenderTextureBarrier source{first.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &source, 1);
    list->copyTexture(second.get(), first.get());
    RenderTextureBarrier secondSource{second.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &secondSource, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                       W, H, 1, Pitch / 4),
                            RenderTextureCopyLocation::Subresource(second.get()), 0, 0, 0, nullptr);
    list->end();
    submitAndWait();
    // The tracked layout is the one from the last barrier recorded for the texture; copies do not
    // change it.
    EXPECT_EQ(static_cast<D3D12Texture &>(*second).layout, RenderTextureLayout::COPY_SOURCE);

    const std::vector<uint8_t> back = read(*readback, Pitch * H);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W * 4; x++) ASSERT_EQ(back[y * Pitch + x], uint8_t(y * 16 + x)) << x << "," << y;
}

TEST_F(D3D12DeviceTest, RenderTargetClearedAndReadBack) {
    constexpr uint32_t W = 8, H = 8, Pitch = 256;
    auto target = texture(W, H, RenderTextureFlag::RENDER_TARGET);
    auto readback = buffer(Pitch * H, RenderHeapType::READBACK);
    const RenderTexture *colors[] = {target.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = colors;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device().createFramebuffer(fbDesc);
    EXPECT_EQ(framebuffer->getWidth(), W);
    EXPECT_EQ(framebuffer->getHeight(), H);
    // Taken after the framebuffer was made, so its colour descriptor is already counted as used.
    // Destroying the framebuffer must raise this count by exactly one.
    const uint32_t freeBefore = device().colorTargetHeapAllocator->runs.freeCount();

    list->begin();
    RenderTextureBarrier write{target.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &write, 1);
    EXPECT_EQ(static_cast<D3D12Texture &>(*target).resourceState, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, RenderColor{1.0f, 0.0f, 0.0f, 1.0f});
    // The right and bottom edges are exclusive: the rectangle covers pixels 0 and 1 on each axis.
    // Pixel (1, 1) is therefore blue while (2, 2) keeps the red of the full clear, and the order
    // of the two clears matters.
    const RenderRect corner{0, 0, 2, 2};
    list->clearColor(0, RenderColor{0.0f, 0.0f, 1.0f, 1.0f}, &corner, 1);
    // An attachment the framebuffer does not have clears nothing.
    list->clearColor(3, RenderColor{0.0f, 1.0f, 0.0f, 1.0f});
    RenderTextureBarrier copy{target.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &copy, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                       W, H, 1, Pitch / 4),
                            RenderTextureCopyLocation::Subresource(target.get()), 0, 0, 0, nullptr);
    list->end();
    submitAndWait();

    const std::vector<uint8_t> back = read(*readback, Pitch * H);
    // Packs the bytes with red lowest, so the number reads as alpha, blue, green, red. Opaque blue
    // is 0xFFFF0000 and opaque red is 0xFF0000FF.
    auto pixel = [&](uint32_t x, uint32_t y) {
        const uint8_t *p = &back[y * Pitch + x * 4];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixel(1, 1), 0xFFFF0000u);
    EXPECT_EQ(pixel(2, 2), 0xFF0000FFu);
    EXPECT_EQ(pixel(7, 7), 0xFF0000FFu);
    framebuffer.reset();
    EXPECT_EQ(device().colorTargetHeapAllocator->runs.freeCount(), freeBefore + 1);
}

TEST_F(D3D12DeviceTest, DepthTargetClearedAndReadBack) {
    constexpr uint32_t W = 8, H = 4, Pitch = 256;
    auto depth = texture(W, H, RenderTextureFlag::DEPTH_TARGET, RenderFormat::D32_FLOAT);
    auto readback = buffer(Pitch * H, RenderHeapType::READBACK);
    RenderFramebufferDesc fbDesc;
    fbDesc.depthAttachment = depth.get();
    auto framebuffer = device().createFramebuffer(fbDesc);
    const auto &d3d12Framebuffer = static_cast<const D3D12Framebuffer &>(*framebuffer);
    // A framebuffer without colour attachments must still get a depth descriptor, and it takes its
    // size from the depth texture.
    EXPECT_NE(d3d12Framebuffer.depthDescriptorIndex, D3D12Framebuffer::NoDescriptor);
    EXPECT_EQ(framebuffer->getWidth(), W);
    EXPECT_EQ(framebuffer->getHeight(), H);
    // Sampled depth reads as a colour format.
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::D32_FLOAT;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    // More levels than the texture has. The view must come out with 1, the texture's own count,
    // since a view of levels that do not exist is invalid.
    viewDesc.mipLevels = 10;
    viewDesc.arraySize = 1;
    auto view = depth->createTextureView(viewDesc);
    EXPECT_EQ(static_cast<D3D12TextureView &>(*view).format, DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(static_cast<D3D12TextureView &>(*view).mipLevels, 1u);

    list->begin();
    RenderTextureBarrier write{depth.get(), RenderTextureLayout::DEPTH_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &write, 1);
    EXPECT_EQ(static_cast<D3D12Texture &>(*depth).resourceState, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    list->setFramebuffer(framebuffer.get());
    // Clears depth and leaves stencil alone, as D32_FLOAT has no stencil part. The value 0.25 has
    // an exact binary form, so the test can compare floats for equality.
    list->clearDepthStencil(true, false, 0.25f, 0);
    RenderTextureBarrier copy{depth.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &copy, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::D32_FLOAT, W, H,
                                                                       1, Pitch / 4),
                            RenderTextureCopyLocation::Subresource(depth.get()), 0, 0, 0, nullptr);
    list->end();
    submitAndWait();
    const std::vector<uint8_t> back = read(*readback, Pitch * H);
    float first = 0, last = 0;
    std::memcpy(&first, back.data(), 4);
    // The last texel starts at 3 * 256 + 7 * 4 = 796 bytes, which checks the far corner along with
    // the row pitch.
    std::memcpy(&last, back.data() + (H - 1) * Pitch + (W - 1) * 4, 4);
    EXPECT_EQ(first, 0.25f);
    EXPECT_EQ(last, 0.25f);
}

TEST_F(D3D12DeviceTest, FencesAndSemaphoresOrderTwoQueues) {
    auto copyQueue = device().createCommandQueue(RenderCommandListType::COPY);
    auto copyList = copyQueue->createCommandList();
    auto semaphore = device().createCommandSemaphore();
    ASSERT_NE(static_cast<D3D12CommandSemaphore &>(*semaphore).d3d, nullptr);
    auto upload = buffer(256, RenderHeapType::UPLOAD);
    auto gpu = buffer(256, RenderHeapType::DEFAULT);
    auto readback = buffer(256, RenderHeapType::READBACK);
    std::memset(upload->map(0, nullptr), 0x5A, 256);
    upload->unmap(0, nullptr);

    // The copy queue fills the buffer; the direct queue waits for it before reading it.
    copyList->begin();
    RenderBufferBarrier dest{gpu.get(), RenderBufferAccess::WRITE};
    copyList->barriers(RenderBarrierStage::COPY, &dest, 1, nullptr, 0);
    // A copy queue records no transition, yet the wrapper still takes the new state, so from here
    // the tracked state differs from what the GPU was told.
    EXPECT_EQ(static_cast<D3D12Buffer &>(*gpu).resourceState, D3D12_RESOURCE_STATE_COPY_DEST);
    copyList->copyBuffer(gpu.get(), upload.get());
    copyList->end();
    RenderCommandSemaphore *signal[] = {semaphore.get()};
    const RenderCommandList *copyLists[] = {copyList.get()};
    // Submitted with a semaphore to signal and no fence, so the CPU does not wait for this work.
    // The order of the two queues rests on the semaphore alone.
    copyQueue->executeCommandLists(copyLists, 1, nullptr, 0, signal, 1, nullptr);
    EXPECT_EQ(static_cast<D3D12CommandSemaphore &>(*semaphore).semaphoreValue, 2u);

    list->begin();
    // The copy queue recorded no transition: state it as the direct queue sees it.
    static_cast<D3D12Buffer &>(*gpu).resourceState = D3D12_RESOURCE_STATE_COMMON;
    // Starting from COMMON, the barrier moves the buffer to COPY_SOURCE. With the tracked
    // COPY_DEST left in place it would name a before-state that the direct queue never saw.
    RenderBufferBarrier source{gpu.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &source, 1, nullptr, 0);
    list->copyBuffer(readback.get(), gpu.get());
    list->end();
    const RenderCommandList *lists[] = {list.get()};
    // The wait is done by the GPU before the list runs. Because this submission cannot finish
    // before the copy queue's work, waiting for its fence also covers both lists and their
    // buffers.
    queue->executeCommandLists(lists, 1, signal, 1, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    EXPECT_EQ(static_cast<D3D12CommandFence &>(*fence).fenceValue, 2u);
    const std::vector<uint8_t> back = read(*readback, 256);
    for (uint8_t b : back) ASSERT_EQ(b, 0x5A);

    // A second submission with no lists still signals the fence.
    queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    // The fence stood at 2 after the first submission and moves on by one for the second, so a
    // submission without lists counts like any other.
    EXPECT_EQ(static_cast<D3D12CommandFence &>(*fence).fenceValue, 3u);
}

TEST_F(D3D12DeviceTest, TimestampsReadBack) {
    auto pool = device().createQueryPool(4);
    ASSERT_NE(static_cast<D3D12QueryPool &>(*pool).d3d, nullptr);
    EXPECT_EQ(pool->getCount(), 4u);
    // Four timestamps of 8 bytes each.
    EXPECT_EQ(static_cast<D3D12QueryPool &>(*pool).readbackBuffer->desc.size, 32u);
    list->begin();
    list->writeTimestamp(pool.get(), 0);
    list->writeTimestamp(pool.get(), 1);
    // Outside the pool: recorded nowhere.
    list->writeTimestamp(pool.get(), 4);
    list->end();
    submitAndWait();
    // Results are fetched from the read-back buffer, so this has to follow the fence wait. The two
    // timestamps may be equal when the clock has not ticked between them, hence the check for less
    // or equal.
    pool->queryResults();
    EXPECT_LE(pool->getResults()[0], pool->getResults()[1]);
    EXPECT_NE(pool->getResults()[1], 0u);
}

TEST_F(D3D12DeviceTest, DescriptorSetsWriteIntoTheirRunsOnly) {
    RenderSamplerDesc samplerDesc;
    auto sampler = device().createSampler(samplerDesc);
    // 100 is not a multiple of the 256 bytes that Direct3D 12 requires for the size of a constant
    // buffer view, so this exercises a size that has to be adjusted.
    auto constants = buffer(100, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
    auto image = texture(4, 4, 0);
    DescriptorSetBuilder builder;
    builder.begin();
    // Descriptor indices run on across the ranges: the constant buffer is 0, the two textures are
    // 1 and 2 and the sampler is 3. Views and samplers live in different heaps, which gives three
    // views and one sampler.
    builder.add_range(RenderDescriptorRangeType::CONSTANT_BUFFER, 0, 1);
    builder.add_range(RenderDescriptorRangeType::TEXTURE, 1, 2);
    builder.add_range(RenderDescriptorRangeType::SAMPLER, 0, 1);
    builder.end();
    // Counted before the set exists, so the checks after the inner scope prove that its destructor
    // returns both runs in full.
    const uint32_t viewsFree = device().viewHeapAllocator->runs.freeCount();
    const uint32_t samplersFree = device().samplerHeapAllocator->runs.freeCount();
    {
        auto set = device().createDescriptorSet(builder.desc());
        auto &d3d12Set = static_cast<D3D12DescriptorSet &>(*set);
        EXPECT_EQ(d3d12Set.viewCount, 3u);
        EXPECT_EQ(d3d12Set.samplerCount, 1u);
        EXPECT_EQ(device().viewHeapAllocator->runs.freeCount(), viewsFree - 3);
        set->setBuffer(0, constants.get());
        set->setTexture(1, image.get(), RenderTextureLayout::SHADER_READ);
        // An empty slot is allowed: a null texture is accepted for a descriptor that belongs to
        // the set.
        set->setTexture(2, nullptr, RenderTextureLayout::SHADER_READ);
        set->setSampler(3, sampler.get());
        // Past the set's last descriptor: ignored.
        set->setTexture(4, image.get(), RenderTextureLayout::SHADER_READ);
        // Samplers have their own run, so an index outside the set has to be rejected on this path
        // as well as for textures.
        set->setSampler(9, sampler.get());

        PipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        layoutBuilder.add_push_constant(0, 1, 16, RenderShaderStageFlag::PIXEL);
        layoutBuilder.add_descriptor_set(builder);
        layoutBuilder.end();
        auto layout = device().createPipelineLayout(layoutBuilder.desc());
        const auto &d3d12Layout = static_cast<const D3D12PipelineLayout &>(*layout);
        ASSERT_NE(d3d12Layout.rootSignature, nullptr);
        // One parameter for the push constants, one for the view table and one for the sampler
        // table. Direct3D 12 does not let a table mix samplers with views, so a single set can
        // need two.
        EXPECT_EQ(d3d12Layout.rootParameterCount, 3u);
        list->begin();
        list->setGraphicsPipelineLayout(layout.get());
        const uint32_t values[4] = {1, 2, 3, 4};
        list->setGraphicsPushConstants(0, values);
        list->setGraphicsDescriptorSet(set.get(), 0);
        // Binding a set makes the list bind its descriptor heaps. Ending the list has to clear the
        // flag, because a list that is begun again starts with no heaps bound.
        EXPECT_TRUE(static_cast<D3D12CommandList &>(*list).descriptorHeapsSet);
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set.get(), 0);
        list->end();
        EXPECT_FALSE(static_cast<D3D12CommandList &>(*list).descriptorHeapsSet);
        // The wait comes before the scope closes, so the GPU is done with the set's descriptors
        // when their runs are freed.
        submitAndWait();
    }
    EXPECT_EQ(device().viewHeapAllocator->runs.freeCount(), viewsFree);
    EXPECT_EQ(device().samplerHeapAllocator->runs.freeCount(), samplersFree);

    // A set that finds no room gets no run, and its writes go nowhere.
    DescriptorSetBuilder huge;
    huge.begin();
    huge.add_range(RenderDescriptorRangeType::TEXTURE, 0, 1);
    // Asks for 70000 descriptors, more than the heap's whole capacity of 65536, so it fails
    // however empty the heap is.
    huge.end(true, 70000);
    testing::internal::CaptureStderr();
    auto noRoom = device().createDescriptorSet(huge.desc());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Allocator was unable to find free space for the set.");
    auto &d3d12NoRoom = static_cast<D3D12DescriptorSet &>(*noRoom);
    EXPECT_FALSE(d3d12NoRoom.hasViews());
    noRoom->setTexture(0, image.get(), RenderTextureLayout::SHADER_READ);
    // Destroying a set that never got a run must free nothing; a stray release would leave the
    // free count different from the one taken at the start.
    noRoom.reset();
    EXPECT_EQ(device().viewHeapAllocator->runs.freeCount(), viewsFree);
}

TEST_F(D3D12DeviceTest, PipelinesFromNoBytecodeFailAndRecordNothing) {
    PipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin(false, true);
    layoutBuilder.end();
    auto layout = device().createPipelineLayout(layoutBuilder.desc());
    auto shader = device().createShader(nullptr, 0, "main", RenderShaderFormat::DXIL);
    // A shader can be made from no bytes at all; the failure shows up later, when a pipeline is
    // built from it.
    EXPECT_TRUE(static_cast<D3D12Shader &>(*shader).d3d.empty());
    EXPECT_EQ(static_cast<D3D12Shader &>(*shader).entryPointName, "main");

    RenderComputePipelineDesc computeDesc;
    computeDesc.pipelineLayout = layout.get();
    computeDesc.computeShader = shader.get();
    testing::internal::CaptureStderr();
    auto compute = device().createComputePipeline(computeDesc);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("CreateComputePipelineState failed with error code 0x", 0),
              0u);
    // The wrapper exists even though the runtime refused the pipeline, and its null `d3d` is the
    // sign of failure. Callers must look at that member, as the returned pointer is not null.
    EXPECT_EQ(static_cast<D3D12ComputePipeline &>(*compute).d3d, nullptr);

    RenderGraphicsPipelineDesc graphicsDesc;
    graphicsDesc.pipelineLayout = layout.get();
    graphicsDesc.vertexShader = shader.get();
    graphicsDesc.pixelShader = shader.get();
    graphicsDesc.renderTargetCount = 1;
    graphicsDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    graphicsDesc.stencilReference = 3;
    testing::internal::CaptureStderr();
    auto graphics = device().createGraphicsPipeline(graphicsDesc);
    const std::string graphicsErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(graphicsErr.rfind("CreateGraphicsPipelineState failed with error code 0x", 0), 0u) << graphicsErr;
    // The reference value is set per list and is not part of the Direct3D pipeline object, so the
    // wrapper keeps it even when creation fails.
    EXPECT_EQ(static_cast<D3D12GraphicsPipeline &>(*graphics).stencilReference, 3u);

    // toCullMode gives false for a mode without a Direct3D 12 form. The message then names the
    // mode instead of an error code, and the pipeline is left unmade.
    graphicsDesc.cullMode = RenderCullMode::UNKNOWN;
    testing::internal::CaptureStderr();
    auto unknownCull = device().createGraphicsPipeline(graphicsDesc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown cull mode 0: the graphics pipeline is not made.\n");
    EXPECT_EQ(static_cast<D3D12GraphicsPipeline &>(*unknownCull).d3d, nullptr);

    list->begin();
    // Records with the failed pipelines on purpose. The dispatch and the draw must not spoil the
    // list, and the graphics pipeline must not become the active one, so the list can still be
    // closed and executed.
    list->setPipeline(compute.get());
    list->setComputePipelineLayout(layout.get());
    list->dispatch(1, 1, 1);
    list->setPipeline(graphics.get());
    list->drawInstanced(3, 1, 0, 0);
    EXPECT_EQ(static_cast<D3D12CommandList &>(*list).activeGraphicsPipeline, nullptr);
    list->end();
    submitAndWait();
}

namespace {

// Starts a program of the system under Wine, which starts Unix programs as it does Windows ones
// (but gives no handle to wait on), and waits for the file it writes to reach `size` bytes and
// stop growing, calling `meanwhile` between looks.
std::vector<uint8_t> unixProgramOutput(const std::string &commandLine, const std::string &unixPath, size_t size,
                                       const std::function<void()> &meanwhile = {}) {
    // Wine maps drive Z to the Unix root, so this process can reach the same file by a Windows
    // path: /tmp/a becomes Z:\tmp\a.
    std::string windowsPath = "Z:" + unixPath;
    for (char &c : windowsPath) c = c == '/' ? '\\' : c;
    // Removes what an earlier run may have left; otherwise an old file of the right size would be
    // taken for the new output.
    std::remove(windowsPath.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcess takes a writable command line, so it gets a copy rather than the caller's
    // constant string.
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return {};
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::vector<uint8_t> bytes;
    size_t last = 0;
    // Up to 200 looks with at least 100 ms between them, so roughly 20 seconds before giving up. A
    // missing file just means another look. On a timeout the last bytes read are returned,
    // possibly too few, so the caller must check the size.
    for (int i = 0; i < 200; i++) {
        Sleep(100);
        if (meanwhile) meanwhile();
        FILE *file = std::fopen(windowsPath.c_str(), "rb");
        if (file == nullptr) continue;
        // Makes room for 16 MiB and then cuts the vector to what was read. Output longer than that
        // is truncated.
        bytes.assign(size_t(1) << 24, 0);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        // Needs two looks in a row with the same size. With 9216 bytes wanted, reads of 4096, 9216
        // and 9216 stop at the third. One look of the right size is not enough, as a program may
        // still be writing past it.
        if (bytes.size() >= size && bytes.size() == last) break;
        last = bytes.size();
    }
    return bytes;
}

// Wine's ntdll exports this function and the Windows one does not, so finding the name is enough;
// it is never called.
bool underWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

} // namespace

// A swap chain on a borderless window with a red background, cleared and presented.
class D3D12SwapChainTest : public D3D12DeviceTest {
protected:
    static constexpr int X = 40, Y = 40, W = 64, H = 48;
    // Exactly one row: 64 pixels of 4 bytes. A wider image would need a larger pitch and a larger
    // read-back buffer, which is why no frames are recorded after the window grows.
    static constexpr uint32_t Pitch = 256;

    void SetUp() override {
        D3D12DeviceTest::SetUp();
        // A skip in the base returns from the base function only, so it must be checked here
        // before the queue is used to make a swap chain.
        if (IsSkipped()) return;
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"D3D12SwapChainTest";
        // Red differs from the colour the frames are cleared to, so a window that shows its own
        // background cannot be mistaken for a presented image.
        windowClass.hbrBackground = CreateSolidBrush(RGB(255, 0, 0));
        RegisterClassW(&windowClass);
        // A popup window has no frame, so its client area is the full 64 by 48 at the given
        // position. The size checks and the screen crop rely on that.
        window = CreateWindowExW(0, windowClass.lpszClassName, L"swap chain", WS_POPUP | WS_VISIBLE, X, Y, W, H,
                                 nullptr, nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
        // Lets the window handle its pending messages before the swap chain is attached to it.
        pumpMessages();
        RenderSwapChainDesc desc;
        desc.window.window = window;
        desc.format = RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        desc.maxFrameLatency = 1;
        swapChain = queue->createSwapChain(desc);
        ASSERT_NE(static_cast<D3D12SwapChain &>(*swapChain).d3d, nullptr);
        readback = buffer(Pitch * H, RenderHeapType::READBACK);
    }

    void TearDown() override {
        // The swap chain presents to the window, so it is released first. This also runs after a
        // skip, when both are still null.
        swapChain.reset();
        if (window != nullptr) DestroyWindow(window);
    }

    void pumpMessages() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }

    // Clears each image to (51, 153, 102), copies it to the read-back buffer and presents it.
    void presentFrames(int count) {
        for (int frame = 0; frame < count; frame++) {
            // The order is fixed: wait until the chain can take a frame, acquire and record, let
            // the GPU finish, then present that same image. Finishing the GPU work first also
            // leaves the read-back buffer holding the latest frame.
            swapChain->wait();
            const RecordedSwapChainFrame recorded = recordSwapChainFrame(
                device(), *swapChain, *list, *readback, RenderColor{0.2f, 0.6f, 0.4f, 1.0f}, W, H, Pitch / 4);
            // A fatal failure here ends this helper but not the test that called it.
            ASSERT_TRUE(recorded.acquired);
            ASSERT_LT(recorded.index, 2u);
            submitAndWait();
            EXPECT_TRUE(swapChain->present(recorded.index, nullptr, 0));
        }
    }

    HWND window = nullptr;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::unique_ptr<RenderBuffer> readback;
};

TEST_F(D3D12SwapChainTest, ImagesAreClearedAndPresented) {
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), uint32_t(W));
    EXPECT_EQ(swapChain->getHeight(), uint32_t(H));
    EXPECT_EQ(swapChain->getTextureCount(), 2u);
    EXPECT_EQ(swapChain->getRefreshRate(), 0u);
    // Bit 0x40 is DXGI's flag for a frame latency waitable object, which a chain must be created
    // with if waiting between frames is to work.
    EXPECT_EQ(static_cast<D3D12SwapChain &>(*swapChain).swapChainFlags & 0x40u, 0x40u);
    EXPECT_EQ(static_cast<D3D12Texture *>(swapChain->getTexture(1))->layout, RenderTextureLayout::PRESENT);
    // With two images the valid indices are 0 and 1; the first one past them gives null.
    EXPECT_EQ(swapChain->getTexture(2), nullptr);
    presentFrames(2);
    // Presents once more with vertical sync off, so both ways of choosing the presentation
    // parameters are used.
    swapChain->setVsyncEnabled(false);
    presentFrames(1);
    const std::vector<uint8_t> image = read(*readback, Pitch * H);
    // B, G, R, A.
    EXPECT_EQ(image[0], 102);
    EXPECT_EQ(image[1], 153);
    EXPECT_EQ(image[2], 51);
    EXPECT_EQ(image[3], 255);
    // Green of the last pixel, at byte 47 * 256 + 63 * 4 + 1 = 12285, so the clear is known to
    // reach the far corner.
    EXPECT_EQ(image[(H - 1) * Pitch + (W - 1) * 4 + 1], 153);

    // Images released by a resize that failed: nothing is drawn or presented until one succeeds.
    auto &chain = static_cast<D3D12SwapChain &>(*swapChain);
    // Sets the flag by hand to reach the state without a real failure. It has to be put back
    // before the resize below, as the images in fact still exist.
    chain.imagesReleased = true;
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->present(0, nullptr, 0));
    chain.imagesReleased = false;

    // The window grows: the chain needs new buffers, and takes them.
    SetWindowPos(window, nullptr, 0, 0, W + 16, H, SWP_NOMOVE | SWP_NOZORDER);
    // The size change is delivered as messages, so they are handled before the chain compares its
    // size with the window's.
    pumpMessages();
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), uint32_t(W + 16));
    EXPECT_NE(static_cast<D3D12Texture *>(swapChain->getTexture(0))->d3d, nullptr);
    // The wrapper's own description must follow the new width, 80, because copies and framebuffers
    // take their sizes from it.
    EXPECT_EQ(static_cast<D3D12Texture *>(swapChain->getTexture(0))->desc.width, uint32_t(W + 16));
    // A minimised window keeps the buffers as they are.
    ShowWindow(window, SW_MINIMIZE);
    pumpMessages();
    RECT client{};
    GetClientRect(window, &client);
    // Whether minimising empties the client area depends on the window system, so the refusal is
    // checked only when the width really became 0.
    if (client.right == 0) {
        EXPECT_FALSE(swapChain->resize());
        EXPECT_NE(static_cast<D3D12Texture *>(swapChain->getTexture(0))->d3d, nullptr);
    }
}

TEST_F(D3D12SwapChainTest, PresentedColourReachesTheScreen) {
    if (!underWine()) GTEST_SKIP() << "the screen is read with the X server's tools under Wine";
    presentFrames(2);
    // What reached the screen: the X server's pixels under the window, read while frames go on
    // being presented (between frames the window's own background may be painted).
    const auto keepPresenting = [this] { presentFrames(1); };
    // ZOVI_D3D12_SCREENSHOT names a PNG file (a Unix path) to keep the whole screen in.
    const char *shot = std::getenv("ZOVI_D3D12_SCREENSHOT");
    // Optional output for a person to look at. Asking for one byte means that any non-empty file
    // that has stopped growing is accepted, since the size of a PNG is not known beforehand.
    if (shot != nullptr) {
        EXPECT_FALSE(
            unixProgramOutput(std::string("/usr/bin/import -window root ") + shot, shot, 1, keepPresenting).empty())
            << shot;
    }
    // The process id keeps runs that overlap from reading each other's file.
    const std::string raw = "/tmp/zovi_d3d12_screen_" + std::to_string(GetCurrentProcessId()) + ".rgb";
    // Crops the screen to the window's rectangle. Raw RGB has no header and takes 3 bytes a pixel,
    // so 64 * 48 * 3 = 9216 bytes are expected.
    const std::vector<uint8_t> screen =
        unixProgramOutput("/usr/bin/import -window root -crop " + std::to_string(W) + "x" + std::to_string(H) + "+" +
                              std::to_string(X) + "+" + std::to_string(Y) + " -depth 8 rgb:" + raw,
                          raw, size_t(W) * H * 3, keepPresenting);
    // Deleted before the size is asserted, so a failed check does not leave the file behind.
    std::remove(("Z:" + raw).c_str());
    ASSERT_EQ(screen.size(), size_t(W) * H * 3);
    // Looks at the first pixel, the middle one (index 1568) and the last (3071). The order here is
    // red, green, blue, the reverse of the first three bytes in the read-back of the swap chain's
    // own format.
    for (size_t p : {size_t(0), size_t(W * H / 2 + W / 2), size_t(W * H - 1)}) {
        EXPECT_EQ(screen[p * 3 + 0], 51) << p;
        EXPECT_EQ(screen[p * 3 + 1], 153) << p;
        EXPECT_EQ(screen[p * 3 + 2], 102) << p;
    }
}
