// A seeded mutation run over every kind of pack input: zip archives, DDS and PNG files, low-mip
// cache files and databases. Each mutant is refused or read without touching memory it does not
// own (the sanitizer builds run it too).
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "libzovi/src/zip/tests/zip_builder.h"
#include "renderer/textures/file_system.h"
#include "renderer/textures/low_mip_cache.h"
#include "renderer/textures/replacement_database.h"
#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_file.h"
#include "renderer/textures/tests/low_mip_writer.h"
#include "rhi/testing/recording_device.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Damages valid inputs at random and hands each mutant to the reader of its kind: the zip file
// system, the texture decoder, the low-mip loader or the database. Much of the checking is
// implicit, since a crash, an unexpected exception or a sanitizer report fails the run; the
// explicit checks cover texture dimensions and the table after a rejection. All sections draw from
// one generator with a fixed seed, so runs repeat, but a change in how many numbers one section
// draws also changes the mutants of the sections after it.
Bytes mutate(const Bytes &original, std::mt19937 &random) {
    Bytes b = original;
    const int edits = 1 + int(random() % 4);
    // Stops once a cut has left nothing, because the edits take remainders by the size and would
    // divide by zero.
    for (int e = 0; e < edits && !b.empty(); e++) {
        switch (random() % 4) {
        case 0: b[random() % b.size()] ^= uint8_t(1u << (random() % 8)); break;
        case 1: b[random() % b.size()] = uint8_t(random()); break;
        // The new size is below the old one, so this removes at least one byte and can empty the
        // buffer.
        case 2: b.resize(random() % b.size()); break;
        default: {
            // A 32-bit field set to an extreme value.
            const size_t at = random() % b.size();
            const uint32_t values[] = {0, 0xFFFFFFFFu, 0x80000000u, 0x10000u};
            const uint32_t v = values[random() % 4];
            // Written low byte first and stopped at the end of the buffer: at two bytes before the
            // end, only two of the four are stored.
            for (size_t i = 0; i < 4 && at + i < b.size(); i++) b[at + i] = uint8_t(v >> (8 * i));
        }
        }
    }
    return b;
}

Bytes readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator yields the raw bytes; istream_iterator would skip those that look like
    // white space.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(PackMutations, EveryInputKind) {
    zovi::zip::testing::TempDir dir;
    std::mt19937 random(20261217);
    tarnel::testing::RecordingDevice device;
    auto queue = device.createCommandQueue(tarnel::RenderCommandListType::COPY);
    auto list = queue->createCommandList();

    // Zip archives: the reader refuses or every member loads within its size.
    const Bytes json = {'{', '}'};
    const Bytes zip = zovi::zip::testing::build_zip({{"a.png", Bytes(3000, 7), 8}, {"b\\c.dds", Bytes(500, 3), 93},
                                                     {"zaph.json", json, 0}});
    for (int i = 0; i < 300; i++) {
        const fs::path path = dir.path() / "m.qvz";
        const Bytes m = mutate(zip, random);
        // The temporary stream closes at the end of this statement, so the mutant is complete on
        // disk before create opens it. Each round overwrites the same file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(m.data()), m.size());
        // Odd rounds pass "b" and even rounds an empty string. A null result is a refusal, which
        // is a valid outcome.
        if (auto fileSystem = FileSystemZip::create(path, i % 2 ? "b" : "")) {
            for (auto it = fileSystem->begin(); it != fileSystem->end(); ++it) {
                // The buffer has exactly the reported size, so a load that wrote more would leave
                // the allocation, where a sanitizer notices. Whether the load succeeds is not
                // checked, as a damaged member may fail.
                Bytes out(fileSystem->getSize(*it));
                fileSystem->load(*it, out.data(), out.size());
            }
        }
    }

    // DDS and PNG files through the file decoder.
    Bytes dds(128 + 2744);
    std::memcpy(dds.data(), "DDS ", 4);
    // Byte offsets and values of DDS header fields, for a 64 x 64 DXT1 image with 7 mips. The mips
    // take 2048 + 512 + 128 + 32 + 8 + 8 + 8 = 2744 bytes, the payload after the 128-byte start.
    const uint32_t fields[][2] = {{4, 124}, {12, 64}, {16, 64}, {28, 7}, {76, 32}, {80, 4}, {84, 0x31545844}};
    for (const auto &f : fields) {
        for (int k = 0; k < 4; k++) dds[f[0] + k] = uint8_t(f[1] >> (8 * k));
    }
    const fs::path pngPath = dir.path() / "p.png";
    // Needs the convert tool on the machine; without its output there would be no PNG to mutate,
    // so the test ends here.
    ASSERT_TRUE(zovi::zip::testing::run_tool({"convert", "-size", "9x7", "gradient:red-none", pngPath.string()}, dir.path()));
    const Bytes png = readAll(pngPath);
    // The cast gives both list elements the type const Bytes *, without which the list's type
    // could not be deduced.
    for (const Bytes *file : {static_cast<const Bytes *>(&dds), &png}) {
        for (int i = 0; i < 300; i++) {
            const Bytes m = mutate(*file, random);
            std::unique_ptr<tarnel::RenderBuffer> upload;
            auto texture = TextureCache::loadTextureFromBytes(&device, list.get(), m.data(), m.size(), upload);
            if (texture != nullptr) {
                EXPECT_LE(texture->width, MaxTextureDimension);
                EXPECT_LE(texture->height, MaxTextureDimension);
            }
        }
    }

    // Low-mip cache files.
    Bytes lowMip;
    test::writeEntry(lowMip, "a.dds", 8, 8, 71, {{32, 16}, {8, 8}});
    test::writeEntry(lowMip, "b.png", 4, 2, 28, {{32, 16}});
    for (int i = 0; i < 300; i++) {
        const Bytes m = mutate(lowMip, random);
        std::unordered_map<std::string, ReplacementMap::LowMipTexture> table;
        uint64_t total = 0;
        std::unique_ptr<tarnel::RenderBuffer> upload;
        // Only a rejection has a fixed result. A mutant that changes nothing but pixel bytes can
        // still load.
        if (!loadLowMipCache(&device, list.get(), m.data(), m.size(), upload, table, total)) {
            EXPECT_TRUE(table.empty());
        }
    }

    // Databases: a parse or type error, or a database.
    const std::string text = R"({"configuration": {"configurationVersion": 3, "hashVersion": 5, "autoPath": "rice"},
        "textures": [{"path": "a", "hashes": {"zaph": "0000000000000001", "rice": "x"}, "operation": "stall"}],
        "operationFilters": [{"wildcard": "*", "operation": "preload"}], "extraFiles": ["e"]})";
    const Bytes textBytes(text.begin(), text.end());
    auto folder = FileSystemDirectory::create(dir.path());
    for (int i = 0; i < 300; i++) {
        const Bytes m = mutate(textBytes, random);
        ReplacementDatabase db;
        // Parse and type errors both derive from json::exception. Another kind of exception is not
        // caught and fails the test.
        try {
            db.readJson(nlohmann::json::parse(m.begin(), m.end()));
            ReplacementResolvedMap resolved;
            std::unordered_set<std::string> preload;
            // The folder still holds the last m.qvz and p.png from the sections above, so paths
            // are resolved against a real listing.
            db.resolvePaths(*folder, 0, resolved, preload);
            nlohmann::json out;
            db.writeJson(out);
            // By default dump throws on invalid UTF-8; with this handler it writes a replacement
            // character.
            out.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (const nlohmann::json::exception &) {
        }
    }
}

} // namespace
} // namespace Zaph
