// The texture-memory decoding kernel against a CPU decode of the source image: texture memory is
// filled by the interpreter's own load replay (LoadTile, LoadBlock, LoadTLUT) from RDRAM, and
// every texel of every format and pixel size but YUV, with and without a palette, must match.
#include <gtest/gtest.h>

#include <random>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/core/tests/gpu_helpers.h"
#include "renderer/dl/draw_data.h"
#include "renderer/dl/rdp.h"
#include "renderer/dl/state.h"

namespace Zaph {
namespace {

using namespace tarnel;

// Decodes a 32 by 8 image of random bytes with the compute kernel, once per combination of format,
// pixel size, palette mode and load command, and compares each channel with a CPU decode. The
// bytes start in an emulated RDRAM; the RDP records loads from it, replayLoad carries them out
// into tmem, and tmem is uploaded as a 1D texture for the kernel to read. cpuTexel reads RDRAM
// directly and knows nothing of the layout of texture memory, so a mismatch can come from the load
// replay as well as from the kernel. All cases share one shader library.
constexpr uint32_t TextureAddress = 0x8000;
// Clear of the image: the largest one, at 32 bits per texel, takes 32 * 8 * 4 = 1024 bytes and
// ends at 0x8400.
constexpr uint32_t PaletteAddress = 0x20000;
// Width and Height must stay multiples of 8, because the dispatch divides them by 8 without
// rounding up.
constexpr uint32_t Width = 32;
constexpr uint32_t Height = 8;

// RDRAM in host word order: the console byte at o lies at o ^ 3.
struct Rdram {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x100000);
    // Flipping the two low bits reverses the bytes within each 32-bit word: console bytes 0, 1, 2,
    // 3 are read from 3, 2, 1, 0.
    uint8_t consoleByte(uint32_t o) const { return bytes[o ^ 3]; }
};

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255,
// where a plain shift would stop at 248.
uint32_t expand5(uint32_t v) { return (v << 3) | (v >> 2); }

// Five bits each of red, green and blue, then one bit of alpha: 0xF801 gives 255, 0, 0, 255. The
// value must fit in 16 bits, since red is not masked.
std::array<uint8_t, 4> rgba16(uint32_t v) {
    return {uint8_t(expand5(v >> 11)), uint8_t(expand5((v >> 6) & 31)), uint8_t(expand5((v >> 1) & 31)),
            uint8_t((v & 1) ? 255 : 0)};
}

std::array<uint8_t, 4> ia16(uint32_t v) {
    return {uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v)};
}

// The documented texel formats, read from the source image in RDRAM.
std::array<uint8_t, 4> cpuTexel(const Rdram& ram, uint32_t fmt, uint32_t siz, uint32_t tlut, uint32_t palette, uint32_t x,
                                uint32_t y) {
    const uint32_t rowBytes = (Width << siz) >> 1;
    // At 4 bits two texels share a byte: x = 5 gives byte 2 of the row, and the odd x selects its
    // low half further down.
    const uint32_t at = TextureAddress + y * rowBytes + ((x << siz) >> 1);
    auto paletteEntry = [&](uint32_t index) {
        const uint32_t o = PaletteAddress + index * 2;
        const uint32_t v = (uint32_t(ram.consoleByte(o)) << 8) | ram.consoleByte(o + 1);
        return tlut == 3 ? ia16(v) : rgba16(v);
    };
    if (siz == 3) {
        return {ram.consoleByte(at), ram.consoleByte(at + 1), ram.consoleByte(at + 2), ram.consoleByte(at + 3)};
    }
    if (siz == 2) {
        const uint32_t v = (uint32_t(ram.consoleByte(at)) << 8) | ram.consoleByte(at + 1);
        // A 16-bit texel used with a palette takes its index from the upper byte alone.
        if (tlut != 0) return paletteEntry(v >> 8);
        return (fmt == 3 || fmt == 4) ? ia16(v) : rgba16(v);
    }
    if (siz == 1) {
        const uint32_t v = ram.consoleByte(at);
        if (tlut != 0) return paletteEntry(v);
        if (fmt == 3) return {uint8_t((v >> 4) * 17), uint8_t((v >> 4) * 17), uint8_t((v >> 4) * 17), uint8_t((v & 15) * 17)};
        return {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(v)};
    }
    const uint32_t b = ram.consoleByte(at);
    const uint32_t n = (x & 1) ? (b & 15) : (b >> 4);
    // The tile's palette number forms the upper four bits of the index: palette 5 and texel 3 give
    // entry 83.
    if (tlut != 0) return paletteEntry((palette << 4) | n);
    if (fmt == 3) {
        const uint32_t i3 = n >> 1;
        // Widens three bits to eight by repeating them. For n = 11, i3 is 5 and the result is 160
        // | 20 | 2 = 182, with the lowest bit of n making the texel opaque.
        const uint8_t i = uint8_t((i3 << 5) | (i3 << 2) | (i3 >> 1));
        return {i, i, i, uint8_t((n & 1) ? 255 : 0)};
    }
    return {uint8_t(n * 17), uint8_t(n * 17), uint8_t(n * 17), uint8_t(n * 17)};
}

struct DecodeCase {
    uint32_t fmt;
    uint32_t siz;
    uint32_t tlut;
    bool block;
};

// Builds the test name, which must be unique within the suite. Format 3, size 1, palette mode 2
// and a tile load give "IA8TlutRGBATile"; the bit count is 4 shifted left by the size.
std::string caseName(const DecodeCase& c) {
    static const char* formats[] = {"RGBA", "YUV", "CI", "IA", "I"};
    return std::string(formats[c.fmt]) + std::to_string(4 << c.siz) + (c.tlut == 2 ? "TlutRGBA" : c.tlut == 3 ? "TlutIA" : "") +
           (c.block ? "Block" : "Tile");
}

class TextureDecode : public test::GpuTest, public ::testing::WithParamInterface<DecodeCase> {
protected:
    // Releases the shared pipelines when the suite ends rather than leaving them to static
    // destruction at exit.
    static void TearDownTestSuite() { library.reset(); }
    static std::unique_ptr<ShaderLibrary> library;
};

std::unique_ptr<ShaderLibrary> TextureDecode::library;

TEST_P(TextureDecode, EqualsTheCpuDecodeOfTheSourceImage) {
    const DecodeCase c = GetParam();
    Rdram ram;
    // The seed differs for each format, size and palette mode but ignores the load command, so a
    // block case and its tile case decode the same image.
    std::mt19937 random(c.fmt * 16 + c.siz * 4 + c.tlut);
    for (uint8_t& b : ram.bytes) b = uint8_t(random());
    uint32_t interrupts = 0;
    State state(ram.bytes.data(), ram.bytes.size(), &interrupts, [](State*) {});
    RDP& rdp = *state.rdp;
    // Not zero, so that a 4-bit case fails if the palette number is dropped from the index.
    const uint32_t palette = 5;
    const uint32_t rowBytes = (Width << c.siz) >> 1;
    // 32-bit RGBA rows take half as many words in each half of texture memory.
    const uint32_t line = (c.siz == 3 && c.fmt == 0) ? rowBytes / 16 : rowBytes / 8;
    if (c.tlut != 0) {
        rdp.setTextureImage(0, 2, 1, PaletteAddress);
        // The palette goes to word 0x100, which is byte 2048 of texture memory, to keep it away
        // from the image at word 0.
        rdp.setTile(7, 0, 2, 0, 0x100, 0, 0, 0, 0, 0, 0, 0);
        rdp.loadTLUT(7, 0, 0, 255 << 2, 0);
    }
    rdp.setTextureImage(uint8_t(c.fmt), uint8_t(c.siz), Width, TextureAddress);
    if (c.block) {
        // The whole image as one block: the row counter toggles the odd-row swap every row.
        const uint32_t wordsPerRow = rowBytes / 8;
        // The row counter advances by dxt per 64-bit word and 2048 stands for one row. A 16-bit
        // row has 8 words, so dxt is 256 and eight steps make exactly one row.
        const uint32_t dxt = (2048 + wordsPerRow - 1) / wordsPerRow;
        rdp.setTile(0, uint8_t(c.fmt), uint8_t(c.siz), 0, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp.loadBlock(0, 0, 0, uint16_t(Width * Height - 1), uint16_t(dxt));
        // The block load used a line of 0 because dxt marks its rows; the tile gets its real line
        // and palette afterwards.
        rdp.setTile(0, uint8_t(c.fmt), uint8_t(c.siz), uint16_t(line), 0, uint8_t(palette), 0, 0, 0, 0, 0, 0);
    } else {
        rdp.setTile(0, uint8_t(c.fmt), uint8_t(c.siz), uint16_t(line), 0, uint8_t(palette), 0, 0, 0, 0, 0, 0);
        // Tile corners are inclusive and carry two fraction bits, so the last column, 31, is
        // passed as 124.
        rdp.loadTile(0, 0, 0, uint16_t((Width - 1) << 2), uint16_t((Height - 1) << 2));
    }
    // Cleared after the loads are recorded and before they are replayed, so that tmem holds only
    // what the replay writes.
    std::memset(rdp.tmem, 0, sizeof(rdp.tmem));
    const auto& loads = state.workload->drawData.loadOperations;
    ASSERT_EQ(loads.size(), c.tlut != 0 ? 2u : 1u);
    for (const LoadOperation& op : loads) rdp.replayLoad(op);

    auto tmem = texture(RDP::TMEMBytes, 1, RenderFormat::R8_UINT, RenderTextureFlag::NONE, 1,
                        RenderTextureDimension::TEXTURE_1D);
    upload(*tmem, RenderFormat::R8_UINT, RDP::TMEMBytes, 1, rdp.tmem, sizeof(rdp.tmem), RenderTextureLayout::SHADER_READ);
    auto output = texture(Width, Height, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE);

    // Built by the first case that runs, because it needs the device, and then kept for the
    // others.
    if (library == nullptr) {
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonPipelines(test::gpu().renderInterface.get(), &device());
    }
    TextureImageDescriptorSet set(&device());
    set.get()->setTexture(set.gInput, tmem.get(), RenderTextureLayout::SHADER_READ);
    set.get()->setTexture(set.gOutput, output.get(), RenderTextureLayout::GENERAL);
    // The kernel takes the line in bytes, hence the factor of 8. For 32-bit RGBA that is 64, half
    // of the 128-byte source row, as each half of texture memory holds half of the row.
    const TextureDecodeCB constants{{Width, Height}, c.fmt, c.siz, 0, line * 8, c.tlut, palette};
    submit([&](RenderCommandList& list) {
        RenderTextureBarrier toWrite[] = {{output.get(), RenderTextureLayout::GENERAL}};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toWrite, 1);
        list.setPipeline(library->textureDecodePipeline.get());
        list.setComputePipelineLayout(library->textureDecodeLayout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        list.setComputePushConstants(0, &constants);
        list.dispatch(Width / 8, Height / 8, 1);
        // Makes the kernel's writes visible and leaves the layout for reading before the image is
        // downloaded.
        RenderTextureBarrier toRead[] = {{output.get(), RenderTextureLayout::SHADER_READ}};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 1);
    });
    const std::vector<uint32_t> texels = download(*output, Width, Height);
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            const std::array<uint8_t, 4> expected = cpuTexel(ram, c.fmt, c.siz, c.tlut, palette, x, y);
            for (uint32_t k = 0; k < 4; k++) {
                ASSERT_EQ(unorm8(texels[(y * Width + x) * 4 + k]), expected[k])
                    << caseName(c) << " texel " << x << "," << y << " channel " << k;
            }
        }
    }
}

std::vector<DecodeCase> decodeCases() {
    std::vector<DecodeCase> cases;
    // Format 1 is YUV and is left out. Each format gives four cases for each of the three smaller
    // sizes and two at 32 bits, 56 in all.
    for (uint32_t fmt : {0u, 2u, 3u, 4u}) {
        for (uint32_t siz = 0; siz < 4; siz++) {
            cases.push_back({fmt, siz, 0, false});
            cases.push_back({fmt, siz, 0, true});
            // Palette modes stop below 32 bits, where cpuTexel returns the four bytes without
            // looking at the palette.
            if (siz < 3) {
                for (uint32_t tlut : {2u, 3u}) cases.push_back({fmt, siz, tlut, false});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, TextureDecode, ::testing::ValuesIn(decodeCases()),
                         [](const auto& info) { return caseName(info.param); });

}  // namespace
}  // namespace Zaph
