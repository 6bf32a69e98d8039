// Texture dumps over a State whose loads were recorded and replayed by the interpreter: the file
// set, the JSON texts against Python's json module, the RDRAM ranges of the loads, restarts and
// records whose lengths wrap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "renderer/dl/state.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;

// Lies inside the 0x100000 bytes of test RAM. The JSON texts write it in decimal, as 65536.
constexpr uint32_t ImageAddress = 0x10000;

// Binary mode, since most of these files hold raw TMEM and RDRAM bytes that are compared exactly.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// json.dumps(obj, indent=4, sort_keys=True) + "\n" of a Python literal.
std::string pythonJSON(const std::string &literal) {
    char path[] = "/tmp/zaph-json-XXXXXX";
    // mkstemp fills in the X's in place, so the path has to be a writable array. The descriptor is
    // closed before python3 opens the script.
    const int fd = mkstemp(path);
    const std::string script = "import json, sys\nsys.stdout.write(json.dumps(" + literal +
                               ", indent=4, sort_keys=True) + \"\\n\")\n";
    EXPECT_EQ(write(fd, script.data(), script.size()), ssize_t(script.size()));
    close(fd);
    std::string output;
    if (FILE *p = popen((std::string("python3 ") + path).c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) output.append(buffer, n);
        // A Python error, such as a malformed literal, shows up here as a nonzero exit status, not
        // just as a puzzling text mismatch later.
        EXPECT_EQ(pclose(p), 0);
    }
    unlink(path);
    return output;
}

// Bare file names in a set, so a comparison does not depend on the order in which the directory is
// listed.
std::set<std::string> filesIn(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The stem shared by a texture's dump files: the hash padded to 16 lowercase hex digits, then the
// hash version. 0xAB gives 00000000000000ab.v5.
std::string dumpName(uint64_t hash) {
    char name[64];
    std::snprintf(name, sizeof(name), "%016llx.v5", static_cast<unsigned long long>(hash));
    return name;
}

// Each test gets its own RAM, State, cache and temporary folder, with dumping already on. Loads
// issued through the RDP are only recorded, so a test must call replay() before it reads a tile or
// TMEM for an upload.
class Dumps : public ::testing::Test {
protected:
    // State holds a raw pointer to this buffer and to interrupts. Both are declared before state
    // so that they are destroyed after it.
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x100000);
    uint32_t interrupts = 0;
    std::unique_ptr<State> state;
    // Without workers an upload stays in the queue, where a test can count it.
    TextureCache cache{nullptr, nullptr, 1, nullptr};
    fs::path folder;

    void SetUp() override {
        // A fixed seed repeats the same bytes in every run. Random content makes a dump taken from
        // a wrong address differ from the expected range.
        std::mt19937 random(3);
        for (uint8_t &b : ram) b = uint8_t(random());
        state = std::make_unique<State>(ram.data(), ram.size(), &interrupts, [](State *) {});
        char pattern[] = "/tmp/zaph-dumps-XXXXXX";
        folder = mkdtemp(pattern);
        startDumping();
    }
    void TearDown() override { fs::remove_all(folder); }

    // A request takes effect when it is applied, which also updates state->dumpFolder. Both steps
    // are needed before the next upload can dump.
    void startDumping() {
        state->textureManager.requestDumpStart(folder);
        state->textureManager.applyDumpRequests(state->dumpFolder);
    }
    // The flush's replay of the recorded loads.
    void replay() {
        // Performs the recorded loads in order, then empties the list so that a second replay does
        // not run them again.
        for (const LoadOperation &op : state->workload->drawData.loadOperations) state->rdp->replayLoad(op);
        state->workload->drawData.loadOperations.clear();
    }
    // A 32 x 32 RGBA16 tile loaded with a tile load from a 320-texel-wide image.
    LoadTile loadRGBA16() {
        RDP &rdp = *state->rdp;
        rdp.setTextureImage(0, 2, 320, ImageAddress);
        // The last six arguments are cmt, cms, maskt, masks, shiftt and shifts. They all differ,
        // so two swapped fields would show in the JSON. Line is 8 because 32 texels of 2 bytes
        // make 64 bytes, or eight 64-bit words.
        rdp.setTile(7, 0, 2, 8, 0, 0, 1, 2, 3, 4, 5, 6);
        // Corners are in quarter texels and inclusive: 31 << 2 = 124 is the last of 32 texels.
        rdp.loadTile(7, 0, 0, 31 << 2, 31 << 2);
        replay();
        return rdp.tiles[7];
    }
};

TEST_F(Dumps, TileLoadWritesFourFilesWithTheLoadsBytes) {
    const LoadTile tile = loadRGBA16();
    const uint64_t hash = state->textureManager.uploadTMEM(state->textureSource(), tile, cache, 1, 32, 32, 0);
    const std::string n = dumpName(hash);
    // With a TLUT mode of 0 no palette files are expected, which leaves four.
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{n + ".tmem", n + ".rice.rdram", n + ".rice.json", n + ".tile.json"}));
    EXPECT_EQ(readFile(folder / (n + ".tmem")), std::string(reinterpret_cast<const char *>(state->rdp->tmem), 4096));
    const std::string rdram = readFile(folder / (n + ".rice.rdram"));
    // Whole image rows are dumped, not just the tile's 64 bytes of each: 32 rows x 320 texels x 2
    // bytes = 20480.
    ASSERT_EQ(rdram.size(), 20480u);
    EXPECT_EQ(rdram, std::string(reinterpret_cast<const char *>(ram.data()) + ImageAddress, 20480));

    const std::string tileLiteral = "{'cms': 2, 'cmt': 1, 'fmt': 0, 'line': 8, 'lrs': 124, 'lrt': 124, 'masks': 4, "
                                    "'maskt': 3, 'palette': 0, 'shifts': 6, 'shiftt': 5, 'siz': 2, 'tmem': 0, "
                                    "'uls': 0, 'ult': 0}";
    EXPECT_EQ(readFile(folder / (n + ".rice.json")),
              pythonJSON("{'texture': {'address': 65536, 'fmt': 0, 'siz': 2, 'width': 320}, 'tile': " + tileLiteral +
                         ", 'type': 'Tile'}"));
    EXPECT_EQ(readFile(folder / (n + ".tile.json")),
              pythonJSON("{'height': 32, 'tile': " + tileLiteral + ", 'tlut': 'None', 'width': 32}"));

    // The same texture in later frames writes nothing more.
    fs::remove(folder / (n + ".tmem"));
    // The hash already counts as dumped, so the deleted file must stay missing.
    state->textureManager.uploadTMEM(state->textureSource(), tile, cache, 2, 32, 32, 0);
    EXPECT_FALSE(fs::exists(folder / (n + ".tmem")));
}

TEST_F(Dumps, NeverWrittenPaletteRecordGivesZerosAndEightBytesFromZero) {
    RDP &rdp = *state->rdp;
    rdp.setTextureImage(2, 0, 64, ImageAddress);
    rdp.setTile(7, 2, 0, 4, 0, 2, 0, 0, 0, 0, 0, 0);
    rdp.loadTile(7, 0, 0, 63 << 2, 15 << 2);
    replay();
    const LoadTile tile = rdp.tiles[7];
    const uint64_t hash = state->textureManager.uploadTMEM(state->textureSource(), tile, cache, 1, 64, 16, 0x8000);
    const std::string n = dumpName(hash);
    // The four usual files plus the palette's bytes and description.
    EXPECT_EQ(filesIn(folder).size(), 6u);
    // The zeroed record points at address 0, so these are the first 8 random bytes of RAM, not
    // zeros.
    EXPECT_EQ(readFile(folder / (n + ".rice.palette.rdram")), std::string(reinterpret_cast<const char *>(ram.data()), 8));
    EXPECT_EQ(readFile(folder / (n + ".rice.palette.json")),
              pythonJSON("{'texture': {'address': 0, 'fmt': 0, 'siz': 0, 'width': 0}, 'tile': {'cms': 0, 'cmt': 0, "
                         "'fmt': 0, 'line': 0, 'lrs': 0, 'lrt': 0, 'masks': 0, 'maskt': 0, 'palette': 0, 'shifts': 0, "
                         "'shiftt': 0, 'siz': 0, 'tmem': 0, 'uls': 0, 'ult': 0}, 'type': 'Tile'}"));
    EXPECT_NE(readFile(folder / (n + ".tile.json")).find("\"tlut\": \"RGBA16\""), std::string::npos);
}

TEST_F(Dumps, PaletteLoadOfATLUT) {
    RDP &rdp = *state->rdp;
    rdp.setTextureImage(0, 2, 1, 0x20000);
    // Palettes start at TMEM word 256 and take 16 words each, so palette 5 begins at word 336. The
    // tile set up below selects it through its palette field of 5.
    rdp.setTile(6, 0, 2, 0, 256 + 5 * 16, 0, 0, 0, 0, 0, 0, 0);
    rdp.loadTLUT(6, 0, 0, 15 << 2, 0);
    rdp.setTextureImage(2, 0, 64, ImageAddress);
    rdp.setTile(7, 2, 0, 4, 0, 5, 0, 0, 0, 0, 0, 0);
    rdp.loadTile(7, 0, 0, 63 << 2, 15 << 2);
    replay();
    const LoadTile tile = rdp.tiles[7];
    const uint64_t hash = state->textureManager.uploadTMEM(state->textureSource(), tile, cache, 1, 64, 16, 0xC000);
    const std::string n = dumpName(hash);
    // Q = 0 x W' + 15 x 8 + 8 bytes from the palette's address.
    EXPECT_EQ(readFile(folder / (n + ".rice.palette.rdram")),
              std::string(reinterpret_cast<const char *>(ram.data()) + 0x20000, 128));
    EXPECT_NE(readFile(folder / (n + ".rice.palette.json")).find("\"type\": \"TLUT\""), std::string::npos);
}

TEST_F(Dumps, RangeWithIA16IsNamedSo) {
    const LoadTile tile = loadRGBA16();
    // The tile is RGBA16, yet the name must be IA16: it follows the TLUT mode passed in, not the
    // tile's format.
    const uint64_t hash =
        state->textureManager.uploadTMEMRange(state->textureSource(), tile, cache, 1, 0, 4096, 32, 32, 0xC000);
    EXPECT_NE(readFile(folder / (dumpName(hash) + ".tile.json")).find("\"tlut\": \"IA16\""), std::string::npos);
}

TEST_F(Dumps, StoppingAndStartingRewrites) {
    const LoadTile tile = loadRGBA16();
    const uint64_t hash = state->textureManager.uploadTMEM(state->textureSource(), tile, cache, 1, 32, 32, 0);
    const fs::path tmem = folder / (dumpName(hash) + ".tmem");
    ASSERT_TRUE(fs::exists(tmem));
    // Removed so that its later presence can only mean a new write.
    fs::remove(tmem);
    state->textureManager.requestDumpStop();
    state->textureManager.applyDumpRequests(state->dumpFolder);
    state->textureManager.uploadTMEM(state->textureSource(), tile, cache, 2, 32, 32, 0);
    EXPECT_FALSE(fs::exists(tmem));
    startDumping();
    // TMEM is unchanged, so the hash is the same. The file returns because a restart forgets which
    // hashes were dumped, even though this texture was uploaded before.
    state->textureManager.uploadTMEM(state->textureSource(), tile, cache, 3, 32, 32, 0);
    EXPECT_TRUE(fs::exists(tmem));
}

TEST_F(Dumps, WrappedRecordsAreClippedToGuestMemory) {
    // Inverted rows make the 32-bit length wrap; only the bytes up to the end of RDRAM are written.
    std::vector<LoadOperation> table(512);
    // Entry 0 matches the tile's tmem of 0. The reference stays tied to the table, so a later
    // change to op reaches source as well.
    LoadOperation &op = table[0];
    op.type = LoadOperation::Tile;
    op.texture = {uint32_t(ram.size() - 1000), 0, 2, 16};
    // The top row, 2, lies below the bottom row, 0. A row is 16 texels x 2 bytes = 32 bytes, so
    // the range starts 64 bytes past the address and 1000 - 64 = 936 bytes remain before RAM ends.
    op.tile.ult = 2 << 2;
    op.tile.lrt = 0;
    std::vector<uint8_t> tmem(4096, 7);
    const TextureSource source{tmem.data(), table.data(), state->rdram, &state->dumpFolder};
    LoadTile tile;
    tile.siz = 2;
    tile.line = 4;
    // Called directly, so the test picks the hash, and with it the file names, without an upload.
    state->textureManager.dumpTexture(0xAB, source, tile, 16, 16, 0);
    EXPECT_EQ(readFile(folder / "00000000000000ab.v5.rice.rdram"),
              std::string(reinterpret_cast<const char *>(ram.data()) + ram.size() - 1000 + 64, 936));
    EXPECT_TRUE(fs::exists(folder / "00000000000000ab.v5.rice.json"));

    // Starting past the end: no bytes inside, so no byte file; the description is still written.
    op.texture.address = uint32_t(ram.size());
    // A new hash gives this dump its own names; files left by the first one cannot affect the
    // checks.
    state->textureManager.dumpTexture(0xAC, source, tile, 16, 16, 0);
    EXPECT_FALSE(fs::exists(folder / "00000000000000ac.v5.rice.rdram"));
    EXPECT_TRUE(fs::exists(folder / "00000000000000ac.v5.rice.json"));
    EXPECT_TRUE(fs::exists(folder / "00000000000000ac.v5.tile.json"));
}

TEST_F(Dumps, UnwritableFolderLosesNothingElse) {
    // A folder path that is a file: every file fails silently and the hash counts as dumped.
    const fs::path blocker = folder / "blocker";
    // The temporary stream closes at the end of the statement, so the file exists before dumping
    // is pointed at it.
    std::ofstream(blocker) << "x";
    state->textureManager.requestDumpStart(blocker);
    state->textureManager.applyDumpRequests(state->dumpFolder);
    const LoadTile tile = loadRGBA16();
    const uint64_t hash = state->textureManager.uploadTMEM(state->textureSource(), tile, cache, 1, 32, 32, 0);
    // Marked despite the failed writes, so a bad folder is not tried again for this texture on
    // each later use.
    EXPECT_EQ(state->textureManager.dumpedHashes.count(hash), 1u);
    // The upload itself must still be queued when its dump fails.
    EXPECT_EQ(cache.queuedUploads().size(), 1u);
}

} // namespace
} // namespace Zaph
