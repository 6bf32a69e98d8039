// Low-mip cache files from a writer that follows the file's layout: the 544-byte example, the
// mip copies, entries already held, and files that are rejected whole.
#include <gtest/gtest.h>

#include "renderer/textures/low_mip_cache.h"
#include "renderer/textures/tests/low_mip_writer.h"
#include "renderer/textures/texture_map.h"
#include "rhi/testing/recording_device.h"

namespace Zaph {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Mip;
using test::writeEntry;

// Feeds files built by writeEntry to loadLowMipCache and inspects what it leaves behind: the table
// of textures by path, the running byte total, and the copies recorded on a command list. Loader
// keeps these next to a recording device, so a test reads logged calls instead of real texture
// memory. An accepted file adds its new entries to all three, while a rejected one must leave all
// three empty, even when its first entry is valid.
struct Loader {
    tarnel::testing::RecordingDevice device;
    // Declaration order matters here: the queue is made from the device and the list from the
    // queue.
    std::unique_ptr<tarnel::RenderCommandQueue> queue = device.createCommandQueue(tarnel::RenderCommandListType::COPY);
    std::unique_ptr<tarnel::RenderCommandList> list = queue->createCommandList();
    std::unordered_map<std::string, ReplacementMap::LowMipTexture> table;
    uint64_t total = 0;

    bool load(const Bytes &file) {
        std::unique_ptr<tarnel::RenderBuffer> upload;
        return loadLowMipCache(&device, list.get(), file.data(), file.size(), upload, table, total);
    }
    std::vector<std::vector<double>> copies() {
        std::vector<std::vector<double>> out;
        for (const auto &c : device.log().commands) {
            if (c.name == "copyTexture") out.push_back(c.values);
        }
        return out;
    }
};

TEST(LowMipCache, TheSingleEntryExample) {
    // A path of 10 bytes ends at 46; the mip starts at 512 and the file is 544 bytes long.
    Bytes example;
    // Seven header fields, one size and one pitch take 36 bytes, and the 10 path bytes bring that
    // to 46.
    writeEntry(example, "tex\\ab.dds", 4, 2, 28, {{32, 16}});
    EXPECT_EQ(example.size(), 544u);
    Loader l;
    ASSERT_TRUE(l.load(example));
    // The backslash stored in the file becomes a slash in the table's key.
    ASSERT_EQ(l.table.count("tex/ab.dds"), 1u);
    const Texture &t = *l.table.at("tex/ab.dds").texture;
    EXPECT_FALSE(l.table.at("tex/ab.dds").transitioned);
    EXPECT_EQ(t.format, tarnel::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(t.mipmaps, 1u);
    EXPECT_EQ(t.memorySize, 32u);
    EXPECT_EQ(l.total, 32u);
    // The values fit mip 0, file offset 512, 4 x 2 texels and a row of 4 texels, the 16-byte pitch
    // at 4 bytes each.
    EXPECT_EQ(l.copies(), (std::vector<std::vector<double>>{{0, 512, 4, 2, 4}}));
}

TEST(LowMipCache, BlockMipsAndHeldPaths) {
    // 8 x 8 BC1, 2 mips: 4 blocks of 8 bytes at a 16-byte pitch, then one block.
    Bytes file;
    writeEntry(file, "b.dds", 8, 8, 71, {{32, 16}, {8, 8}});
    writeEntry(file, "c.dds", 2, 2, 28, {{16, 8}});
    Loader l;
    l.table["c.dds"] = {std::make_unique<Texture>(), true}; // from a later pack, read first
    ASSERT_TRUE(l.load(file));
    EXPECT_EQ(l.table.size(), 2u);
    // The flag set above is still there, so the held texture was not replaced.
    EXPECT_TRUE(l.table.at("c.dds").transitioned);
    const auto copies = l.copies();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], (std::vector<double>{0, 512, 8, 8, 8}));
    // Mip 0 ends at 512 + 32 = 544, and the next multiple of 512 is 1024.
    EXPECT_EQ(copies[1], (std::vector<double>{1, 1024, 4, 4, 4}));
    // 32 + 8 from b.dds; the 16 bytes of the skipped c.dds are not counted.
    EXPECT_EQ(l.total, 40u);
    // An empty file is valid and simply has no entries.
    Loader empty;
    EXPECT_TRUE(empty.load({}));
    EXPECT_TRUE(empty.device.log().commands.empty());
}

TEST(LowMipCache, BadEntriesRejectTheWholeFile) {
    // The valid entry comes first, so a loader that published entries before checking the rest
    // would leave a trace.
    auto withGood = [](auto &&writeBad) {
        Bytes file;
        writeEntry(file, "good.dds", 4, 2, 28, {{32, 16}});
        writeBad(file);
        return file;
    };
    std::vector<std::pair<const char *, Bytes>> cases;
    cases.push_back({"version 4", withGood([](Bytes &f) { writeEntry(f, "v.dds", 4, 2, 28, {{32, 16}}, 4); })});
    cases.push_back({"magic", withGood([](Bytes &f) { writeEntry(f, "m.dds", 4, 2, 28, {{32, 16}}, 3, 0x12345678); })});
    Bytes cut = withGood([](Bytes &f) { writeEntry(f, "cut.dds", 4, 2, 28, {{32, 16}}); });
    // Leaves 31 of the last mip's 32 bytes.
    cut.resize(cut.size() - 1);
    cases.push_back({"cut entry", cut});
    cases.push_back({"4 GiB path", withGood([](Bytes &f) { writeEntry(f, "p.dds", 4, 2, 28, {{32, 16}}, 3, 0x434D4F4C, 0xFFFFFFFF); })});
    cases.push_back({"no render format", withGood([](Bytes &f) { writeEntry(f, "x.dds", 4, 2, 88, {{32, 16}}); })});
    // Two rows at a pitch of 16 need 32 bytes, but the mip has 24.
    cases.push_back({"rows past the mip", withGood([](Bytes &f) { writeEntry(f, "r.dds", 4, 2, 28, {{24, 16}}); })});
    // A 2 x 2 texture has two mips, 2 x 2 and 1 x 1, so a third is one too many.
    cases.push_back({"too many mips", withGood([](Bytes &f) { writeEntry(f, "k.dds", 2, 2, 28, {{16, 8}, {4, 4}, {4, 4}}); })});
    Bytes header(10, 0x4C);
    cases.push_back({"short header", header});
    for (const auto &[name, file] : cases) {
        Loader l;
        EXPECT_FALSE(l.load(file)) << name;
        EXPECT_TRUE(l.table.empty()) << name;
        EXPECT_EQ(l.total, 0u) << name;
        EXPECT_TRUE(l.copies().empty()) << name;
    }
}

} // namespace
} // namespace Zaph
