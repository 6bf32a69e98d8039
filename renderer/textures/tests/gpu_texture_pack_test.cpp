// Texture packs end to end on the software Vulkan driver: a TMEM texture queued through the
// texture manager is replaced from folder and zip packs (deflate and zstd members) by Stall,
// Stream and Preload files, across hash versions and pack order; clearing removes it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <unistd.h>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "libzovi/src/zip/tests/zip_builder.h"
#include "renderer/textures/tests/dds_writer.h"
#include "renderer/textures/tests/gpu_cache_fixture.h"
#include "renderer/textures/texture_manager.h"
#include "renderer/textures/tests/low_mip_writer.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using Bytes = std::vector<uint8_t>;

Bytes readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void makePNG(const fs::path &path, uint32_t width, uint32_t height) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(zovi::zip::testing::run_tool(
        {"convert", "-size", std::to_string(width) + "x" + std::to_string(height), "xc:#336699", path.string()},
        path.parent_path()));
}

class TexturePackTest : public test::TextureCacheGpuTest {
protected:
    void SetUp() override {
        test::TextureCacheGpuTest::SetUp();
        std::mt19937 random(8);
        for (uint8_t &b : tmem) b = uint8_t(random());
        tile.siz = 2;
        tile.line = 4;
    }

    // The texture as the flush sees it: RGBA16 at TMEM 0, 8 rows.
    uint64_t upload() {
        const TextureSource source{tmem.data(), nullptr, RDRAM(), nullptr};
        const uint64_t hash = manager.uploadTMEM(source, tile, *cache, 1, width, 8, 0);
        cache->waitForUploads();
        return hash;
    }
    uint64_t hashUnder(uint32_t version) { return TextureCache::hashTMEM(tmem.data(), tile, width, 8, 0, version); }

    struct Lookup {
        bool found = false, replaced = false, mipmaps = false, half = false;
        Float2 scale;
        Float3 dimensions;
    };
    Lookup lookup(uint64_t hash) {
        Lookup l;
        uint32_t slot;
        l.found = cache->useTexture(hash, 2, slot, l.scale, l.dimensions, l.replaced, l.mipmaps, l.half);
        return l;
    }
    // Waits (a bounded time) for the upload thread to install a replacement.
    Lookup waitForReplacement(uint64_t hash) {
        Lookup l;
        for (int i = 0; i < 5000; i++) {
            l = lookup(hash);
            if (l.replaced) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return l;
    }
    std::string entry(uint64_t hash, const std::string &path, const char *operation, const char *shift = "auto") {
        return std::string("{\"path\": \"") + path + "\", \"hashes\": {\"zaph\": \"" +
               ReplacementDatabase::hashToString(hash) + "\"}, \"operation\": \"" + operation + "\", \"shift\": \"" +
               shift + "\"}";
    }
    std::string database(const std::string &entries, uint32_t hashVersion = 5) {
        return "{\"configuration\": {\"configurationVersion\": 3, \"hashVersion\": " + std::to_string(hashVersion) +
               "}, \"textures\": [" + entries + "]}";
    }

    TextureManager manager;
    Bytes tmem = Bytes(4096);
    LoadTile tile;
    uint16_t width = 16;
    zovi::zip::testing::TempDir dir;
};

// DDS replacement files on the device: every mip read back from the texture equals the file's
// blocks. ImageMagick writes the BC1 and BC3 files; the BC4, BC5 and BC7 files (sides that are
// not multiples of 4 among them) carry patterned blocks made by hand.
TEST_F(TexturePackTest, BlockCompressedFilesReadBackBlockForBlock) {
    const fs::path bc1 = dir.path() / "bc1.dds", bc3 = dir.path() / "bc3.dds";
    ASSERT_TRUE(zovi::zip::testing::run_tool({"convert", "-size", "32x16", "plasma:fractal", "-define",
                                              "dds:compression=dxt1", "-define", "dds:mipmaps=3", bc1.string()},
                                             dir.path()));
    ASSERT_TRUE(zovi::zip::testing::run_tool({"convert", "-size", "16x16", "plasma:", "-alpha", "set", "-channel",
                                              "A", "-fx", "i/w", "+channel", "-define", "dds:compression=dxt5",
                                              "-define", "dds:mipmaps=2", bc3.string()},
                                             dir.path()));
    // Payload bytes of a chain of mips in 4 x 4 blocks.
    auto payload = [](uint32_t width, uint32_t height, uint32_t mips, size_t blockBytes) {
        size_t total = 0;
        for (uint32_t m = 0; m < mips; m++) {
            total += size_t((std::max(width >> m, 1u) + 3) / 4) * ((std::max(height >> m, 1u) + 3) / 4) * blockBytes;
        }
        return total;
    };
    struct Case {
        const char *name;
        Bytes file;
        RenderFormat format;
        uint32_t mips;
    };
    const Case cases[] = {
        {"BC1 from ImageMagick", readAll(bc1), RenderFormat::BC1_UNORM, 4},
        {"BC3 from ImageMagick", readAll(bc3), RenderFormat::BC3_UNORM, 3},
        {"BC4", test::ddsFile(10, 6, 3, {}, payload(10, 6, 3, 8), 80), RenderFormat::BC4_UNORM, 3},
        {"BC5", test::ddsFile(8, 8, 2, {}, payload(8, 8, 2, 16), 83), RenderFormat::BC5_UNORM, 2},
        {"BC7", test::ddsFile(12, 20, 3, {}, payload(12, 20, 3, 16), 98), RenderFormat::BC7_UNORM, 3},
        {"BC7 typeless", test::ddsFile(8, 4, 1, {}, payload(8, 4, 1, 16), 97), RenderFormat::BC7_TYPELESS, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RenderBuffer> uploadBuffer;
        std::unique_ptr<Texture> texture;
        submit([&](RenderCommandList &list) {
            texture = TextureCache::loadTextureFromBytes(&device(), &list, c.file.data(), c.file.size(), uploadBuffer);
        });
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->format, c.format);
        ASSERT_EQ(texture->mipmaps, c.mips);
        // The blocks follow the header (128 bytes, 148 with the DX10 extension).
        const size_t blockBytes = c.format == RenderFormat::BC1_UNORM || c.format == RenderFormat::BC4_UNORM ? 8 : 16;
        size_t offset = c.file.size() - payload(texture->width, texture->height, c.mips, blockBytes);
        EXPECT_TRUE(offset == 128 || offset == 148) << offset;
        for (uint32_t mip = 0; mip < c.mips; mip++) {
            const Bytes back = readSubresource(*texture->texture, c.format, texture->width, texture->height, mip);
            ASSERT_LE(offset + back.size(), c.file.size());
            EXPECT_EQ(back, Bytes(c.file.begin() + offset, c.file.begin() + offset + back.size())) << "mip " << mip;
            offset += back.size();
        }
        EXPECT_EQ(offset, c.file.size());
    }
}

// DDS files whose texture the device may not be given: a one-dimensional file with a height or
// in blocks is refused, depth formats are made as the colour formats of the same layout (their
// texels read back unchanged). The validation layer sees nothing (checked as every test ends).
TEST_F(TexturePackTest, DDSFilesTheDeviceMustNotGetAreRefusedOrConverted) {
    struct Case {
        const char *name;
        Bytes file;
        RenderFormat format; // UNKNOWN: refused
        size_t texelBytes;
    };
    const Case cases[] = {
        {"1D", test::ddsFile(16, 1, 1, {}, 64, 28, 2), RenderFormat::R8G8B8A8_UNORM, 4},
        {"1D with a height", test::ddsFile(16, 4, 1, {}, 256, 28, 2), RenderFormat::UNKNOWN, 0},
        {"1D in blocks", test::ddsFile(16, 1, 1, {}, 32, 71, 2), RenderFormat::UNKNOWN, 0},
        {"D32_FLOAT", test::ddsFile(4, 4, 1, {}, 64, 40), RenderFormat::R32_FLOAT, 4},
        {"D16_UNORM", test::ddsFile(4, 4, 1, {}, 32, 55), RenderFormat::R16_UNORM, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RenderBuffer> uploadBuffer;
        std::unique_ptr<Texture> texture;
        submit([&](RenderCommandList &list) {
            texture = TextureCache::loadTextureFromBytes(&device(), &list, c.file.data(), c.file.size(), uploadBuffer);
        });
        if (c.format == RenderFormat::UNKNOWN) {
            EXPECT_EQ(texture, nullptr);
            continue;
        }
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, c.format);
        if (c.name == std::string("1D")) continue; // read back as 2D only
        const Bytes back = readSubresource(*texture->texture, c.format, texture->width, texture->height);
        EXPECT_EQ(back, Bytes(c.file.begin() + 148, c.file.end()));
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

TEST_F(TexturePackTest, StallReplacementFromAFolderPack) {
    const fs::path pack = dir.path() / "folder";
    makePNG(pack / "tex" / "a.png", 64, 32);
    writeText(pack / "zaph.json", database(entry(hashUnder(5), "tex/a.png", "stall")));
    ASSERT_TRUE(cache->loadReplacementPack({pack, ""}));
    const uint64_t hash = upload();
    EXPECT_TRUE(cache->containsHash(hash));
    const Lookup l = waitForReplacement(hash);
    ASSERT_TRUE(l.replaced);
    EXPECT_EQ(l.scale.x, 4.0f);
    EXPECT_EQ(l.scale.y, 4.0f);
    EXPECT_EQ(l.dimensions, (Float3{64, 32, 1}));
    EXPECT_TRUE(l.half); // the default shift of a version-3 configuration
    EXPECT_FALSE(l.mipmaps);

    cache->clearReplacements();
    EXPECT_FALSE(cache->containsHash(hash));
    EXPECT_FALSE(lookup(hash).replaced);
    EXPECT_EQ(cache->averageStreamTime(), 0u);
}

TEST_F(TexturePackTest, StreamAndPreloadFromZipPacks) {
    // A deflate archive made by zip, and zstd members placed by the archive builder.
    const fs::path content = dir.path() / "content";
    makePNG(content / "s.png", 32, 16);
    makePNG(content / "p.png", 48, 24);
    const uint64_t hash = hashUnder(5);
    writeText(content / "zaph.json", database(entry(hash, "s.png", "stream", "none")));
    const fs::path deflate = dir.path() / "deflate.qvz";
    ASSERT_TRUE(zovi::zip::testing::run_tool({"zip", "-q", "-r", "-9", deflate.string(), "."}, content));

    ASSERT_TRUE(cache->loadReplacementPack({deflate, ""}));
    const uint64_t uploaded = upload();
    ASSERT_EQ(uploaded, hash);
    const Lookup streamed = waitForReplacement(hash);
    ASSERT_TRUE(streamed.replaced);
    EXPECT_EQ(streamed.dimensions, (Float3{32, 16, 1}));
    EXPECT_FALSE(streamed.half);

    const std::string json = database(entry(hash, "p.png", "preload"));
    const fs::path zstd = dir.path() / "zstd.qvz";
    {
        std::ofstream out(zstd, std::ios::binary);
        const auto archive = zovi::zip::testing::build_zip(
            {{"zaph.json", Bytes(json.begin(), json.end()), 93}, {"p.png", readAll(content / "p.png"), 93}});
        out.write(reinterpret_cast<const char *>(archive.data()), archive.size());
    }
    ASSERT_TRUE(cache->loadReplacementPack({zstd, ""}));
    const Lookup preloaded = waitForReplacement(hash);
    ASSERT_TRUE(preloaded.replaced);
    EXPECT_EQ(preloaded.dimensions, (Float3{48, 24, 1}));
    uint64_t used, cached, limit;
    cache->getPoolStatistics(used, cached, limit);
    EXPECT_GT(used, 0u);
    EXPECT_EQ(used, cached);
}

// Standard error sent to a file that can be read while the threads that write it go on.
class StderrFile {
public:
    StderrFile() {
        std::fflush(stderr);
        saved = dup(2);
        fd = mkstemp(path);
        dup2(fd, 2);
    }
    ~StderrFile() {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        close(fd);
        unlink(path);
    }
    std::string text() const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits (a bounded time) until `done` holds for the text.
    std::string waitFor(const std::function<bool(const std::string &)> &done) const {
        std::string t = text();
        for (int i = 0; i < 5000 && !done(t); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            t = text();
        }
        return t;
    }

private:
    char path[32] = "/tmp/zaph-stderr-XXXXXX";
    int fd = -1, saved = -1;
};

// Preloaded files are held for good, so they count against the pool's limit: the one that does
// not fit is left out with one line. A file far larger than the texture it replaces is refused.
TEST_F(TexturePackTest, PreloadsCountAgainstThePoolAndSizesAreBounded) {
    const fs::path pack = dir.path() / "preloads";
    std::string entries = entry(hashUnder(5), "shown.png", "stall");
    for (int i = 0; i < 3; i++) {
        makePNG(pack / ("p" + std::to_string(i) + ".png"), 256, 256); // 256 KiB each in the pool
        entries += ", " + entry(0x100 + i, "p" + std::to_string(i) + ".png", "preload");
    }
    makePNG(pack / "shown.png", 32, 16);
    writeText(pack / "zaph.json", database(entries));
    const uint64_t limit = 600 << 10;
    cache->setPoolLimit(limit);
    uint64_t used = 0, cached = 0, reported = 0;
    {
        StderrFile errors;
        ASSERT_TRUE(cache->loadReplacementPack({pack, ""}));
        const uint64_t hash = upload();
        ASSERT_TRUE(waitForReplacement(hash).replaced);
        const std::string text = errors.waitFor([](const std::string &t) { return !t.empty(); });
        EXPECT_NE(text.find("does not fit in the texture pool's limit of 0.6 MB; it is not loaded.\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        for (int i = 0; i < 5000 && used != 2u * (256 << 10) + 16 * 256; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cache->getPoolStatistics(used, cached, reported);
        }
    }
    EXPECT_EQ(reported, limit);
    EXPECT_LE(used, limit);
    EXPECT_EQ(used, 2u * (256 << 10) + 16 * 256);
    EXPECT_EQ(cached, used);

    // 4096 x 1100 texels for a 16 x 8 texture: above 2048 x 2048, the least any replacement may have.
    const fs::path large = dir.path() / "large";
    makePNG(large / "big.png", 4096, 1100);
    const uint64_t hash = hashUnder(5);
    writeText(large / "zaph.json", database(entry(hash, "big.png", "stall")));
    cache->clearReplacements();
    StderrFile errors;
    ASSERT_TRUE(cache->loadReplacementPack({large, ""}));
    // The reload asks for the shown texture's replacement: the next iteration reads the file.
    EXPECT_EQ(errors.waitFor([](const std::string &t) { return !t.empty(); }),
              "A replacement texture of 4096x1100 is larger than the 4194304 texels allowed; its file is skipped.\n");
    EXPECT_FALSE(lookup(hash).replaced);
}

TEST_F(TexturePackTest, LaterPacksVersionsAndRefusals) {
    // 14 texels (28 bytes) per 40-byte row: the odd-row rule makes versions 3 and 5 differ.
    width = 14;
    tile.line = 5;
    const fs::path first = dir.path() / "first", second = dir.path() / "second", old = dir.path() / "old",
                   future = dir.path() / "future";
    makePNG(first / "a.png", 16, 8);
    makePNG(second / "b.png", 32, 8);
    makePNG(old / "c.png", 64, 8);
    makePNG(future / "d.png", 128, 8);
    const uint64_t hash = hashUnder(5);
    writeText(first / "zaph.json", database(entry(hash, "a.png", "stall")));
    writeText(second / "zaph.json", database(entry(hash, "b.png", "stall")));
    ASSERT_TRUE(cache->loadReplacements({{first, ""}, {second, ""}}));
    upload();
    EXPECT_EQ(waitForReplacement(hash).dimensions, (Float3{32, 8, 1}));

    // A version-3 database names the texture by its version-3 hash.
    ASSERT_NE(hashUnder(3), hash);
    writeText(old / "zaph.json", database(entry(hashUnder(3), "c.png", "stall"), 3));
    ASSERT_TRUE(cache->loadReplacementPack({old, ""}));
    EXPECT_EQ(waitForReplacement(hash).dimensions, (Float3{64, 8, 1}));

    // Version 6 is not used.
    writeText(future / "zaph.json", database(entry(hash, "d.png", "stall"), 6));
    ASSERT_TRUE(cache->loadReplacementPack({future, ""}));
    EXPECT_FALSE(cache->containsHash(hash));
    EXPECT_FALSE(lookup(hash).replaced);

    // A path that is neither file nor folder refuses the whole list.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache->loadReplacements({{first, ""}, {dir.path() / "absent", ""}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to identify what type of filesystem the path is.\n");
    EXPECT_FALSE(cache->containsHash(hash));
    const fs::path notZip = dir.path() / "bad.qvz";
    writeText(notZip, "not a zip");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache->loadReplacementPack({notZip, ""}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load file system as a pack for replacements.\n");
    writeText(first / "zaph.json", "{\"textures\": 5}");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cache->loadReplacementPack({first, ""}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("JSON parsing error: "), std::string::npos);
    EXPECT_TRUE(cache->loadReplacements({}));
}

TEST_F(TexturePackTest, ReplacingFromTheInspector) {
    const fs::path pack = dir.path() / "edit";
    makePNG(pack / "sub" / "tex.png", 32, 32);
    ASSERT_TRUE(cache->loadReplacementPack({pack, ""}));
    const uint64_t first = upload();
    tmem[0] ^= 0xFF;
    const uint64_t second = upload();
    ASSERT_NE(first, second);
    ASSERT_TRUE(cache->addReplacement(first, "sub\\tex.png", ReplacementShift::None));
    const Lookup l = waitForReplacement(first);
    ASSERT_TRUE(l.replaced);
    EXPECT_EQ(l.dimensions, (Float3{32, 32, 1}));
    EXPECT_FALSE(l.half);
    // The second texture reuses the loaded file.
    ASSERT_TRUE(cache->addReplacement(second, "sub/tex.png", ReplacementShift::Half));
    EXPECT_TRUE(waitForReplacement(second).half);
    {
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        const ReplacementMap &pool = cache->textureMap().replacementMap;
        EXPECT_EQ(pool.loadedTextures.size(), 1u);
        ASSERT_EQ(pool.database.textures.size(), 2u);
        EXPECT_EQ(pool.database.textures[0].path, "sub/tex");
        EXPECT_EQ(pool.database.textures[0].operation, ReplacementOperation::Auto);
        EXPECT_EQ(pool.database.textures[1].shift, ReplacementShift::Half);
    }
    EXPECT_FALSE(cache->addReplacement(first, "missing.png", ReplacementShift::None));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    EXPECT_TRUE(fs::exists(pack / "zaph.json"));
}

// The inspector's Replace with a file whose path a filter resolves to Preload: the texture on
// the slot is held, so an eviction to a limit of 0 at the next upload leaves it loaded and shown.
TEST_F(TexturePackTest, AReplacementResolvedToPreloadStaysLoadedWhileShown) {
    const fs::path pack = dir.path() / "editpre";
    makePNG(pack / "ui" / "hud.png", 32, 32);
    writeText(pack / "zaph.json", "{\"configuration\": {\"configurationVersion\": 3, \"hashVersion\": 5}, "
                                  "\"operationFilters\": [{\"wildcard\": \"ui/*\", \"operation\": \"preload\"}], "
                                  "\"textures\": []}");
    ASSERT_TRUE(cache->loadReplacementPack({pack, ""}));
    const uint64_t shown = upload();
    ASSERT_TRUE(cache->addReplacement(shown, "ui/hud.png", ReplacementShift::None));
    ASSERT_TRUE(waitForReplacement(shown).replaced);
    cache->setPoolLimit(0);
    tmem[0] ^= 0xFF;
    upload();  // an iteration, which ends in the eviction
    uint64_t used = 0, cached = 0, limit = 0;
    cache->getPoolStatistics(used, cached, limit);
    EXPECT_GT(cached, 0u);
    EXPECT_EQ(used, cached);
    {
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        EXPECT_EQ(cache->textureMap().replacementMap.loadedTextures.size(), 1u);
        EXPECT_TRUE(cache->textureMap().replacementMap.idleTextures.empty());
    }
    EXPECT_TRUE(lookup(shown).replaced);
}

TEST_F(TexturePackTest, StreamThreadsServeTheNewestFirst) {
    const fs::path pack = dir.path() / "preloads";
    std::string entries;
    for (const char *name : {"a", "b", "c", "d"}) {
        makePNG(pack / (std::string(name) + ".png"), 8, 8);
        entries += std::string(entries.empty() ? "" : ", ") + entry(0x100 + name[0], std::string(name) + ".png", "preload");
    }
    writeText(pack / "zaph.json", database(entries));
    std::mutex mutex;
    std::vector<std::string> served;
    cache->setStreamHook([&](const StreamRequest &r) {
        std::lock_guard<std::mutex> lock(mutex);
        served.push_back(r.relativePath);
    });
    // Loading waits until the stream threads took the pack's preloads: each load has had its four
    // served when it returns, the newest queued first (the one idle thread takes the back).
    const std::vector<std::string> newestFirst{"d.png", "c.png", "b.png", "a.png"};
    for (int round = 0; round < 20; round++) {
        if (round > 0) cache->clearReplacements();
        ASSERT_TRUE(cache->loadReplacementPack({pack, ""}));
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(served, newestFirst) << "load " << round;
        served.clear();
    }
}

TEST_F(TexturePackTest, StreamShowsTheLowMipUntilTheFileArrives) {
    const fs::path pack = dir.path() / "lowmip";
    makePNG(pack / "s.png", 32, 16);
    const uint64_t hash = hashUnder(5);
    writeText(pack / "zaph.json", database(entry(hash, "s.png", "stream")));
    Bytes lowMip;
    test::writeEntry(lowMip, "s.png", 4, 2, 28, {{32, 16}});
    {
        std::ofstream out(pack / "zaph-low-mip-cache.bin", std::ios::binary);
        out.write(reinterpret_cast<const char *>(lowMip.data()), lowMip.size());
    }
    // The stream thread is held until the low-mip stand-in has been seen.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    cache->setStreamHook([&](const StreamRequest &) {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return open; });
    });
    ASSERT_TRUE(cache->loadReplacementPack({pack, ""}));
    upload();
    const Lookup interim = waitForReplacement(hash);
    ASSERT_TRUE(interim.replaced);
    EXPECT_EQ(interim.dimensions, (Float3{4, 2, 1}));
    {
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        EXPECT_FALSE(cache->textureMap().ownedReplacement[0]);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    released.notify_all();
    Lookup streamed;
    for (int i = 0; i < 5000; i++) {
        streamed = lookup(hash);
        if (streamed.dimensions.x == 32) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(streamed.dimensions, (Float3{32, 16, 1}));
    std::lock_guard<std::mutex> lock(cache->cacheMutex());
    EXPECT_TRUE(cache->textureMap().ownedReplacement[0]);
}

// Packs reloaded every few milliseconds while textures are queued, looked up and evicted and
// files stream (ZAPH_PACK_STRESS_SECONDS sets the length; a short run by default).
TEST_F(TexturePackTest, ReloadingWhileUploadingAndStreaming) {
    const fs::path pack = dir.path() / "stress";
    std::string entries;
    std::vector<uint64_t> hashes;
    for (int i = 0; i < 8; i++) {
        tmem[1] = uint8_t(i);
        hashes.push_back(hashUnder(5));
        const std::string name = "t" + std::to_string(i) + ".png";
        makePNG(pack / name, 8 + i, 8);
        const char *operations[] = {"stream", "stall", "preload", "auto"};
        entries += std::string(i ? ", " : "") + entry(hashes.back(), name, operations[i % 4]);
    }
    writeText(pack / "zaph.json", database(entries));
    const char *setting = std::getenv("ZAPH_PACK_STRESS_SECONDS");
    const auto length = std::chrono::milliseconds(setting != nullptr ? int64_t(std::atof(setting) * 1000) : 1500);
    std::atomic<bool> done{false};
    std::thread loader([&] {
        while (!done) {
            EXPECT_TRUE(cache->loadReplacementPack({pack, ""}));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            if (done) break;
            cache->clearReplacements();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    uint64_t workload = 1;
    std::vector<uint64_t> evicted;
    while (std::chrono::steady_clock::now() - start < length) {
        for (int i = 0; i < 8; i++) {
            tmem[1] = uint8_t(i);
            const TextureSource source{tmem.data(), nullptr, RDRAM(), nullptr};
            manager.uploadTMEM(source, tile, *cache, workload, width, 8, 0);
            lookup(hashes[size_t(i)]);
        }
        cache->waitForUploads();
        cache->incrementLock();
        if (cache->evict(workload, evicted)) manager.removeEvicted(evicted);
        cache->decrementLock();
        workload += 3;
    }
    done = true;
    loader.join();
}

} // namespace
} // namespace Zaph
