// The TMEM hash against an independent model: a Python script written from the hash's
// definition prints the byte string of each case, and `xxhsum -H3` hashes it. Properties of the
// versions and the bounds of the reads are checked directly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "renderer/textures/texture_cache.h"
#include "renderer/textures/tmem_hash_layout.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;

// One call of the hash. `name` becomes a file name and a field in a space-separated table, so it
// must be unique and hold no spaces. `image` is an index into caseImages().
struct HashCase {
    std::string name;
    int image;
    uint8_t fmt, siz;
    uint16_t line, tmem;
    uint8_t palette;
    uint16_t width, height;
    uint32_t tlut, version;
};

LoadTile tileOf(const HashCase &c) {
    LoadTile t;
    t.fmt = c.fmt;
    t.siz = c.siz;
    t.line = c.line;
    t.tmem = c.tmem;
    t.palette = c.palette;
    return t;
}

// std::mt19937 gives the same sequence for a seed on every platform, so a failing case can be
// reproduced from its seed.
std::vector<uint8_t> randomTMEM(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> tmem(4096);
    for (uint8_t &b : tmem) {
        b = uint8_t(random());
    }
    return tmem;
}

// Texels that use only palette indices 0 and 3 (4-bit) over the lower half.
std::vector<uint8_t> twoIndexTMEM(uint32_t seed) {
    // The upper half keeps its random bytes and serves as palette data. Only the texels below it
    // are rewritten, each byte becoming 0x00, 0x03, 0x30 or 0x33.
    std::vector<uint8_t> tmem = randomTMEM(seed);
    std::mt19937 random(seed + 1);
    for (size_t i = 0; i < 2048; i++) {
        const uint8_t lo = (random() & 1) ? 3 : 0;
        const uint8_t hi = (random() & 1) ? 3 : 0;
        tmem[i] = uint8_t((hi << 4) | lo);
    }
    return tmem;
}

// If the shell cannot be started the result is an empty string. The callers notice that through a
// missing hash.
std::string run(const std::string &command) {
    std::string output;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) {
            output.append(buffer, n);
        }
        EXPECT_EQ(pclose(p), 0) << command;
    }
    return output;
}

// Hashes of every case by the model and xxhsum.
std::map<std::string, uint64_t> modelHashes(const std::vector<std::vector<uint8_t>> &images,
                                            const std::vector<HashCase> &cases) {
    // mkdtemp overwrites the trailing Xs in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zaph-hash-model-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    for (size_t i = 0; i < images.size(); i++) {
        std::ofstream(dir / ("image" + std::to_string(i)), std::ios::binary)
            .write(reinterpret_cast<const char *>(images[i].data()), 4096);
    }
    {
        // The enclosing braces close the stream, which flushes the table to disk before the script
        // reads it.
        std::ofstream table(dir / "cases.txt");
        for (const HashCase &c : cases) {
            // fmt, siz and palette are uint8_t and would be printed as characters without the
            // casts.
            table << c.name << ' ' << (dir / ("image" + std::to_string(c.image))).string() << ' ' << int(c.fmt) << ' '
                  << int(c.siz) << ' ' << c.line << ' ' << c.tmem << ' ' << int(c.palette) << ' ' << c.width << ' '
                  << c.height << ' ' << c.tlut << ' ' << c.version << '\n';
        }
    }
    // The directory has to exist before the script is told to write one .bin file per case into
    // it.
    fs::create_directory(dir / "out");
    run(std::string("python3 ") + ZAPH_TEXTURE_TESTS_DIR + "/tmem_hash_model.py " + (dir / "cases.txt").string() +
        " " + (dir / "out").string());
    // Changing into the directory first makes xxhsum print bare file names, so the text between
    // "(" and ".bin)" is exactly the case name.
    const std::string text = run("cd " + (dir / "out").string() + " && xxhsum -H3 *.bin 2>/dev/null");
    std::map<std::string, uint64_t> hashes;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t open = line.find('('), close = line.find(".bin)"), eq = line.find("= ");
        // Lines of any other shape are skipped. A case lost this way shows up later, when the
        // number of hashes is compared with the number of cases.
        if (open == std::string::npos || close == std::string::npos || eq == std::string::npos) continue;
        hashes[line.substr(open + 1, close - open - 1)] = std::strtoull(line.c_str() + eq + 2, nullptr, 16);
    }
    fs::remove_all(dir);
    return hashes;
}

std::vector<HashCase> caseTable() {
    std::vector<HashCase> cases;
    // The running number keeps names unique although each label is repeated for every version. Two
    // equal names would share one output file and one map entry.
    int n = 0;
    auto add = [&](const char *what, int image, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem,
                   uint8_t palette, uint16_t width, uint16_t height, uint32_t tlut, uint32_t version) {
        cases.push_back({std::string(what) + "_" + std::to_string(n++), image, fmt, siz, line, tmem, palette, width,
                         height, tlut, version});
    };
    for (uint32_t v = 0; v <= 5; v++) {
        add("rgba16rows", 0, 0, 2, 16, 0, 0, 32, 32, 0, v);
        // The stride is 9 * 8 = 72 bytes but a row of 30 texels fills only 60, so every row is
        // followed by bytes that are not part of the image.
        add("rgba16padded", 0, 0, 2, 9, 5, 0, 30, 20, 0, v);
        add("rgba32", 0, 0, 3, 4, 0, 0, 16, 16, 0, v);
        add("rgba32changed", 1, 0, 3, 4, 0, 0, 16, 16, 0, v);
        add("ci4rgba", 2, 2, 0, 2, 0, 7, 32, 32, 0x8000, v);
        add("ci4ia", 2, 2, 0, 2, 0, 7, 32, 32, 0xC000, v);
        add("ci8rgba", 0, 2, 1, 4, 0, 0, 32, 32, 0x8000, v);
        add("ci8ia", 0, 2, 1, 5, 3, 0, 30, 16, 0xC000, v);
        add("ci4allused", 0, 2, 0, 2, 8, 15, 32, 16, 0x8000, v);
        // tmem counts 8-byte words, so the tile starts at byte 4000. Twelve rows of 48 bytes run
        // past the end of the 4096.
        add("wrapping", 0, 0, 2, 6, 500, 0, 20, 12, 0, v);
        add("wrappingtlut", 0, 2, 1, 6, 200, 3, 40, 12, 0x8000, v);
        add("width0", 0, 4, 1, 1, 4, 0, 0, 7, 0, v);
        add("tight", 0, 3, 1, 2, 0, 0, 16, 8, 0, v);
        add("height0wide", 0, 0, 2, 16, 8, 0, 8, 0, 0, v);
        // Byte strings of exactly 8192 texel bytes and well beyond: rows repeating over TMEM.
        add("rowsfill8k", 0, 0, 2, 32, 0, 0, 64, 64, 0, v);
        // 200 rows of 128 bytes are 25600, more than six times the size of TMEM, so the same bytes
        // come round again.
        add("longrows", 0, 0, 2, 32, 3, 0, 64, 200, 0, v);
        add("longrowstlut", 4, 2, 1, 32, 0, 0, 128, 100, 0x8000, v);
        add("rgba32wide", 5, 0, 3, 16, 0, 0, 64, 16, 0, v);
        // One byte per texel makes rows of 9 to 16 bytes. All but the 16 leave a tail shorter than
        // an 8-byte word, the case a hash working on wide blocks must treat separately.
        for (uint16_t w : {16, 9, 12, 13, 15, 11}) {
            add("oddrows", 0, 4, 1, 3, 1, 0, w, 9, 0, v);
        }
    }
    std::mt19937 random(1234);
    for (int i = 0; i < 60; i++) {
        const uint32_t tluts[] = {0, 0x8000, 0xC000};
        // The values are drawn without regard to sense, so zero strides, zero sizes and unusual
        // format pairs occur too. The compiler may evaluate the random() arguments in any order.
        // That does not matter, because the expected hashes are computed from this same table on
        // each run.
        add("random", 3 + i % 3, uint8_t(random() % 5), uint8_t(random() % 4), uint16_t(random() % 40),
            uint16_t(random() % 512), uint8_t(random() % 16), uint16_t(random() % 80), uint16_t(random() % 70),
            tluts[random() % 3], random() % 6);
    }
    return cases;
}

// The order is fixed by the indices in caseTable(): 0 is random, 1 is 0 with one byte altered, 2
// uses two palette indices, and 3 to 5 are further random images.
std::vector<std::vector<uint8_t>> caseImages() {
    std::vector<std::vector<uint8_t>> images;
    images.push_back(randomTMEM(1));
    images.push_back(images[0]);
    images[1][2048 + 64] ^= 0x5A; // inside the rows of the upper half
    images.push_back(twoIndexTMEM(9));
    for (uint32_t seed : {11u, 12u, 13u}) {
        images.push_back(randomTMEM(seed));
    }
    return images;
}

TEST(TextureHash, EqualsTheModelHashedByXxhsum) {
    const auto images = caseImages();
    const auto cases = caseTable();
    const auto expected = modelHashes(images, cases);
    // Has to hold before the loop, since `expected.at` throws for a name without a hash. It also
    // catches duplicate names, which would leave the map smaller than the table.
    ASSERT_EQ(expected.size(), cases.size());
    // The hash the cache uses, and each build of it this processor can run.
    using Hash = uint64_t (*)(const uint8_t *, const TMEMHashTile &, uint16_t, uint16_t, uint32_t, uint32_t);
    std::vector<std::pair<const char *, Hash>> builds = {{"library", hashTMEMLibrary}};
#if defined(ZAPH_TMEM_HASH_WIDE)
    // Asked at run time, because a build using instructions the processor lacks would end the test
    // program instead of failing a check.
    if (__builtin_cpu_supports("avx2")) builds.emplace_back("AVX2", hashTMEMAVX2);
    if (__builtin_cpu_supports("avx512f")) builds.emplace_back("AVX-512", hashTMEMAVX512);
#endif
    for (const HashCase &c : cases) {
        const uint8_t *tmem = images[c.image].data();
        EXPECT_EQ(TextureCache::hashTMEM(tmem, tileOf(c), c.width, c.height, c.tlut, c.version), expected.at(c.name))
            << c.name;
        for (const auto &[name, hash] : builds) {
            EXPECT_EQ(hash(tmem, hashTileOf(tileOf(c)), c.width, c.height, c.tlut, c.version), expected.at(c.name))
                << name << ' ' << c.name;
        }
    }
}

// Needs no model: versions 0 and 1 must agree on every case, and versions 1 and 2 wherever the
// rows have no gap between them.
TEST(TextureHash, VersionProperties) {
    const auto images = caseImages();
    for (const HashCase &c : caseTable()) {
        const uint8_t *tmem = images[c.image].data();
        const LoadTile t = tileOf(c);
        EXPECT_EQ(TextureCache::hashTMEM(tmem, t, c.width, c.height, c.tlut, 0),
                  TextureCache::hashTMEM(tmem, t, c.width, c.height, c.tlut, 1))
            << c.name;
        // 32-bit RGBA is split between the two halves of TMEM, so each half holds two bytes per
        // texel and the shift is 2 instead of 3.
        const uint32_t shift = (c.siz == 3 && c.fmt == 0) ? 2 : c.siz;
        // Bytes in one row: 32 texels of 4 bits are (32 << 0) >> 1 = 16. At least 1 is used, so a
        // width of 0 still gives a row to compare with.
        const uint32_t row = std::max(1u, (uint32_t(c.width) << shift) >> 1);
        // A stride wider than the row leaves padding, on which the two versions may differ, so
        // such cases are left out: 72 against 60 is skipped, 16 against 16 is checked.
        if (uint32_t(c.line) * 8 <= row) {
            EXPECT_EQ(TextureCache::hashTMEM(tmem, t, c.width, c.height, c.tlut, 1),
                      TextureCache::hashTMEM(tmem, t, c.width, c.height, c.tlut, 2))
                << c.name;
        }
    }
}

TEST(TextureHash, RGBA32CoversTheUpperHalf) {
    const auto images = caseImages();
    LoadTile t;
    t.fmt = 0;
    t.siz = 3;
    t.line = 4;
    // The two images differ only at byte 2112. With a stride of 32 bytes the 16 rows in the upper
    // half cover 2048 to 2559, so the altered byte belongs to the third of them.
    EXPECT_NE(TextureCache::hashTMEM(images[0].data(), t, 16, 16, 0, 5),
              TextureCache::hashTMEM(images[1].data(), t, 16, 16, 0, 5));
}

TEST(TextureHash, Version5HashesOnlyTheUsedPaletteEntries) {
    std::vector<uint8_t> tmem = twoIndexTMEM(9);
    LoadTile t;
    t.fmt = 2;
    t.siz = 0;
    t.line = 2;
    t.palette = 7;
    const uint64_t before = TextureCache::hashTMEM(tmem.data(), t, 32, 32, 0x8000, 5);
    // Palette 7 starts at byte 2944: a palette takes 128 bytes, 16 entries of 8 bytes each, and
    // the palettes begin at the upper half.
    const size_t P = 2048 + 7 * 128;
    // Entry 5 is unused: no change. Entries 0 and 3 are used: each changes the hash.
    tmem[P + 5 * 8 + 2] ^= 0xFF;
    EXPECT_EQ(TextureCache::hashTMEM(tmem.data(), t, 32, 32, 0x8000, 5), before);
    for (size_t entry : {0u, 3u}) {
        std::vector<uint8_t> changed = tmem;
        // Flips one bit in the last byte of the entry, so all 8 bytes have to be covered and not
        // just the first two. The copy still carries the change to entry 5, which was just shown
        // not to affect the hash.
        changed[P + entry * 8 + 7] ^= 1;
        EXPECT_NE(TextureCache::hashTMEM(changed.data(), t, 32, 32, 0x8000, 5), before) << entry;
    }
    // With every index in use, version 5 equals version 4 (the whole 128-byte block).
    std::vector<uint8_t> all = randomTMEM(4);
    // A row of 32 texels is 16 bytes, so the first row alone already holds every index from 0 to
    // 15, once in each half of its bytes.
    for (size_t i = 0; i < 16; i++) {
        all[i] = uint8_t((i << 4) | (15 - i));
    }
    EXPECT_EQ(TextureCache::hashTMEM(all.data(), t, 32, 32, 0x8000, 5),
              TextureCache::hashTMEM(all.data(), t, 32, 32, 0x8000, 4));
}

TEST(TextureHash, RangeHashCoversOnlyBytesInsideTMEM) {
    const std::vector<uint8_t> tmem = randomTMEM(21);
    struct Range {
        uint16_t offset, size;
    };
    for (const Range r : {Range{0, 4096}, Range{2048 + 5 * 128, 256}, Range{3968, 256}, Range{2048, 2048}}) {
        // Clamps the range to the end of TMEM: 256 bytes from 3968 leave 128 inside.
        const size_t inside = std::min<size_t>(r.size, 4096 - r.offset);
        std::vector<uint8_t> bytes(tmem.begin() + r.offset, tmem.begin() + r.offset + inside);
        // The hashed string ends with offset and size, low byte first. The size is the one asked
        // for and not the clamped one: for 3968 and 256 the four bytes are 0x80, 0x0F, 0x00, 0x01.
        for (uint8_t b : {uint8_t(r.offset), uint8_t(r.offset >> 8), uint8_t(r.size), uint8_t(r.size >> 8)}) {
            bytes.push_back(b);
        }
        char path[] = "/tmp/zaph-range-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
        const std::string text = run(std::string("xxhsum -H3 ") + path + " 2>/dev/null");
        unlink(path);
        const size_t eq = text.find("= ");
        ASSERT_NE(eq, std::string::npos);
        EXPECT_EQ(TextureCache::hashTMEMRange(tmem.data(), r.offset, r.size),
                  std::strtoull(text.c_str() + eq + 2, nullptr, 16))
            << r.offset << "+" << r.size;
    }
}

// Under AddressSanitizer TMEM is its own 4096-byte allocation, so any read past it is reported.
TEST(TextureHash, ExtremeTileRecordsReadNothingOutsideTMEM) {
    // An array of exactly 4096 bytes rather than a vector, whose capacity could hide a read just
    // past the end.
    std::unique_ptr<uint8_t[]> tmem(new uint8_t[4096]);
    const std::vector<uint8_t> random = randomTMEM(33);
    std::copy(random.begin(), random.end(), tmem.get());
    struct Extreme {
        uint16_t line, tmem, width, height;
    };
    const Extreme extremes[] = {
        {0x1FF, 0x1FF, 65535, 65535}, {0x1FF, 0x1FF, 1, 65535}, {0, 0x1FF, 65535, 1},
        {0x1FF, 0, 65535, 0},         {0xFFFF, 0xFFFF, 3, 200},  {0x1FF, 0x1FF, 0, 0},
    };
    uint64_t combined = 0;
    for (const Extreme &e : extremes) {
        for (uint8_t fmt : {0, 2}) {
            for (uint8_t siz = 0; siz < 4; siz++) {
                for (uint32_t tlut : {0u, 0x8000u}) {
                    for (uint32_t version = 0; version <= 5; version++) {
                        LoadTile t;
                        t.fmt = fmt;
                        t.siz = siz;
                        t.line = e.line;
                        t.tmem = e.tmem;
                        // Far above the 15 a 4-bit palette number can reach. Used unmasked, it
                        // would point to 2048 + 255 * 128 = 34688, well outside the allocation.
                        t.palette = 0xFF;
                        // Folding every result into one value that is checked afterwards keeps the
                        // calls from being dropped as unused. The reads are what is being tested
                        // here, not the hashes.
                        combined ^= TextureCache::hashTMEM(tmem.get(), t, e.width, e.height, tlut, version);
                    }
                }
            }
        }
    }
    EXPECT_NE(combined, 0u);
    // The first range has one byte inside TMEM and the second has none. Both must be handled
    // without a read outside it, and the offset and size mixed into the hash keep the results
    // apart.
    EXPECT_NE(TextureCache::hashTMEMRange(tmem.get(), 4095, 65535), TextureCache::hashTMEMRange(tmem.get(), 65535, 1));
}

} // namespace
} // namespace Zaph
