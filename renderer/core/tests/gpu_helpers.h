// Helpers of the renderer-core GPU tests: textures and buffers moved in and out of the device,
// and one-call compute dispatches.
#pragma once

#include <cstring>
#include <vector>

#include "readTexels_comp.h"
#include "readTexelsMS4_comp.h"
#include "readUnsignedTexels_comp.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph::test {

using tarnel::test::gpu;

// Fixture whose helpers record and submit their own command lists, so a texture's layout passes
// from one to the next by agreement: upload() leaves its target in the layout the caller names,
// and download() takes its source in SHADER_READ without moving it there. Both free their
// temporary buffers when they return, so the submitted work has to be finished by the time
// submit() returns.
class GpuTest : public tarnel::test::VulkanTest {
protected:
    std::unique_ptr<tarnel::RenderTexture> texture(uint32_t width, uint32_t height, tarnel::RenderFormat format,
                                                   uint32_t flags, uint32_t sampleCount = 1,
                                                   tarnel::RenderTextureDimension dimension =
                                                       tarnel::RenderTextureDimension::TEXTURE_2D) {
        tarnel::RenderTextureDesc desc;
        desc.dimension = dimension;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        desc.multisampling.sampleCount = sampleCount;
        return device().createTexture(desc);
    }

    // Copies tightly packed texels into the texture and leaves it in `layout`.
    void upload(tarnel::RenderTexture& target, tarnel::RenderFormat format, uint32_t width, uint32_t height,
                const void* data, size_t size, tarnel::RenderTextureLayout layout) {
        auto staging = uploadBuffer(data, size);
        submit([&](tarnel::RenderCommandList& list) {
            tarnel::RenderTextureBarrier toCopy[] = {{&target, tarnel::RenderTextureLayout::COPY_DEST}};
            list.barriers(tarnel::RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
            // Width is passed again as the row length, so rows of data must follow one another
            // without padding; a 4096 by 1 texture of one-byte texels takes exactly 4096 bytes.
            list.copyTextureRegion(tarnel::RenderTextureCopyLocation::Subresource(&target),
                                   tarnel::RenderTextureCopyLocation::PlacedFootprint(staging.get(), format, width,
                                                                                      height, 1, width));
            // The caller's next use may be in any stage, hence the ALL barrier after the copy.
            tarnel::RenderTextureBarrier toUse[] = {{&target, layout}};
            list.barriers(tarnel::RenderBarrierStage::ALL, nullptr, 0, toUse, 1);
        });
    }

    // Reads every texel of a 2D texture (in SHADER_READ): four words per texel (and per sample of
    // a four-sample texture), the float bits of each channel, or the channels of an
    // unsigned-integer texture.
    std::vector<uint32_t> download(tarnel::RenderTexture& source, uint32_t width, uint32_t height, bool isUnsigned = false,
                                   uint32_t samples = 1) {
        tarnel::DescriptorSetBuilder setBuilder;
        setBuilder.begin();
        // add_range gives back the index that setTexture and setBuffer take further down; the 0
        // and 1 passed in are the binding numbers.
        const uint32_t sourceIndex = setBuilder.add_range(tarnel::RenderDescriptorRangeType::TEXTURE, 0, 1);
        const uint32_t outputIndex =
            setBuilder.add_range(tarnel::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 1);
        setBuilder.end();
        tarnel::PipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        layoutBuilder.add_push_constant(0, 0, 8, tarnel::RenderShaderStageFlag::COMPUTE);
        layoutBuilder.add_descriptor_set(setBuilder);
        layoutBuilder.end();
        auto layout = device().createPipelineLayout(layoutBuilder.desc());
        // The unsigned test comes first, so samples matters just for float textures; there, a
        // count other than 4 takes the single-sample shader.
        auto program = isUnsigned   ? shader(readUnsignedTexelsCompSPIRV, readUnsignedTexelsCompSPIRVSize, "CSMain")
                       : samples == 4 ? shader(readTexelsMS4CompSPIRV, readTexelsMS4CompSPIRVSize, "CSMain")
                                      : shader(readTexelsCompSPIRV, readTexelsCompSPIRVSize, "CSMain");
        tarnel::RenderComputePipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.computeShader = program.get();
        auto pipeline = device().createComputePipeline(desc);
        // Four 32-bit words make 16 bytes per sample. Widening width first keeps the product in 64
        // bits; 16 by 16 at four samples gives 16384 bytes, or 4096 words.
        const uint64_t size = uint64_t(width) * height * 16 * samples;
        auto output = defaultBuffer(size, tarnel::RenderBufferFlag::STORAGE | tarnel::RenderBufferFlag::UNORDERED_ACCESS);
        auto set = device().createDescriptorSet(setBuilder.desc());
        set->setTexture(sourceIndex, &source, tarnel::RenderTextureLayout::SHADER_READ);
        set->setBuffer(outputIndex, output.get(), size);
        const uint32_t constants[2] = {width, height};
        submit([&](tarnel::RenderCommandList& list) {
            tarnel::RenderBufferBarrier toWrite[] = {{output.get(), tarnel::RenderBufferAccess::WRITE}};
            list.barriers(tarnel::RenderBarrierStage::COMPUTE, toWrite, 1, nullptr, 0);
            list.setPipeline(pipeline.get());
            list.setComputePipelineLayout(layout.get());
            list.setComputeDescriptorSet(set.get(), 0);
            list.setComputePushConstants(0, constants);
            // One group covers 8 by 8 texels, and adding 7 rounds up so that a partial block still
            // gets a group: 16 texels take 2 groups, 17 take 3.
            list.dispatch((width + 7) / 8, (height + 7) / 8, 1);
        });
        const std::vector<uint8_t> bytes = readBuffer(*output, size);
        std::vector<uint32_t> words(size / 4);
        std::memcpy(words.data(), bytes.data(), size);
        return words;
    }

    // The 8-bit value of a unorm channel read by download.
    static uint32_t unorm8(uint32_t floatBits) {
        float f;
        std::memcpy(&f, &floatBits, 4);
        // Adding one half turns the cast's truncation into rounding, so 128 / 255 comes back as
        // 128 even if the product lands just below it. A unorm channel is never negative, which
        // the cast to unsigned relies on.
        return uint32_t(f * 255.0f + 0.5f);
    }
};

}  // namespace Zaph::test
