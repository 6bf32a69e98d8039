// The framebuffer conversion kernels of the shader library against their CPU models: RDRAM pixels
// decoded into render-target texels and encoded back, and the comparing upload's change count.
#include <gtest/gtest.h>

#include <random>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/core/tests/gpu_helpers.h"

namespace Zaph {
namespace {

using namespace tarnel;

// Neither side is a multiple of the 8x8 group size: the dispatches use 5 by 3 groups, which span
// 40 by 24 pixels, so partly filled groups occur at the right and bottom edges.
constexpr uint32_t Width = 37;
constexpr uint32_t Height = 19;
// A value of `fmt`, not of `siz`. It switches the helpers and tests from the colour texture to the
// depth texture.
constexpr uint32_t DepthFormat = 5;

struct FramebufferCase {
    // Also becomes the suffix of the test name, so it must be unique and consist of letters,
    // digits or underscores.
    const char* name;
    uint32_t siz;
    uint32_t fmt;
};

// Fixture for the two directions of conversion. decode() turns framebuffer bytes into colour,
// depth and change textures plus a count, and encode() turns one of those textures back into
// bytes. Both build their constants from the same case, so the two directions agree on size and
// format.
class FramebufferKernels : public test::GpuTest, public ::testing::WithParamInterface<FramebufferCase> {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Built by the first test and then shared by the tests of all formats, which belong to one
        // suite.
        if (library == nullptr) {
            library = std::make_unique<ShaderLibrary>(false, false);
            library->setupCommonPipelines(test::gpu().renderInterface.get(), &device());
        }
    }
    static void TearDownTestSuite() { library.reset(); }

    static uint32_t bytesPerPixel(uint32_t siz) { return siz == 3 ? 4 : (siz == 2 ? 2 : 1); }
    // The element width has to equal bytesPerPixel(), so that one element of the view is one
    // pixel.
    static RenderFormat viewFormat(uint32_t siz) {
        return siz == 3 ? RenderFormat::R32_UINT : (siz == 2 ? RenderFormat::R16_UINT : RenderFormat::R8_UINT);
    }

    // A framebuffer image in the console's byte order; depth words keep their delta bits 0.
    static std::vector<uint8_t> randomImage(const FramebufferCase& c, uint32_t seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes(Width * Height * bytesPerPixel(c.siz));
        for (uint8_t& b : bytes) b = uint8_t(random());
        if (c.fmt == DepthFormat) {
            // Words are stored high byte first, so odd offsets hold the low bytes, and 0xFC clears
            // their two lowest bits. A decoded depth is made of exponent and mantissa only and
            // can't carry those bits, so the round trip could not restore them.
            for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] &= 0xFC;
        }
        return bytes;
    }

    std::unique_ptr<RenderBuffer> formattedBuffer(const std::vector<uint8_t>& bytes, bool writable) {
        auto staging = uploadBuffer(bytes.data(), bytes.size());
        auto buffer = defaultBuffer(bytes.size(), RenderBufferFlag::FORMATTED | (writable ? uint32_t(RenderBufferFlag::STORAGE) : 0u));
        // The staging buffer is freed when this function returns, so the copy has to be finished
        // by the time submit() comes back.
        submit([&](RenderCommandList& list) { list.copyBuffer(buffer.get(), staging.get()); });
        return buffer;
    }

    // Owns the three output textures, so they outlive decode() and can be downloaded or passed to
    // encode().
    struct Decoded {
        std::unique_ptr<RenderTexture> color, depth, changed;
        uint32_t count = 0;
    };

    // Runs the counter clear and one of the two read pipelines.
    Decoded decode(const FramebufferCase& c, const std::vector<uint8_t>& newImage, const std::vector<uint8_t>& curImage,
                   bool anyChanges) {
        Decoded out;
        out.color = texture(Width, Height, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE);
        out.depth = texture(Width, Height, RenderFormat::R32_FLOAT, RenderTextureFlag::STORAGE);
        out.changed = texture(Width, Height, RenderFormat::R32_UINT, RenderTextureFlag::STORAGE);
        auto newBuffer = formattedBuffer(newImage, false);
        auto curBuffer = formattedBuffer(curImage, false);
        auto newView = newBuffer->createBufferFormattedView(viewFormat(c.siz));
        auto curView = curBuffer->createBufferFormattedView(viewFormat(c.siz));
        // Holds a single 32-bit count.
        auto counter = defaultBuffer(4, RenderBufferFlag::STORAGE);

        FbChangesClearDescriptorSet clearSet(&device());
        FbChangesInputDescriptorSet inputSet(&device());
        FbChangesOutputDescriptorSet outputSet(&device());
        // The clear set and the input set name the same counter, which is how the read pipeline
        // comes to count up from the value the clear wrote.
        clearSet.get()->setBuffer(clearSet.gOutputCount, counter.get(), 4);
        inputSet.get()->setBuffer(inputSet.gNewInput, newBuffer.get(), newImage.size(), nullptr, newView.get());
        inputSet.get()->setBuffer(inputSet.gCurInput, curBuffer.get(), curImage.size(), nullptr, curView.get());
        inputSet.get()->setBuffer(inputSet.gOutputCount, counter.get(), 4);
        outputSet.get()->setTexture(outputSet.gOutputChangeColor, out.color.get(), RenderTextureLayout::GENERAL);
        outputSet.get()->setTexture(outputSet.gOutputChangeDepth, out.depth.get(), RenderTextureLayout::GENERAL);
        outputSet.get()->setTexture(outputSet.gOutputChangeBoolean, out.changed.get(), RenderTextureLayout::GENERAL);

        const FbCommonCB constants{{0, 0}, {Width, Height}, c.fmt, c.siz, 3, 0, 0};
        // The "any" pipeline compares the two images and counts the pixels that differ; the "all"
        // pipeline takes every pixel, even when both images are equal.
        const RenderPipeline* pipeline =
            anyChanges ? library->fbReadAnyChangesPipeline.get() : library->fbReadAllChangesPipeline.get();
        const RenderPipelineLayout* layout =
            anyChanges ? library->fbReadAnyChangesLayout.get() : library->fbReadAllChangesLayout.get();
        submit([&](RenderCommandList& list) {
            RenderTextureBarrier toWrite[] = {{out.color.get(), RenderTextureLayout::GENERAL},
                                              {out.depth.get(), RenderTextureLayout::GENERAL},
                                              {out.changed.get(), RenderTextureLayout::GENERAL}};
            RenderBufferBarrier counterWrite[] = {{counter.get(), RenderBufferAccess::WRITE}};
            list.barriers(RenderBarrierStage::COMPUTE, counterWrite, 1, toWrite, 3);
            list.setPipeline(library->fbChangesClearPipeline.get());
            list.setComputePipelineLayout(library->fbChangesClearLayout.get());
            list.setComputeDescriptorSet(clearSet.get(), 0);
            // One group is enough for the one counter. Without this step the count would start
            // from whatever the new buffer happens to contain.
            list.dispatch(1, 1, 1);
            RenderBufferBarrier counterReadWrite[] = {{counter.get(), RenderBufferAccess::READ | RenderBufferAccess::WRITE}};
            // Makes the cleared value visible to the next dispatch. Without this barrier the
            // counting could overlap the clear and lose increments.
            list.barriers(RenderBarrierStage::COMPUTE, counterReadWrite, 1, nullptr, 0);
            list.setPipeline(pipeline);
            list.setComputePipelineLayout(layout);
            list.setComputeDescriptorSet(inputSet.get(), 0);
            // Here the buffers are set 0 and the textures set 1; in encode() the output buffer is
            // set 0 and the source texture set 1.
            list.setComputeDescriptorSet(outputSet.get(), 1);
            list.setComputePushConstants(0, &constants);
            list.dispatch((Width + 7) / 8, (Height + 7) / 8, 1);
            RenderTextureBarrier toRead[] = {{out.color.get(), RenderTextureLayout::SHADER_READ},
                                             {out.depth.get(), RenderTextureLayout::SHADER_READ},
                                             {out.changed.get(), RenderTextureLayout::SHADER_READ}};
            // Leaves all three textures in the layout in which encode() binds its source, so a
            // decoded texture can be passed on directly.
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 3);
        });
        const std::vector<uint8_t> countBytes = readBuffer(*counter, 4);
        std::memcpy(&out.count, countBytes.data(), 4);
        return out;
    }

    // Expects `source` to be in the SHADER_READ layout, as decode() leaves it, and to be the depth
    // texture for the depth format or the colour texture otherwise. The result has the byte order
    // of the image given to decode().
    std::vector<uint8_t> encode(const FramebufferCase& c, RenderTexture& source) {
        const size_t size = size_t(Width) * Height * bytesPerPixel(c.siz);
        auto output = defaultBuffer(size, RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE);
        auto view = output->createBufferFormattedView(viewFormat(c.siz));
        FbWriteOutputDescriptorSet outputSet(&device());
        FbWriteInputDescriptorSet inputSet(&device());
        outputSet.get()->setBuffer(outputSet.gOutput, output.get(), size, nullptr, view.get());
        inputSet.get()->setTexture(inputSet.gInput, &source, RenderTextureLayout::SHADER_READ);
        const bool depth = c.fmt == DepthFormat;
        const FbCommonCB constants{{0, 0}, {Width, Height}, c.fmt, c.siz, 3, 0, 0};
        submit([&](RenderCommandList& list) {
            RenderBufferBarrier toWrite[] = {{output.get(), RenderBufferAccess::WRITE}};
            list.barriers(RenderBarrierStage::COMPUTE, toWrite, 1, nullptr, 0);
            // Depth needs its own pipeline because its source is a single float channel rather
            // than RGBA8.
            list.setPipeline(depth ? library->fbWriteDepthPipeline.get() : library->fbWriteColorPipeline.get());
            list.setComputePipelineLayout(depth ? library->fbWriteDepthLayout.get() : library->fbWriteColorLayout.get());
            list.setComputeDescriptorSet(outputSet.get(), 0);
            list.setComputeDescriptorSet(inputSet.get(), 1);
            list.setComputePushConstants(0, &constants);
            list.dispatch((Width + 7) / 8, (Height + 7) / 8, 1);
        });
        return readBuffer(*output, size);
    }

    static std::unique_ptr<ShaderLibrary> library;
};

std::unique_ptr<ShaderLibrary> FramebufferKernels::library;

TEST_P(FramebufferKernels, RamToTexelToRamIsByteExact) {
    const FramebufferCase& c = GetParam();
    const std::vector<uint8_t> image = randomImage(c, 7);
    // Passing the same image as new and current shows that this pipeline doesn't skip unchanged
    // pixels: the count must still be 37 * 19 = 703.
    Decoded decoded = decode(c, image, image, false);
    EXPECT_EQ(decoded.count, Width * Height) << "every pixel is decoded and counted";
    const std::vector<uint8_t> encoded = encode(c, c.fmt == DepthFormat ? *decoded.depth : *decoded.color);
    ASSERT_EQ(encoded.size(), image.size());
    // An exact match is possible because the texels keep every stored bit: a 5-bit channel
    // survives as the top bits of its 8-bit expansion, and the depth images have no delta bits
    // set.
    for (size_t i = 0; i < image.size(); i++) ASSERT_EQ(encoded[i], image[i]) << "byte " << i;
}

TEST_P(FramebufferKernels, ComparingUploadCountsExactlyTheChangedPixels) {
    const FramebufferCase& c = GetParam();
    const std::vector<uint8_t> current = randomImage(c, 11);
    std::vector<uint8_t> changed = current;
    const uint32_t bpp = bytesPerPixel(c.siz);
    std::mt19937 random(3);
    std::vector<bool> expected(Width * Height, false);
    uint32_t changes = 0;
    while (changes < 57) {
        const uint32_t pixel = random() % (Width * Height);
        // A pixel drawn twice must be skipped, since a second XOR would restore its old value
        // while `changes` went on counting it.
        if (expected[pixel]) continue;
        expected[pixel] = true;
        changes++;
        // Flipping a bit guarantees a difference, which a new random value would not. In the depth
        // format this is the top exponent bit, well away from the delta bits.
        changed[pixel * bpp] ^= 0x80;  // the top bit of the pixel in the console's byte order
    }
    Decoded decoded = decode(c, changed, current, true);
    EXPECT_EQ(decoded.count, changes);
    const std::vector<uint32_t> flags = download(*decoded.changed, Width, Height, true);
    for (uint32_t i = 0; i < Width * Height; i++) {
        // Any nonzero flag counts as changed. Checking every pixel also catches the case where the
        // count is right but the wrong pixels are marked.
        ASSERT_EQ(flags[i * 4] != 0, expected[i]) << "pixel " << i;
    }
}

TEST_P(FramebufferKernels, DecodedColoursFollowThePixelFormat) {
    const FramebufferCase& c = GetParam();
    if (c.fmt == DepthFormat) {
        // The depth word: 3-bit exponent, 11-bit mantissa, as an 18-bit value over 262143.
        const std::vector<uint8_t> image = randomImage(c, 5);
        Decoded decoded = decode(c, image, image, false);
        const std::vector<uint32_t> texels = download(*decoded.depth, Width, Height);
        for (uint32_t i = 0; i < Width * Height; i++) {
            const uint32_t v = (uint32_t(image[i * 2]) << 8) | image[i * 2 + 1];
            // Bits 15 to 13 are the exponent, 12 to 2 the mantissa. For v = 0x8004, e = 4 and m =
            // 1, which gives (1 << 2) + 0x3C000 = 245764, or about 0.93752 after the division.
            const uint32_t e = v >> 13, m = (v >> 2) & 0x7FF;
            static const uint32_t shift[8] = {6, 5, 4, 3, 2, 1, 0, 0};
            // Each base is one step above the largest value of the segment before it: exponent 0
            // ends at 2047 << 6 = 0x1FFC0, and 0x40 more is 0x20000. Exponent 7 ends at 0x3F800 +
            // 0x7FF = 262143, which decodes to exactly 1.0.
            static const uint32_t base[8] = {0, 0x20000, 0x30000, 0x38000, 0x3C000, 0x3E000, 0x3F000, 0x3F800};
            const float expected = float((m << shift[e]) + base[e]) / 262143.0f;
            float depth;
            // The downloaded word holds the bits of the float, so they are copied rather than
            // converted as a number.
            std::memcpy(&depth, &texels[i * 4], 4);  // red channel
            ASSERT_FLOAT_EQ(depth, expected) << "pixel " << i;
        }
        return;
    }
    const std::vector<uint8_t> image = randomImage(c, 9);
    Decoded decoded = decode(c, image, image, false);
    const std::vector<uint32_t> texels = download(*decoded.color, Width, Height);
    for (uint32_t i = 0; i < Width * Height; i++) {
        uint8_t expected[4];
        if (c.siz == 3) {
            // The 32-bit format already stores R, G, B, A as separate bytes in channel order.
            std::memcpy(expected, &image[i * 4], 4);
        } else {
            // This branch takes two bytes per pixel, so it fits siz 2 only; an 8-bit case would
            // need a branch of its own.
            const uint32_t v = (uint32_t(image[i * 2]) << 8) | image[i * 2 + 1];
            const uint32_t r = v >> 11, g = (v >> 6) & 31, b = (v >> 1) & 31;
            // Repeating the top bits at the bottom maps 0 to 0 and 31 to 255. For v = 0x8001, red
            // is 16 and becomes 128 | 4 = 132, green and blue are 0, and alpha is 255.
            expected[0] = uint8_t((r << 3) | (r >> 2));
            expected[1] = uint8_t((g << 3) | (g >> 2));
            expected[2] = uint8_t((b << 3) | (b >> 2));
            expected[3] = (v & 1) ? 255 : 0;
        }
        // No tolerance is allowed here, since the conversion is pure bit work without any
        // filtering.
        for (int k = 0; k < 4; k++) ASSERT_EQ(unorm8(texels[i * 4 + k]), expected[k]) << "pixel " << i << " channel " << k;
    }
}

// Runs each of the tests above once per format. Besides the depth format, the colour checks handle
// siz 2 as 5-5-5-1 bits and siz 3 as four bytes, so an entry with another layout needs a model of
// its own.
INSTANTIATE_TEST_SUITE_P(Formats, FramebufferKernels,
                         ::testing::Values(FramebufferCase{"RGBA5551", 2, 0}, FramebufferCase{"RGBA8888", 3, 0},
                                           FramebufferCase{"Depth16", 2, DepthFormat}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Zaph
