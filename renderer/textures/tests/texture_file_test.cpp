// Replacement file decoding over a recording device: upload layouts of PNG and DDS files, the
// legacy pixel formats, hostile headers, the DXGI numbers against the MinGW-w64 header, and PNG
// pixels against ImageMagick's own decode.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <zlib.h>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_file.h"
#include "renderer/textures/low_mip_cache.h"
#include "renderer/textures/tests/dds_writer.h"
#include "renderer/textures/tests/low_mip_writer.h"
#include "rhi/testing/recording_device.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using tarnel::RenderFormat;
using test::ddsFile;
using test::fourCC;
using test::PixelFormat;

// Members are built in declaration order: the queue needs the device and the list needs the queue.
// They are destroyed in reverse, so the texture and the upload buffer go before the device that
// made them.
struct Loaded {
    tarnel::testing::RecordingDevice device;
    std::unique_ptr<tarnel::RenderCommandQueue> queue = device.createCommandQueue(tarnel::RenderCommandListType::COPY);
    std::unique_ptr<tarnel::RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<tarnel::RenderBuffer> upload;
    std::unique_ptr<Texture> texture;

    // Runs the whole load at construction, so a test only inspects the result. A refused file
    // leaves `texture` null rather than throwing. No texel limit is passed, so the loader's
    // default applies.
    explicit Loaded(const Bytes &file) {
        texture = TextureCache::loadTextureFromBytes(&device, list.get(), file.data(), file.size(), upload);
    }
    // Picks the texture copies out of the device's command log, in recording order. Each row reads
    // mip, byte offset in the upload buffer, width, height and row length in texels. The row
    // length is the padded one: 100 RGBA texels take 400 bytes, padded to 512, which is 128
    // texels.
    std::vector<std::vector<double>> copies() {
        std::vector<std::vector<double>> out;
        for (const auto &c : device.log().commands) {
            if (c.name == "copyTexture") out.push_back(c.values);
        }
        return out;
    }
};

// Returns the command's standard output as raw bytes, so binary output with zero bytes survives. A
// non-zero exit status marks the test as failed but does not stop it, and the output read so far
// is still returned.
std::string run(const std::string &command) {
    std::string output;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) output.append(buffer, n);
        EXPECT_EQ(pclose(p), 0) << command;
    }
    return output;
}

// The stream buffer iterator copies bytes without skipping whitespace, and binary mode keeps line
// endings as they are. A file that cannot be opened gives an empty vector.
Bytes readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(TextureFile, PNGUploadLayout) {
    zovi::zip::testing::TempDir dir;
    const fs::path png = dir.path() / "a.png";
    // A width of 100 makes rows of 400 bytes, which is no multiple of 256, so the padding of each
    // row shows up in the sizes checked below.
    run("convert -size 100x60 gradient:red-blue " + png.string());
    Loaded a(readAll(png));
    ASSERT_NE(a.texture, nullptr);
    EXPECT_EQ(a.texture->format, RenderFormat::R8G8B8A8_UNORM);
    // 60 rows at a pitch of 512 bytes make 30720. The size of the upload buffer must be the same
    // figure.
    EXPECT_EQ(a.texture->memorySize, 30720u);
    EXPECT_EQ(a.device.log().buffers.back().desc.size, 30720u);
    EXPECT_EQ(a.copies(), (std::vector<std::vector<double>>{{0, 0, 100, 60, 128}}));
    EXPECT_EQ(a.texture->mipmaps, 1u);
}

TEST(TextureFile, BC1MipLayoutAndBlockAlignment) {
    // 64 x 64 BC1, 7 mips: 2048 + 512 + 128 + 32 + 8 + 8 + 8 bytes of blocks.
    Loaded bc1(ddsFile(64, 64, 7, {0x4, fourCC("DXT1"), 0, 0, 0, 0, 0}, 2744));
    ASSERT_NE(bc1.texture, nullptr);
    EXPECT_EQ(bc1.texture->format, RenderFormat::BC1_UNORM);
    // A mip takes its block rows times 256 bytes, and the next one starts at a multiple of 512.
    // Mip 0 has 16 block rows, so mip 1 starts at 4096. Mip 4 has one row and ends at 7936, so mip
    // 5 starts at 8192. Every row length is 128 texels because 256 bytes hold 32 blocks of 8
    // bytes, each 4 texels wide.
    const std::vector<std::vector<double>> expected = {
        {0, 0, 64, 64, 128},    {1, 4096, 32, 32, 128}, {2, 6144, 16, 16, 128}, {3, 7168, 8, 8, 128},
        {4, 7680, 4, 4, 128},   {5, 8192, 2, 2, 128},   {6, 8704, 1, 1, 128},
    };
    EXPECT_EQ(bc1.copies(), expected);
    // The last mip starts at 8704 and adds one row of 256 bytes. The total is not rounded up to
    // 512 again.
    EXPECT_EQ(bc1.texture->memorySize, 8960u);
    // Mip 0: 16 rows of 128 bytes at a 256-byte pitch.
    const uint8_t *buffer = static_cast<const uint8_t *>(bc1.upload->map());
    // The first file was a temporary, so the same bytes are built again to compare with. Its
    // blocks start at 128, after the 4-byte magic and the 124-byte header.
    const Bytes file = ddsFile(64, 64, 7, {0x4, fourCC("DXT1"), 0, 0, 0, 0, 0}, 2744);
    for (int row = 0; row < 16; row++) {
        EXPECT_EQ(std::memcmp(buffer + row * 256, file.data() + 128 + row * 128, 128), 0) << row;
        // The first byte past the 128 bytes of blocks must be zero, which shows that the next row
        // of the file did not run on into the padding.
        EXPECT_EQ(buffer[row * 256 + 128], 0);
    }
    // Mip 4 holds one row of blocks: the file's 8 bytes at 128 + 2720.
    EXPECT_EQ(std::memcmp(buffer + 7680, file.data() + 128 + 2720, 8), 0);

    // 30 x 30 texels need 8 x 8 blocks of 16 bytes, the 1024 bytes given here. The texture is
    // created at the size those blocks cover, 32 x 32.
    Loaded bc3(ddsFile(30, 30, 1, {0x4, fourCC("DXT5"), 0, 0, 0, 0, 0}, 64 * 16));
    ASSERT_NE(bc3.texture, nullptr);
    EXPECT_EQ(bc3.device.log().textures.back().desc.width, 32u);
    EXPECT_EQ(bc3.device.log().textures.back().desc.height, 32u);

    // 17 rows high: mip 2 copies only the file's one block row.
    const Bytes tall = ddsFile(4, 17, 3, {0x4, fourCC("DXT1"), 0, 0, 0, 0, 0}, 5 * 8 + 3 * 8 + 1 * 8);
    // Halving 17 gives heights of 17, 8 and 4, which is 5, 2 and 1 block rows. Halving the rounded
    // height of 20 would give 20, 10 and 5, which is 5, 3 and 2 rows or 80 bytes, more than the 72
    // in the file. Row counts taken from the rounded height must therefore not decide how much is
    // read.
    Loaded t(tall);
    EXPECT_NE(t.texture, nullptr);
}

TEST(TextureFile, LegacyPixelFormats) {
    // Pairs a legacy pixel format with the DXGI number it must decode to. The initialisers list
    // flags, four-character code, bit count and then the red, green, blue and alpha masks.
    struct Row {
        PixelFormat pf;
        uint32_t dxgi;
    };
    // Under flag 0x4 the code alone decides, whether it is four characters or a small number such
    // as 36. Under the other flags the bit count and masks decide: the same 32-bit colour masks
    // give 87 with an alpha mask and 88 without. An expected 0 means the layout is unknown, as for
    // "ABCD" or the masks 1, 2, 3, 4.
    const Row rows[] = {
        {{0x4, 23, 0, 0, 0, 0, 0}, 85},           {{0x4, 25, 0, 0, 0, 0, 0}, 86},
        {{0x4, 26, 0, 0, 0, 0, 0}, 115},          {{0x4, 28, 0, 0, 0, 0, 0}, 61},
        {{0x4, 31, 0, 0, 0, 0, 0}, 24},           {{0x4, 36, 0, 0, 0, 0, 0}, 11},
        {{0x4, 110, 0, 0, 0, 0, 0}, 13},          {{0x4, 111, 0, 0, 0, 0, 0}, 54},
        {{0x4, 112, 0, 0, 0, 0, 0}, 34},          {{0x4, 113, 0, 0, 0, 0, 0}, 10},
        {{0x4, 114, 0, 0, 0, 0, 0}, 41},          {{0x4, 115, 0, 0, 0, 0, 0}, 16},
        {{0x4, 116, 0, 0, 0, 0, 0}, 2},           {{0x4, fourCC("DXT1"), 0, 0, 0, 0, 0}, 71},
        {{0x4, fourCC("DXT2"), 0, 0, 0, 0, 0}, 74}, {{0x4, fourCC("DXT3"), 0, 0, 0, 0, 0}, 74},
        {{0x4, fourCC("DXT4"), 0, 0, 0, 0, 0}, 77}, {{0x4, fourCC("DXT5"), 0, 0, 0, 0, 0}, 77},
        {{0x4, fourCC("ATI1"), 0, 0, 0, 0, 0}, 80}, {{0x4, fourCC("BC4U"), 0, 0, 0, 0, 0}, 80},
        {{0x4, fourCC("BC4S"), 0, 0, 0, 0, 0}, 81}, {{0x4, fourCC("ATI2"), 0, 0, 0, 0, 0}, 83},
        {{0x4, fourCC("BC5U"), 0, 0, 0, 0, 0}, 83}, {{0x4, fourCC("BC5S"), 0, 0, 0, 0, 0}, 84},
        {{0x4, fourCC("RGBG"), 0, 0, 0, 0, 0}, 68}, {{0x4, fourCC("GRGB"), 0, 0, 0, 0, 0}, 69},
        {{0x4, fourCC("YUY2"), 0, 0, 0, 0, 0}, 107}, {{0x4, fourCC("ABCD"), 0, 0, 0, 0, 0}, 0},
        {{0x40, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000}, 86},  {{0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0}, 85},
        {{0x40, 0, 16, 0xF00, 0xF0, 0xF, 0xF000}, 115},    {{0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 88},
        {{0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 28}, {{0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 87},
        {{0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, 88},    {{0x40, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, 24},
        {{0x40, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0}, 35},     {{0x40, 0, 32, 0xFFFFFFFF, 0, 0, 0}, 41},
        {{0x20000, 0, 8, 0xFF, 0, 0, 0}, 61},              {{0x20000, 0, 8, 0xFF, 0, 0, 0xFF00}, 49},
        {{0x20000, 0, 16, 0xFF, 0, 0, 0xFF00}, 49},        {{0x20000, 0, 16, 0xFFFF, 0, 0, 0}, 56},
        {{0x2, 0, 8, 0, 0, 0, 0xFF}, 65},                  {{0x80000, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 31},
        {{0x80000, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0}, 37},  {{0x80000, 0, 16, 0xFF, 0xFF00, 0, 0}, 51},
        {{0x40, 0, 16, 1, 2, 3, 4}, 0},
    };
    for (const Row &r : rows) {
        // No texel data follows the header, because only the header is decoded here.
        const Bytes file = ddsFile(4, 4, 1, r.pf, 0);
        DDSDescriptor d;
        // An unknown format still counts as a decoded header: the rows that expect 0 must return
        // true as well. The assertion also stops the test before `d` is read without having been
        // filled.
        ASSERT_TRUE(decodeDDSHeader(file.data(), file.size(), d));
        EXPECT_EQ(d.format, r.dxgi) << std::hex << r.pf.flags << " " << r.pf.fourCC << " " << r.pf.r;
    }
    // 24-bit RGB has no render format: no texture.
    Loaded rgb24(ddsFile(4, 4, 1, {0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 48));
    // The header itself decodes, to 88 in the table above, and 48 bytes are all that 4 x 4 texels
    // of 3 bytes need. The refusal therefore comes from the format and not from missing data.
    EXPECT_EQ(rgb24.texture, nullptr);
}

TEST(TextureFile, HostileFilesAreRefused) {
    const PixelFormat dxt1{0x4, fourCC("DXT1"), 0, 0, 0, 0, 0};
    const Bytes whole = ddsFile(64, 64, 7, dxt1, 2744);
    // The file is 128 + 2744 = 2872 bytes, so the cuts run from 0 to 2864. The early ones end
    // inside the header. The last one loses only 8 bytes, the single block of the smallest mip, so
    // even that shortage has to be noticed.
    for (size_t cut = 0; cut < whole.size(); cut += 16) {
        Loaded cutFile(Bytes(whole.begin(), whole.begin() + cut));
        EXPECT_EQ(cutFile.texture, nullptr) << cut;
    }
    // 65536 x 65536 is 2^32 texels, which wraps to 0 in 32 bits. A size check done in 32-bit
    // arithmetic could find the 64 bytes of data sufficient.
    EXPECT_EQ(Loaded(ddsFile(65536, 65536, 1, dxt1, 64)).texture, nullptr);
    // A mip count of 40 exceeds the width of a 32-bit integer, so it has to be rejected before it
    // is used to shift the dimensions.
    EXPECT_EQ(Loaded(ddsFile(64, 64, 40, dxt1, 4096)).texture, nullptr);
    // A side of 64 halves to 1 in seven mips. The 4096 bytes would cover an eighth block too, so
    // it is the count that is refused and not the data size.
    EXPECT_EQ(Loaded(ddsFile(64, 64, 8, dxt1, 4096)).texture, nullptr); // one mip too many
    // Three bytes are fewer than the four of the DDS magic, so the length has to be checked before
    // the magic is compared.
    EXPECT_EQ(Loaded(Bytes{'D', 'D', 'S'}).texture, nullptr);
    // The first four bytes match a PNG but the eight-byte signature is incomplete, so the file
    // reaches no header.
    EXPECT_EQ(Loaded(Bytes{0x89, 'P', 'N', 'G', 0, 0}).texture, nullptr);
    EXPECT_EQ(Loaded(Bytes(200, 0)).texture, nullptr);
    // Typeless BC5 and BC7 lay out 4 x 4 blocks of 16 bytes: 8 x 8 takes 64 bytes.
    for (uint32_t dxgi : {82u, 97u}) {
        uint32_t bw, bh;
        // Checks the block size on its own before it is relied on through a load. A typeless
        // format treated as single texels would get the wrong data size.
        dxgiBlockSize(dxgi, bw, bh);
        EXPECT_EQ(bw, 4u);
        EXPECT_EQ(bh, 4u);
        // One byte short of the four blocks needed. Together with the 64-byte file below it pins
        // the limit exactly.
        EXPECT_EQ(Loaded(ddsFile(8, 8, 1, {}, 63, dxgi)).texture, nullptr);
        Loaded fits(ddsFile(8, 8, 1, {}, 64, dxgi));
        ASSERT_NE(fits.texture, nullptr) << dxgi;
        // Two block rows of 32 bytes each, both padded to a 256-byte pitch.
        EXPECT_EQ(fits.texture->memorySize, 512u);
    }
    // Volumes and cube maps are not made.
    EXPECT_EQ(Loaded(ddsFile(4, 4, 1, {}, 64, 71, 4)).texture, nullptr);
}

TEST(TextureFile, RenderFormatsPinnedToTheDXGIHeader) {
    // The test needs the MinGW-w64 headers installed at this path and fails outright without them,
    // since the comparison would have nothing to compare with.
    std::ifstream header("/usr/share/mingw-w64/include/dxgiformat.h");
    ASSERT_TRUE(header.good());
    std::stringstream text;
    text << header.rdbuf();
    std::map<std::string, uint32_t> values;
    const std::string s = text.str();
    // Lines of the form "DXGI_FORMAT_NAME = value,".
    std::istringstream lines(s);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t name = line.find("DXGI_FORMAT_");
        const size_t equals = line.find('=');
        // Lines without both a name and an equals sign after it hold no enumerator and are
        // skipped.
        if (name == std::string::npos || equals == std::string::npos || equals < name) continue;
        size_t nameEnd = name;
        // The name ends at the first character that cannot belong to an identifier, so spaces
        // before the equals sign stay out of the key. The cast is needed because std::isalnum is
        // undefined for negative char values.
        while (nameEnd < line.size() && (std::isalnum(static_cast<unsigned char>(line[nameEnd])) || line[nameEnd] == '_')) {
            nameEnd++;
        }
        const char *number = line.c_str() + equals + 1;
        char *end = nullptr;
        // Base 0 accepts decimal and 0x values alike. Leading spaces are skipped and the trailing
        // comma ends the number.
        const unsigned long value = std::strtoul(number, &end, 0);
        // When no digit was read, `end` still equals `number` and the line is dropped instead of
        // being stored as 0.
        if (end != number) values[line.substr(name, nameEnd - name)] = uint32_t(value);
    }
    const std::pair<const char *, RenderFormat> pairs[] = {
        {"R32G32B32A32_FLOAT", RenderFormat::R32G32B32A32_FLOAT}, {"R16G16B16A16_SNORM", RenderFormat::R16G16B16A16_SNORM},
        {"R32G32_SINT", RenderFormat::R32G32_SINT},             {"R8G8B8A8_TYPELESS", RenderFormat::R8G8B8A8_TYPELESS},
        {"R8G8B8A8_UNORM", RenderFormat::R8G8B8A8_UNORM},       {"R8G8B8A8_UINT", RenderFormat::R8G8B8A8_UINT},
        {"R16G16_UNORM", RenderFormat::R16G16_UNORM},           {"D32_FLOAT", RenderFormat::D32_FLOAT},
        {"R32_FLOAT", RenderFormat::R32_FLOAT},                 {"R32_SINT", RenderFormat::R32_SINT},
        {"R8G8_TYPELESS", RenderFormat::R8G8_TYPELESS},         {"R16_FLOAT", RenderFormat::R16_FLOAT},
        {"D16_UNORM", RenderFormat::D16_UNORM},                 {"R8_UINT", RenderFormat::R8_UINT},
        {"R8_SINT", RenderFormat::R8_SINT},                     {"BC1_TYPELESS", RenderFormat::BC1_TYPELESS},
        {"BC2_UNORM_SRGB", RenderFormat::BC2_UNORM_SRGB},       {"BC3_UNORM", RenderFormat::BC3_UNORM},
        {"BC4_SNORM", RenderFormat::BC4_SNORM},                 {"BC5_TYPELESS", RenderFormat::BC5_TYPELESS},
        {"BC5_SNORM", RenderFormat::BC5_SNORM},                 {"B8G8R8A8_UNORM", RenderFormat::B8G8R8A8_UNORM},
        {"BC6H_TYPELESS", RenderFormat::BC6H_TYPELESS},         {"BC6H_SF16", RenderFormat::BC6H_SF16},
        {"BC7_UNORM", RenderFormat::BC7_UNORM},                 {"BC7_UNORM_SRGB", RenderFormat::BC7_UNORM_SRGB},
    };
    for (const auto &[name, format] : pairs) {
        const std::string full = std::string("DXGI_FORMAT_") + name;
        // Indexing the map with a missing name would insert 0 and compare the wrong format, so the
        // name has to be present before the next line looks it up.
        ASSERT_EQ(values.count(full), 1u) << full;
        EXPECT_EQ(toRenderFormat(values[full]), format) << full;
    }
    // These DXGI formats have no render format. Some are results of the legacy decoder, such as
    // B8G8R8X8_UNORM for 24-bit RGB, which is why such a file can have a valid header and still
    // give no texture.
    for (const char *unmapped : {"R8G8B8A8_UNORM_SRGB", "R10G10B10A2_UNORM", "R11G11B10_FLOAT", "B5G6R5_UNORM",
                                 "B8G8R8X8_UNORM", "A8_UNORM", "B4G4R4A4_UNORM", "YUY2"}) {
        EXPECT_EQ(toRenderFormat(values[std::string("DXGI_FORMAT_") + unmapped]), RenderFormat::UNKNOWN) << unmapped;
    }
}

TEST(TextureFile, PNGPixelsEqualImageMagicksDecode) {
    zovi::zip::testing::TempDir dir;
    struct Kind {
        const char *name;
        const char *options;
        const char *format; // ImageMagick's output coder, fixing the PNG colour type
        int tolerance;
    };
    // Each kind leads the decoder down a different path: colour type, palette, bit depth or
    // interlacing. An empty coder leaves the choice to the .png extension and the options. Only
    // the 16-bit kind may differ, by one, because two decoders can round differently when reducing
    // samples to 8 bits.
    const Kind kinds[] = {
        {"rgb", "-size 37x23 plasma:fractal -seed 1", "PNG24:", 0},
        {"rgba", "-size 37x23 gradient:red-none", "PNG32:", 0},
        {"palette", "-size 17x9 gradient:red-none -colors 8", "PNG8:", 0},
        {"grey", "-size 20x20 gradient: -colorspace Gray -type Grayscale -depth 8", "", 0},
        {"greyalpha", "-size 20x20 gradient:black-none -colorspace Gray -type GrayscaleAlpha", "", 0},
        {"deep", "-size 19x7 gradient:red-blue -depth 16", "PNG48:", 1},
        {"interlaced", "-size 33x33 gradient:green-yellow -depth 8 -interlace PNG", "", 0},
        {"tiny", "-size 1x1 xc:#123456", "", 0},
    };
    for (const Kind &k : kinds) {
        const fs::path png = dir.path() / (std::string(k.name) + ".png");
        run(std::string("convert ") + k.options + " " + k.format + png.string());
        const std::string size = run("identify -format '%w %h' " + png.string());
        uint32_t w = 0, h = 0;
        std::istringstream(size) >> w >> h;
        // The rgba coder writes bare texels with no header, four bytes each, so the output must be
        // exactly w * h * 4 bytes long. A mismatch would make the indexing below run past the
        // string.
        const std::string reference = run("convert " + png.string() + " -depth 8 rgba:-");
        ASSERT_EQ(reference.size(), size_t(w) * h * 4) << k.name;
        Loaded loaded(readAll(png));
        ASSERT_NE(loaded.texture, nullptr) << k.name;
        const uint8_t *buffer = static_cast<const uint8_t *>(loaded.upload->map());
        // Rounds the row up to the 256-byte pitch of the upload buffer: 37 texels are 148 bytes,
        // and (148 + 255) / 256 * 256 is 256. The reference has no padding, so the two sides step
        // by different amounts.
        const size_t pitch = (size_t(w) * 4 + 255) / 256 * 256;
        int worst = 0;
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t i = 0; i < w * 4; i++) {
                // The reference is a string of char, which may be signed. Without the uint8_t cast
                // a byte of 255 could read as -1 and count as a difference of 256.
                worst = std::max(worst, std::abs(int(buffer[y * pitch + i]) - int(uint8_t(reference[y * w * 4 + i]))));
            }
        }
        EXPECT_LE(worst, k.tolerance) << k.name;
    }
}


// A device that can make no texture, or whose buffers have no memory to map: what a device out
// of memory gives.
struct RefusingDevice : tarnel::testing::RecordingDevice {
    // Selects the failure. When false, no texture can be created; when true, textures are made and
    // only mapping the upload buffer fails.
    bool textures = true;
    struct Unmappable : tarnel::RenderBuffer {
        void *map(uint32_t, const tarnel::RenderRange *) override { return nullptr; }
        void unmap(uint32_t, const tarnel::RenderRange *) override {}
        std::unique_ptr<tarnel::RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override {
            return nullptr;
        }
        void setName(const std::string &) override {}
        uint64_t getDeviceAddress() const override { return 0; }
    };
    // Every buffer is unmappable, whatever `textures` says, so a loader that gets its texture
    // still has nowhere to write the texels.
    std::unique_ptr<tarnel::RenderBuffer> createBuffer(const tarnel::RenderBufferDesc &) override {
        return std::make_unique<Unmappable>();
    }
    std::unique_ptr<tarnel::RenderTexture> createTexture(const tarnel::RenderTextureDesc &desc) override {
        return textures ? RecordingDevice::createTexture(desc) : nullptr;
    }
};

TEST(TextureFile, WhatTheDeviceCannotMakeIsNoTexture) {
    zovi::zip::testing::TempDir dir;
    const fs::path png = dir.path() / "a.png";
    run("convert -size 8x8 xc:red " + png.string());
    Bytes lowMip;
    // One well-formed 4 x 4 entry in format 28: 64 bytes of texels in rows of 16. The cache data
    // is valid, so the failure below can only come from the device.
    test::writeEntry(lowMip, "t.dds", 4, 4, 28, {{64, 16}});
    // The same 8 x 8 size as PNG and as DDS, because both kinds of file must end in the same
    // message.
    const Bytes files[] = {readAll(png), ddsFile(8, 8, 1, {0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 256)};
    for (bool textures : {false, true}) {
        for (const Bytes &file : files) {
            RefusingDevice device;
            device.textures = textures;
            auto queue = device.createCommandQueue(tarnel::RenderCommandListType::COPY);
            auto list = queue->createCommandList();
            std::unique_ptr<tarnel::RenderBuffer> upload;
            testing::internal::CaptureStderr();
            EXPECT_EQ(TextureCache::loadTextureFromBytes(&device, list.get(), file.data(), file.size(), upload),
                      nullptr);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "A replacement texture of 8x8 could not be made on the device; its file is skipped.\n");
            // A failed load must not leave a buffer with the caller, nor, by the next check, a
            // command in the list that refers to a resource which no longer exists.
            EXPECT_EQ(upload, nullptr);
            EXPECT_TRUE(device.log().commands.empty());
        }
        RefusingDevice device;
        device.textures = textures;
        auto queue = device.createCommandQueue(tarnel::RenderCommandListType::COPY);
        auto list = queue->createCommandList();
        std::unique_ptr<tarnel::RenderBuffer> upload;
        std::unordered_map<std::string, ReplacementMap::LowMipTexture> table;
        uint64_t total = 0;
        // The low mip cache meets the same two failures. It reports them by returning false and
        // must leave no entry in the table.
        EXPECT_FALSE(loadLowMipCache(&device, list.get(), lowMip.data(), lowMip.size(), upload, table, total));
        EXPECT_TRUE(table.empty());
    }
}


// A grey PNG of one bit per texel, all zero: tiny for its size, as a file made to balloon is.
Bytes oneBitPNG(uint32_t width, uint32_t height) {
    // Each PNG row is one filter byte followed by its texels packed eight to a byte. A width of
    // 16384 gives 1 + 2048 bytes. The zero fill also sets every filter byte to "none".
    const size_t row = 1 + (width + 7) / 8;
    std::vector<uint8_t> raw(row * height, 0);
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    // compressBound gives the largest size the output can need, and compress2 then replaces
    // `packedSize` with the size really used. The resize below drops the unused tail.
    EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9), Z_OK);
    packed.resize(packedSize);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Writes one PNG chunk: length, type, data and CRC, with both numbers in big-endian order. The
    // length counts the data only, while the CRC covers type and data, which is why `start` is
    // taken after the length is written.
    auto chunk = [&](const char *type, const Bytes &data) {
        for (int i = 3; i >= 0; i--) png.push_back(uint8_t(data.size() >> (8 * i)));
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const uLong crc = crc32(0, png.data() + start, uInt(png.size() - start));
        for (int i = 3; i >= 0; i--) png.push_back(uint8_t(crc >> (8 * i)));
    };
    Bytes header;
    for (uint32_t v : {width, height}) {
        for (int i = 3; i >= 0; i--) header.push_back(uint8_t(v >> (8 * i)));
    }
    header.insert(header.end(), {1, 0, 0, 0, 0}); // 1 bit, grey, deflate, no filter, no interlace
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

TEST(TextureFile, DecodedSizesAreBounded) {
    // A file of tens of kilobytes that declares 16384 x 16384 (1 GiB as RGBA) is refused from
    // its header: nothing is decoded and the device is asked for nothing.
    const Bytes huge = oneBitPNG(16384, 16384);
    EXPECT_LT(huge.size(), 64u << 10);
    // The peak is a counter shared by all loads, so it has to be reset before each measurement.
    resetDecoderBytesPeak();
    testing::internal::CaptureStderr();
    Loaded refused(huge);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "A replacement texture of 16384x16384 is larger than the 67108864 texels allowed; its file is skipped.\n");
    EXPECT_EQ(refused.texture, nullptr);
    // A peak of zero shows that the size was checked before the decoder allocated anything.
    EXPECT_EQ(decoderBytesPeak(), 0u);
    EXPECT_TRUE(refused.device.log().buffers.empty());
    EXPECT_TRUE(refused.device.log().textures.empty());

    // Within the limit the decoder holds the file's pixels and little more.
    resetDecoderBytesPeak();
    Loaded decoded(oneBitPNG(1024, 512));
    ASSERT_NE(decoded.texture, nullptr);
    // The lower bound proves that the counter really sees the decoder's memory; without it the
    // zero checked above would mean little. The bounds are 2 MiB, the RGBA size of 1024 x 512, and
    // twice that.
    EXPECT_GE(decoderBytesPeak(), 1024u * 512 * 4);
    EXPECT_LE(decoderBytesPeak(), 1024u * 512 * 8);

    // Relative to the texture it replaces: 64 times each side, at least 2048 x 2048.
    struct Limit {
        uint32_t width, height;
        uint64_t texels;
    };
    // 8 x 8 scales to 512 x 512 and is raised to the minimum. 64 x 32 scales to 4096 x 2048 and
    // stands. 128 x 128 lands exactly on the cap of 8192 x 8192, and 4096 x 4096 is held to it.
    // The unclamped product of that last case is 2^36, beyond 32 bits. A size of zero gets the
    // minimum.
    for (const Limit &l : {Limit{8, 8, 2048 * 2048}, Limit{64, 32, 64 * 32 * 4096}, Limit{128, 128, 8192 * 8192},
                           Limit{4096, 4096, 8192 * 8192}, Limit{0, 0, 2048 * 2048}}) {
        EXPECT_EQ(replacementTexelLimit(l.width, l.height), l.texels) << l.width << "x" << l.height;
    }
    const Bytes small = oneBitPNG(8, 8);
    const Bytes dds = ddsFile(8, 8, 1, {0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 256);
    // The limit has to hold for both decoders, so the PNG and the DDS go through the same pair of
    // loads.
    for (const Bytes *file : {&small, &dds}) {
        tarnel::testing::RecordingDevice device;
        auto queue = device.createCommandQueue(tarnel::RenderCommandListType::COPY);
        auto list = queue->createCommandList();
        std::unique_ptr<tarnel::RenderBuffer> upload;
        testing::internal::CaptureStderr();
        EXPECT_EQ(TextureCache::loadTextureFromBytes(&device, list.get(), file->data(), file->size(), upload, nullptr,
                                                     nullptr, 63),
                  nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "A replacement texture of 8x8 is larger than the 63 texels allowed; its file is skipped.\n");
        // 8 x 8 is 64 texels, so a limit of 64 admits the file that 63 refused: the limit itself
        // is allowed.
        EXPECT_NE(TextureCache::loadTextureFromBytes(&device, list.get(), file->data(), file->size(), upload, nullptr,
                                                     nullptr, 64),
                  nullptr);
    }
}

} // namespace
} // namespace Zaph
