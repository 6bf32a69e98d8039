// The filter and reinterpretation kernels of the shader library against CPU models written from
// what each kernel is for: the box-filter downscale, the bicubic rescale, the three-point texture
// filter, the framebuffer reinterpretation through a palette, and the idle program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/core/tests/gpu_helpers.h"

namespace Zaph {
namespace {

using namespace tarnel;
using Texel = std::array<float, 4>;

// An RGBA8 image with its texels as floats in [0, 1].
struct Image {
    uint32_t width = 0, height = 0;
    // Texels are packed row by row without padding, four bytes each in the order R, G, B, A, so
    // texel (x, y) starts at byte (y * width + x) * 4. Uploads pass this vector as it is.
    std::vector<uint8_t> bytes;
    // Coordinates are signed so that the models may ask for texels left of or above the image: x =
    // -1 reads column 0. The image must not be empty, because a width of 0 would give std::clamp
    // an upper bound below its lower one.
    Texel at(int x, int y) const {  // clamped to the edge
        x = std::clamp(x, 0, int(width) - 1);
        y = std::clamp(y, 0, int(height) - 1);
        const uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
        return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    }
};

// The standard fixes the sequence of mt19937, so a seed gives the same image on every platform and
// a failure can be repeated. Each byte keeps the low 8 bits of one draw.
Image randomImage(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (uint8_t& b : image.bytes) b = uint8_t(random());
    return image;
}

// Fixture for comparing one kernel with one CPU model. A test uploads its input, puts it in a
// descriptor set, lets run() add the output texture and dispatch, then passes the texels to
// expectWithinOneStep() together with a lambda that computes the expected texel from the same
// source bytes.
class FilterKernels : public test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // The first test of the suite builds the pipelines and the later ones reuse them. The base
        // SetUp comes first because the build needs the device.
        if (library == nullptr) {
            library = std::make_unique<ShaderLibrary>(false, false);
            library->setupCommonPipelines(test::gpu().renderInterface.get(), &device());
        }
    }
    // Drops the pipelines when the suite ends; otherwise the static pointer would hold them until
    // static destruction at program exit.
    static void TearDownTestSuite() { library.reset(); }

    std::unique_ptr<RenderTexture> inputTexture(const Image& image) {
        auto input = texture(image.width, image.height, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE);
        upload(*input, RenderFormat::R8G8B8A8_UNORM, image.width, image.height, image.bytes.data(), image.bytes.size(),
               RenderTextureLayout::SHADER_READ);
        return input;
    }

    // Dispatches one 8x8-grouped kernel over `width` x `height` with set 0 and its push block, and
    // reads the RGBA8 output back as floats.
    std::vector<Texel> run(const RenderPipeline* pipeline, const RenderPipelineLayout* layout, DescriptorSetHolder& set,
                           uint32_t outputIndex, const void* constants, uint32_t width, uint32_t height) {
        // A new output is made for every run and lives only until the function returns, so the
        // set's output slot has to be written again before each dispatch, as the next line does.
        auto output = texture(width, height, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE);
        set.get()->setTexture(outputIndex, output.get(), RenderTextureLayout::GENERAL);
        submit([&](RenderCommandList& list) {
            // The layout must be the one named in the descriptor above, since the kernel writes
            // the texture as a storage image.
            RenderTextureBarrier toWrite[] = {{output.get(), RenderTextureLayout::GENERAL}};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toWrite, 1);
            list.setPipeline(pipeline);
            list.setComputePipelineLayout(layout);
            list.setComputeDescriptorSet(set.get(), 0);
            // No size is passed along, so `constants` must point to the very block that the
            // pipeline layout declares.
            list.setComputePushConstants(0, constants);
            // Rounding up covers partial groups: a width of 29 gives 36 / 8 = 4 groups, or 32
            // columns, of which the last three lie outside the output.
            list.dispatch((width + 7) / 8, (height + 7) / 8, 1);
            RenderTextureBarrier toRead[] = {{output.get(), RenderTextureLayout::SHADER_READ}};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 1);
        });
        const std::vector<uint32_t> words = download(*output, width, height);
        std::vector<Texel> texels(size_t(width) * height);
        for (size_t i = 0; i < texels.size(); i++) {
            // Each texel comes back as four words, one per channel. Dividing the 8-bit value by
            // 255 puts it on the scale that Image::at uses.
            for (int k = 0; k < 4; k++) texels[i][k] = float(unorm8(words[i * 4 + k])) / 255.0f;
        }
        return texels;
    }

    // Every channel of every texel within one 8-bit step of the model.
    static void expectWithinOneStep(const std::vector<Texel>& got, uint32_t width, uint32_t height,
                                    const std::function<Texel(int, int)>& model) {
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                const Texel expected = model(int(x), int(y));
                for (int k = 0; k < 4; k++) {
                    // The model is clamped because an RGBA8 target can't hold values outside 0 to
                    // 1, which the negative bicubic weights can produce. The extra 1e-4 keeps a
                    // difference of exactly one step from failing through float rounding. A failed
                    // ASSERT leaves only this helper, so a test that loops over cases still goes
                    // on to its next case.
                    ASSERT_NEAR(got[size_t(y) * width + x][k], std::clamp(expected[k], 0.0f, 1.0f), 1.0f / 255.0f + 1e-4f)
                        << "texel (" << x << ", " << y << ") channel " << k;
                }
            }
        }
    }

    static std::unique_ptr<ShaderLibrary> library;
};

std::unique_ptr<ShaderLibrary> FilterKernels::library;

TEST_F(FilterKernels, BoxFilterAveragesShiftedBlocksClampedToTheImage) {
    // `scale` is the size in input texels of the block behind one output texel; `misalignment`
    // shifts the origin of all blocks.
    struct Case {
        int32_t scale[2];
        int32_t misalignment[2];
    };
    const Image image = randomImage(24, 18, 1);
    // The shifted cases push blocks over the right edge. With scale 4 and shift 3, output column 5
    // starts at 5 * 4 + 3 = 23, the last input column, so all four of its horizontal taps clamp to
    // column 23. The 1x1 case must return the input unchanged.
    for (const Case& c : {Case{{3, 2}, {0, 0}}, Case{{2, 3}, {1, 0}}, Case{{4, 4}, {3, 2}}, Case{{1, 1}, {0, 0}}}) {
        // Integer division leaves out incomplete blocks: 18 rows at scale 4 give 4 output rows.
        const int32_t width = int32_t(image.width) / c.scale[0], height = int32_t(image.height) / c.scale[1];
        auto input = inputTexture(image);
        TextureImageDescriptorSet set(&device());
        set.get()->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
        const BoxFilterCB constants{{width, height}, {c.scale[0], c.scale[1]}, {c.misalignment[0], c.misalignment[1]}};
        const auto got = run(library->boxFilterPipeline.get(), library->boxFilterLayout.get(), set, set.gOutput, &constants,
                             uint32_t(width), uint32_t(height));
        SCOPED_TRACE("scale " + std::to_string(c.scale[0]) + "x" + std::to_string(c.scale[1]));
        expectWithinOneStep(got, uint32_t(width), uint32_t(height), [&](int x, int y) {
            Texel sum{};
            for (int j = 0; j < c.scale[1]; j++) {
                for (int i = 0; i < c.scale[0]; i++) {
                    const Texel t = image.at(x * c.scale[0] + c.misalignment[0] + i, y * c.scale[1] + c.misalignment[1] + j);
                    for (int k = 0; k < 4; k++) sum[k] += t[k];
                }
            }
            // The divisor stays the full block area even at the edge, where a clamped texel is
            // counted once for each tap that lands on it.
            for (float& v : sum) v /= float(c.scale[0] * c.scale[1]);
            return sum;
        });
    }
}

// Catmull-Rom weights of the four taps around a sample at fraction t.
std::array<float, 4> catmullRom(float t) {
    // The weights sum to 1, so flat areas keep their value. At t = 0 they are 0, 1, 0, 0, which
    // returns the base texel; at t = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625. The negative
    // outer weights can carry a result below 0 or above 1.
    const float t2 = t * t, t3 = t2 * t;
    return {-0.5f * t3 + t2 - 0.5f * t, 1.5f * t3 - 2.5f * t2 + 1.0f, -1.5f * t3 + 2.0f * t2 + 0.5f * t,
            0.5f * t3 - 0.5f * t2};
}

TEST_F(FilterKernels, BicubicScalingFollowsCatmullRomWithEdgeClamping) {
    const Image image = randomImage(13, 11, 2);
    // The sizes enlarge, shrink and keep the 13x11 input. At equal size every sample falls on a
    // texel centre, so the fraction is 0 and the output repeats the input. Shrinking still uses
    // just four taps per axis.
    for (const auto& output : {std::array<uint32_t, 2>{29, 17}, std::array<uint32_t, 2>{7, 5}, std::array<uint32_t, 2>{13, 11}}) {
        auto input = inputTexture(image);
        TextureImageSamplerDescriptorSet set(library.get(), &device());
        set.get()->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
        const BicubicCB constants{{image.width, image.height}, {output[0], output[1]}};
        const auto got = run(library->bicubicScalingPipeline.get(), library->bicubicScalingLayout.get(), set, set.gOutput,
                             &constants, output[0], output[1]);
        SCOPED_TRACE("output " + std::to_string(output[0]) + "x" + std::to_string(output[1]));
        expectWithinOneStep(got, output[0], output[1], [&](int x, int y) {
            // Maps output pixel centres to input texel coordinates. For x = 0 and 13 to 29
            // columns, px = 0.5 * 13 / 29 - 0.5, about -0.276.
            const float px = (float(x) + 0.5f) * float(image.width) / float(output[0]) - 0.5f;
            const float py = (float(y) + 0.5f) * float(image.height) / float(output[1]) - 0.5f;
            // floor is needed rather than a cast, which rounds towards zero: -0.276 has to give
            // base -1 and fraction 0.724, not base 0 and a negative fraction.
            const float bx = std::floor(px), by = std::floor(py);
            const auto wx = catmullRom(px - bx), wy = catmullRom(py - by);
            Texel sum{};
            for (int j = 0; j < 4; j++) {
                for (int i = 0; i < 4; i++) {
                    // Taps run from one texel before the base to two after it. With base -1 these
                    // are columns -2, -1, 0 and 1, which clamp to 0, 0, 0 and 1.
                    const Texel t = image.at(int(bx) + i - 1, int(by) + j - 1);
                    for (int k = 0; k < 4; k++) sum[k] += t[k] * wx[i] * wy[j];
                }
            }
            return sum;
        });
    }
}

TEST_F(FilterKernels, ThreePointFilterBlendsTheNeighboursAndFallsBackAlongTheEdges) {
    const Image image = randomImage(17, 9, 3);
    auto input = inputTexture(image);
    TextureImageSamplerDescriptorSet set(library.get(), &device());
    set.get()->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
    const TextureCB constants{{image.width, image.height}, {1.0f / float(image.width), 1.0f / float(image.height)}};
    const auto got = run(library->textureFilterPipeline.get(), library->textureFilterLayout.get(), set, set.gOutput,
                         &constants, image.width, image.height);
    expectWithinOneStep(got, image.width, image.height, [&](int x, int y) {
        const bool lastColumn = x + 1 >= int(image.width), lastRow = y + 1 >= int(image.height);
        // Each set of weights sums to 1. At an edge the weight of a missing tap moves to its
        // neighbour inside the image: in the last column, right's 0.2 joins the centre (0.7) and
        // the diagonal's 0.1 joins down (0.3). Reading clamped taps with the full weights would
        // give the same sums.
        std::array<float, 4> w = {0.5f, 0.2f, 0.2f, 0.1f};  // centre, right, down, diagonal
        if (lastColumn && lastRow) w = {1, 0, 0, 0};
        else if (lastColumn) w = {0.7f, 0, 0.3f, 0};
        else if (lastRow) w = {0.7f, 0.3f, 0, 0};
        const Texel taps[4] = {image.at(x, y), image.at(x + 1, y), image.at(x, y + 1), image.at(x + 1, y + 1)};
        Texel sum{};
        for (int t = 0; t < 4; t++) {
            for (int k = 0; k < 4; k++) sum[k] += taps[t][k] * w[t];
        }
        return sum;
    });
}

// The console's 5-bit to 8-bit channel expansion.
uint8_t expand5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }

TEST_F(FilterKernels, ReinterpretingA16BitImageAsPalettedTexelsMatchesTheConsolesBitRegrouping) {
    // A 16-bit RGBA framebuffer read as 8-bit colour-indexed texels: each pixel's high byte is the
    // left texel's index, its low byte the right one's; indices look up 16-bit palette entries,
    // quadrupled in the upper half of texture memory (entry i at 0x800 + 8 i).
    constexpr uint32_t SourceWidth = 11, Height = 7;
    std::mt19937 random(4);
    // The model works on these raw 16-bit values, while the kernel sees only their RGBA8 expansion
    // in `source` and has to regain the bits from it.
    std::vector<uint16_t> pixels(SourceWidth * Height);
    Image source{SourceWidth, Height, std::vector<uint8_t>(SourceWidth * Height * 4)};
    for (size_t i = 0; i < pixels.size(); i++) {
        const uint16_t v = uint16_t(random());
        pixels[i] = v;
        // Red is in bits 15 to 11, green in 10 to 6, blue in 5 to 1 and alpha in bit 0. The
        // expansion loses nothing, as the top five bits of the result are the original channel: 16
        // becomes 132, and 132 >> 3 is 16 again.
        source.bytes[i * 4 + 0] = expand5(v >> 11);
        source.bytes[i * 4 + 1] = expand5((v >> 6) & 31);
        source.bytes[i * 4 + 2] = expand5((v >> 1) & 31);
        source.bytes[i * 4 + 3] = (v & 1) ? 255 : 0;
    }
    std::vector<uint8_t> tmem(4096, 0);
    std::vector<uint16_t> palette(256);
    for (uint32_t i = 0; i < 256; i++) {
        palette[i] = uint16_t(random());
        for (uint32_t copy = 0; copy < 4; copy++) {
            // Entries are stored high byte first. Entry 255 ends at 0x800 + 255 * 8 + 7 = 0xFFF,
            // so the palette fills the upper half exactly.
            tmem[0x800 + i * 8 + copy * 2] = uint8_t(palette[i] >> 8);
            tmem[0x800 + i * 8 + copy * 2 + 1] = uint8_t(palette[i]);
        }
    }
    auto input = inputTexture(source);
    // One texel per byte of texture memory, so a byte address serves directly as the texel
    // coordinate.
    auto tlut = texture(4096, 1, RenderFormat::R8_UINT, RenderTextureFlag::NONE, 1, RenderTextureDimension::TEXTURE_1D);
    upload(*tlut, RenderFormat::R8_UINT, 4096, 1, tmem.data(), tmem.size(), RenderTextureLayout::SHADER_READ);

    struct Case {
        const char* name;
        uint32_t tlutFormat;  // 0 without a palette, 3 RGBA16 entries, 4 IA16 entries
        uint32_t dstFmt;      // 2 colour-indexed, 4 intensity
    };
    for (const Case& c : {Case{"CI8 through an RGBA16 palette", 3, 2}, Case{"CI8 through an IA16 palette", 4, 2},
                          Case{"I8 without a palette", 0, 4}}) {
        SCOPED_TRACE(c.name);
        FbReinterpretDescriptorSet set(&device());
        set.get()->setTexture(set.gInputColor, input.get(), RenderTextureLayout::SHADER_READ);
        // The palette is bound in the case without one too, so that the set has no empty slot.
        set.get()->setTexture(set.gInputTLUT, tlut.get(), RenderTextureLayout::SHADER_READ);
        FbReinterpretCB constants{};
        // Every 16-bit pixel yields two 8-bit texels side by side, so the output is 22 columns
        // wide and keeps its height.
        constants.resolution[0] = SourceWidth * 2;
        constants.resolution[1] = Height;
        constants.sampleScale = 1.0f;
        constants.srcSiz = 2;
        constants.srcFmt = 0;
        constants.dstSiz = 1;
        constants.dstFmt = c.dstFmt;
        constants.tlutFormat = c.tlutFormat;
        constants.ditherPattern = 3;
        constants.ulScale[0] = constants.ulScale[1] = 1;
        constants.texelMask[0] = constants.texelMask[1] = -1;
        const auto got = run(library->fbReinterpretPipeline.get(), library->fbReinterpretLayout.get(), set, set.gOutput,
                             &constants, SourceWidth * 2, Height);
        // Output column 5 belongs to pixel 5 / 2 = 2 and, being odd, takes its low byte. The
        // return type is spelled out because a lambda can't deduce one from a braced list.
        expectWithinOneStep(got, SourceWidth * 2, Height, [&](int x, int y) -> Texel {
            const uint16_t pixel = pixels[size_t(y) * SourceWidth + size_t(x) / 2];
            const uint32_t index = (x % 2 == 0) ? (pixel >> 8) : (pixel & 0xFF);
            if (c.tlutFormat == 0) {
                // An intensity texel fills all four channels, alpha included.
                const float i = float(index) / 255.0f;
                return {i, i, i, i};
            }
            const uint16_t entry = palette[index];
            if (c.tlutFormat == 4) {
                // An IA16 entry holds intensity in its high byte and alpha in its low byte.
                const float i = float(entry >> 8) / 255.0f;
                return {i, i, i, float(entry & 0xFF) / 255.0f};
            }
            return {expand5(entry >> 11) / 255.0f, expand5((entry >> 6) & 31) / 255.0f, expand5((entry >> 1) & 31) / 255.0f,
                    (entry & 1) ? 1.0f : 0.0f};
        });
    }
}

TEST_F(FilterKernels, IdleProgramDispatchesAndRetires) {
    submit([&](RenderCommandList& list) {
        list.setPipeline(library->idlePipeline.get());
        list.setComputePipelineLayout(library->idleLayout.get());
        // The program gets no descriptor set and no push constants, and there is no output to
        // compare, so the test depends on submit() coming back without an error.
        list.dispatch(64, 1, 1);
    });
    SUCCEED() << "the dispatch retired without a validation message";
}

}  // namespace
}  // namespace Zaph
