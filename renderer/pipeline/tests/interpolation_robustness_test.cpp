// Guest data that must not break the interpolation: index chains that leave their lists, NaN
// camera differences, zero texture-coordinate periods and coordinates past the integers, a seeded
// run over random workloads, and the diagnostics lines with their caps (checked in subprocesses).
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "renderer/pipeline/element_matching.h"
#include "renderer/pipeline/tests/fake_device.h"
#include "renderer/pipeline/tests/interpolation_fixtures.h"

// Feeds broken index chains, non-finite matrices and coordinates, and random workloads through
// matching and display, and checks what still pairs. The fixture tests fill the driver's slots one
// after another, and each frame made previous by the driver is what the next slot is matched
// against; the last slot stays current so that its states can be read. The diagnostics tests
// instead start the test binary again with a chosen environment, collect the child's standard
// error through a pipe and count its lines.
extern char **environ;

namespace Zaph {
namespace {

using namespace test;

constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

class InterpolationRobustnessTest : public ::testing::Test {
protected:
    // The device must stay declared before the driver: members are built in this order and
    // destroyed in reverse, and the driver's uploader and interpolators are set up with the
    // device's address.
    FakeDevice device;
    InterpolationDriver driver{&device};
};

// One call per workload over one world transform, one tile and one look-at; `spoil` breaks one
// link of one workload's chains.
struct ChainCase {
    const char *name;
    uint32_t slot;  // the workload spoiled: 0 previous, 1 current
    int link;       // 0 faceIndicesStart, 1 the face index, 2 the look-at word, 3 the tile index, 4 the world span
    bool lookAt, tile, world;  // what still pairs
};

// A look-at is reached through the call's face start, the face index and the vertex's look-at
// word, so breaking link 0, 1 or 2 loses the look-at alone. The tile hangs directly on the call,
// so link 3 loses only the tile. The world transform is expected to pair in all the cases.
TEST_F(InterpolationRobustnessTest, IndexChainsOutsideTheirListsAreSkipped) {
    const ChainCase cases[] = {
        {"face start past the faces (current)", 1, 0, false, true, true},
        {"face start past the faces (previous)", 0, 0, false, true, true},
        {"face index past the vertices", 1, 1, false, true, true},
        {"look-at past the look-ats (previous)", 0, 2, false, true, true},
        {"look-at past the look-ats (current)", 1, 2, false, true, true},
        {"tile index past the tiles (current)", 1, 3, true, false, true},
        {"tile index past the tiles (previous)", 0, 3, true, false, true},
        {"world span past the transforms (previous)", 0, 4, true, true, true},
        {"world span past the transforms (current)", 1, 4, true, true, true},
    };
    for (const ChainCase &c : cases) {
        // Without the restart, slot 0 of this case would be matched against what the case before
        // it left behind.
        driver.restart();
        for (uint32_t slot : {0u, 1u}) {
            WorkloadBuilder b(driver.slots[slot]);
            const uint32_t pair = b.addPair(PairColor);
            const uint32_t proj = b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(0), test::perspective()));
            b.addLookAt({1, float(slot), 0}, {0, 1, 0});
            b.addTile(float(slot) * 8.0f);
            const uint32_t w = b.addWorld(test::translation(float(slot), 0, 0), 0, 2, 0, 0, 0);
            DrawCall &call = b.addCall(pair, proj, uint16_t(w), uint16_t(w), 1, 0x60000);
            call.rdpTileIndex = 0;
            call.rdpTileCount = 1;
            if (slot == c.slot) {
                DrawData &d = driver.slots[slot].drawData;
                switch (c.link) {
                // The size is the first position outside the list, the tightest value that is
                // still out of range.
                case 0: call.faceIndicesStart = static_cast<uint32_t>(d.faceIndices.size()); break;
                case 1: d.faceIndices[call.faceIndicesStart] = 1000; break;
                // The shift places 7 above the lowest two bits of the word, while the workload has
                // a single look-at.
                case 2: d.srcLookAtIndices[d.faceIndices[call.faceIndicesStart]] = 7 << 2; break;
                case 3: call.rdpTileIndex = 5; break;
                }
            }
            if (c.link == 4) {
                // Both calls span two transforms, but the spoiled workload has only the first: the
                // second order pair would read past its transforms.
                driver.slots[slot].framebufferPairs[pair].projections[proj].drawCalls[0].maxWorldIndex = uint16_t(w + 1);
                // The intact workload gets the second transform, so its own call stays in range
                // and only the spoiled side is short.
                if (slot != c.slot) {
                    b.addWorld(test::translation(5, 0, 0), b.addGroup(test::group(0)));
                }
            }
            // Slot 0 is swapped into the previous frame; slot 1 is the last step and remains
            // current for the checks below.
            driver.step(slot, slot != 0);
        }
        const WorkloadInterpolation &s = driver.states(1);
        EXPECT_EQ(s.lookAtStates[0].matched, c.lookAt) << c.name;
        EXPECT_EQ(s.tileStates[0].matched, c.tile) << c.name;
        EXPECT_EQ(s.worldStates[1].matched, c.world) << c.name;
        // Three world states exist only when the previous workload was the one spoiled by link 4:
        // the current one then has a second added transform, with no partner to pair with.
        if (s.worldStates.size() > 2) {
            EXPECT_FALSE(s.worldStates[2].matched) << c.name;
        }
        // Nothing is checked here: the interpolators just have to get through a frame in which
        // some states are unmatched.
        driver.display(0.5f, 0.0f);
    }
}

// A NaN difference sorts after every number and is a cut; the finite pair is still matched.
TEST_F(InterpolationRobustnessTest, NaNGroupDifferenceIsACut) {
    for (uint32_t slot : {0u, 1u}) {
        WorkloadBuilder b(driver.slots[slot]);
        const uint32_t pair = b.addPair(PairColor);
        // Of the four camera combinations, only the second camera against the second is finite,
        // with the two positions one unit apart. The current broken camera holds NaN, so its
        // difference to either previous camera is NaN.
        Matrix4 broken = cameraAt(100);
        broken[0][0] = slot == 1 ? NaN : Inf;
        b.addProjection(pair, ProjectionPerspective, b.addCamera(broken, test::perspective()));
        b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(float(slot)), test::perspective()));
        driver.step(slot, slot != 0);
    }
    // The two cameras have to form separate groups, or the broken one and the finite one would not
    // be judged apart.
    ASSERT_EQ(driver.current().perspectiveGroups.size(), 2u);
    const WorkloadInterpolation &s = driver.states(1);
    // The prepared workload already holds an entry 0, so the added cameras sit at 1 (broken) and 2
    // (finite).
    EXPECT_FALSE(s.viewProjStates[1].matched);
    ASSERT_TRUE(s.viewProjStates[2].matched);
    EXPECT_EQ(s.viewProjStates[2].previousIndex, 2u);
    driver.display(0.5f, 0.0f);
}

// Infinite projection elements (as a split merged projection leaves them) make inf - inf = NaN.
TEST_F(InterpolationRobustnessTest, InfiniteProjectionsNeverMatch) {
    for (uint32_t slot : {0u, 1u}) {
        WorkloadBuilder b(driver.slots[slot]);
        const uint32_t pair = b.addPair(PairColor);
        Matrix4 p = test::perspective();
        // Both workloads carry the same infinity and the same camera, so nothing but the
        // projection can keep them from matching.
        p[2][2] = Inf;
        b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(0), p));
        driver.step(slot, slot != 0);
    }
    EXPECT_FALSE(driver.states(1).viewProjStates[1].matched);
}

struct TileCoordinateCase {
    const char *name;
    float previous;
    float current;
    uint32_t mask;
    float step;  // expected after the current workload (the previous step is 8)
};

// Coordinates that are not finite or lie past the integers never continue; a mask of 0 compares plainly.
TEST_F(InterpolationRobustnessTest, TileCoordinatesPastTheIntegers) {
    // The expected step is 8 in each row, even for 8 to 20, where the plain difference is 12: a
    // coordinate that does not continue leaves the earlier step in place.
    const TileCoordinateCase cases[] = {
        {"infinite current", 8, Inf, 32, 8},
        {"NaN current", 8, NaN, 32, 8},
        {"huge current", 8, 3e38f, 32, 8},
        {"mask 0 continuing", 8, 16, 0, 8},
        {"mask 0 moving", 8, 20, 0, 8},
    };
    for (const TileCoordinateCase &c : cases) {
        driver.restart();
        // With a previous coordinate of 8 the workloads hold 0, 8 and the current value, so the
        // second matching establishes the step of 8 before the third one tests it.
        const float coordinates[3] = {c.previous - 8.0f, c.previous, c.current};
        for (uint32_t slot : {0u, 1u, 2u}) {
            WorkloadBuilder b(driver.slots[slot]);
            const uint32_t pair = b.addPair(PairColor);
            const uint32_t proj = b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(0), test::perspective()));
            b.addTile(coordinates[slot], 0.0f, slot == 0 ? 32 : c.mask);
            if (slot == 1) {
                // The previous step of 8 is taken as history even when the mask changes below.
                driver.slots[slot].drawData.rdpTiles[0].maskS = 32;
                driver.slots[slot].drawData.rdpTiles[0].maskT = 32;
            }
            DrawCall &call = b.addCall(pair, proj, 0, 0);
            call.rdpTileIndex = 0;
            call.rdpTileCount = 1;
            // Slot 1 has been matched by now, so its mask can change without touching the step
            // already found. This has to happen before the step below, which reads slot 1 as the
            // previous workload, so that both sides of the last matching have the mask under test.
            if (slot == 2) {
                driver.slots[1].drawData.rdpTiles[0].maskS = c.mask;
                driver.slots[1].drawData.rdpTiles[0].maskT = c.mask;
            }
            driver.step(slot, slot >= 2);
        }
        const TileState &t = driver.states(2).tileStates[0];
        // A bad coordinate does not stop the tile from pairing; only the step shows how the
        // coordinate was judged.
        EXPECT_TRUE(t.matched) << c.name;
        EXPECT_FLOAT_EQ(t.step[0], c.step) << c.name;
        driver.display(0.5f, 0.0f);
    }
}

// The velocities go to the uploader the matching is given, never to another one.
TEST_F(InterpolationRobustnessTest, VelocitiesUseTheGivenUploader) {
    // This uploader holds one unrelated upload during the matching. If the velocities went to it,
    // its last uploads would no longer be this single entry for flushPair.
    BufferUploader flushUploader(&device);
    BufferPair flushPair;
    std::vector<float> transforms(16, 1.0f);
    flushUploader.submit(nullptr, {{transforms.data(), 0, 16, 4, tarnel::RenderBufferFlag::STORAGE, {}, &flushPair}});
    for (uint32_t slot : {0u, 1u}) {
        WorkloadBuilder b(driver.slots[slot]);
        // No projection or draw call is added, so the group id shared by both workloads is what
        // links the two transforms.
        TransformGroup g = test::group(4);
        g.vertices = 1;
        b.addWorld(Matrix4::identity(), b.addGroup(g), 3, float(slot));
        driver.step(slot, slot != 0);
    }
    flushUploader.waitForCopies();
    // This has to be a fatal check, since the first entry of the last uploads is read below
    // without testing for an empty list.
    ASSERT_TRUE(driver.velocitiesUploaded);
    ASSERT_EQ(flushUploader.lastUploads().size(), 1u);
    EXPECT_EQ(flushUploader.lastUploads()[0].pair, &flushPair);
    const BufferUpload &v = driver.velocityUploader.lastUploads()[0];
    EXPECT_EQ(v.pair, &driver.slots[1].drawBuffers[DrawBufferSrcVel]);
    // Three vertices with three floats each make 9 elements of 4 bytes.
    EXPECT_EQ(v.end, 9u);
    EXPECT_EQ(v.stride, 4u);
    ASSERT_EQ(v.formats.size(), 1u);
    EXPECT_EQ(v.formats[0], tarnel::RenderFormat::R32_FLOAT);
    auto *gpu = static_cast<test::FakeBuffer *>(driver.slots[1].drawBuffers[DrawBufferSrcVel].uploadBuffer.get());
    ASSERT_NE(gpu, nullptr);
    float first = 0.0f;
    std::memcpy(&first, gpu->bytes.data(), 4);
    // The first vertex moves from x = 0 in slot 0 to x = 1 in slot 1, which gives a velocity of 1.
    EXPECT_FLOAT_EQ(first, 1.0f);
}

// Five of the twelve draws are special values. 3e38 is finite, but it lies far past the integer
// types and doubling it overflows to infinity.
float randomFloat(std::mt19937 &rng) {
    switch (rng() % 12) {
    case 0: return NaN;
    case 1: return Inf;
    case 2: return -Inf;
    case 3: return 0.0f;
    case 4: return 3e38f;
    default: return std::uniform_real_distribution<float>(-600.0f, 600.0f)(rng);
    }
}

Matrix4 randomMatrix(std::mt19937 &rng) {
    Matrix4 m = rng() % 3 == 0 ? Matrix4::identity() : test::rotationY(float(rng() % 628) / 100.0f, float(rng() % 40));
    if (rng() % 4 == 0) {
        m[rng() % 4][rng() % 4] = randomFloat(rng);
    }
    // Negating the first row mirrors the matrix, which flips the sign of its determinant.
    if (rng() % 8 == 0) {
        m = test::scaled(m, -1, 1, 1);
    }
    return m;
}

// Random workloads with NaN and infinite matrices, random group modes and ids, counts that differ
// between workloads, indices past every list and wraps of 0.
void randomWorkload(Workload &w, std::mt19937 &rng) {
    WorkloadBuilder b(w);
    DrawData &d = w.drawData;
    const uint32_t groups = rng() % 6;
    for (uint32_t i = 0; i < groups; i++) {
        TransformGroup g;
        // Most draws come from a few fixed ids, so neighbouring workloads often share ids and one
        // workload can hold duplicates.
        const uint32_t ids[] = {0, 0xFFFFFFFF, 1, 2, 3, uint32_t(rng())};
        g.id = ids[rng() % 6];
        // The 13 must not exceed the bytes that attributes() points at. Three in four bytes are 0
        // to 2, the rest take any value.
        for (uint8_t *a = g.attributes(); a < g.attributes() + 13; a++) {
            *a = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
        }
        b.addGroup(g);
    }
    const uint32_t cameras = 1 + rng() % 5;
    for (uint32_t i = 0; i < cameras; i++) {
        // The group index reaches beyond the groups just added: with 2 groups it runs from 0 to 4.
        b.addCamera(randomMatrix(rng), rng() % 5 == 0 ? randomMatrix(rng) : test::perspective(), rng() % (groups + 3));
    }
    const uint32_t worlds = rng() % 12;
    for (uint32_t i = 0; i < worlds; i++) {
        // The look-at words 0 to 15 give indices 0 to 3 above the lowest two bits, while at most
        // three look-ats are added below, so index 3 is out of range.
        b.addWorld(randomMatrix(rng), rng() % (groups + 3), rng() % 5, randomFloat(rng), randomFloat(rng),
                   static_cast<uint16_t>(rng() % 16));
    }
    const uint32_t tiles = rng() % 5;
    for (uint32_t i = 0; i < tiles; i++) {
        b.addTile(randomFloat(rng), randomFloat(rng), rng() % 3 == 0 ? 0 : 32, rng() % 2);
        d.rdpTiles.back().cms = rng() % 4 == 0 ? 1 : 0;
        d.rdpTiles.back().shiftScaleS = rng() % 6 == 0 ? NaN : 1.0f;
    }
    const uint32_t lookAts = rng() % 4;
    for (uint32_t i = 0; i < lookAts; i++) {
        b.addLookAt({randomFloat(rng), 0, 0}, {0, randomFloat(rng), 0});
    }
    const uint32_t pairs = 1 + rng() % 3;
    for (uint32_t p = 0; p < pairs; p++) {
        const uint32_t pair = b.addPair(PairColor + 0x40000 * (rng() % 2), rng() % 2, 320, rng() % 2 == 0);
        const uint32_t projections = rng() % 4;
        for (uint32_t j = 0; j < projections; j++) {
            const uint32_t proj = b.addProjection(pair, 1 + rng() % 4, rng() % (cameras + 3));
            const uint32_t calls = rng() % 6;
            for (uint32_t k = 0; k < calls; k++) {
                const uint16_t lo = static_cast<uint16_t>(rng() % (worlds + 3));
                const uint16_t hi = static_cast<uint16_t>(rng() % 8 == 0 ? 0xFFFF : lo + rng() % 3);
                // The reference points into the projection's call list, so it is used up before
                // the next addCall can grow that list.
                DrawCall &call = b.addCall(pair, proj, lo, hi, 1 + rng() % 2, rng() % 2 == 0 ? 0x60000 : 0);
                call.rdpTileIndex = rng() % (tiles + 2);
                // The huge count makes a 32-bit end wrap around: a start of 3 plus 0xFFFFFFFF
                // gives 2, which looks like a valid end.
                call.rdpTileCount = rng() % 8 == 0 ? 0xFFFFFFFF : rng() % 3;
                call.faceIndicesStart = rng() % 3 == 0 ? rng() : call.faceIndicesStart;
            }
            if (rng() % 6 == 0) {
                w.framebufferPairs[pair].projections[proj].scissor = FixedRect();
            }
        }
    }
    const float wraps[] = {0.0f, 8092.0f, NaN, Inf, -5.0f};
    w.texcoordWrap[0] = wraps[rng() % 5];
    w.texcoordWrap[1] = wraps[rng() % 5];
    w.freeCamera = rng() % 8 == 0;
    // The lists are damaged only now because the builder appends to them and addCall reads the
    // vertex starts. Half the velocities leaves later vertices without one.
    if (rng() % 5 == 0 && !d.srcVel.empty()) {
        d.srcVel.resize(d.srcVel.size() / 2);
    }
    if (rng() % 5 == 0 && !d.srcTcVel.empty()) {
        // Each vertex has two values, so dropping one cuts the last vertex's pair in half.
        d.srcTcVel.resize(d.srcTcVel.size() - 1);
    }
    if (rng() % 5 == 0 && d.worldTransformVertexIndices.size() > 1) {
        d.worldTransformVertexIndices[1] = rng();
    }
    if (rng() % 6 == 0) {
        // At least one camera was added above, so back() has an element to overwrite.
        d.viewProjTransformGroupIndices.back() = rng();
    }
    if (rng() % 8 == 0) {
        d.clipRatios.resize(d.clipRatios.size() / 2);
    }
}

TEST_F(InterpolationRobustnessTest, SeededRandomWorkloads) {
    // The fixed seed repeats the same workloads on each run of one build. An extra draw in any of
    // the helpers shifts everything drawn after it.
    std::mt19937 rng(20261217);
    for (uint32_t i = 0; i < 400; i++) {
        const uint32_t slot = i % 4;
        randomWorkload(driver.slots[slot], rng);
        // One workload in eight is built but not matched, so display also meets frames that have
        // no previous frame to blend with.
        driver.process(slot, rng() % 8 != 0);
        const float weights[] = {0.0f, 0.5f, 1.0f, NaN};
        // The current weight can be NaN; the previous one is drawn from the first three only, and
        // may exceed the current weight.
        driver.display(weights[rng() % 4], weights[rng() % 3], rng() % 2 == 0 ? 1.0f : 1.333f);
        driver.finish();
    }
}

// The child half of the diagnostics test: 256 cuts in one matching, then three matches.
TEST(InterpolationDiagnostics, Child) {
    if (std::getenv("ZAPH_INTERPOLATION_DIAGNOSTICS_CHILD") == nullptr) {
        GTEST_SKIP() << "runs as a subprocess of the diagnostics test";
    }
    FakeDevice device;
    InterpolationDriver driver(&device);
    for (uint32_t slot : {0u, 1u}) {
        WorkloadBuilder b(driver.slots[slot]);
        const uint32_t pair = b.addPair(PairColor);
        for (uint32_t k = 0; k < 16; k++) {
            // Cameras stand 2000 apart and the second workload is shifted by 600, so the closest
            // pairs differ by 600 and the next by 1400. All 16 x 16 = 256 combinations are past
            // the limit of 512.
            b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(float(k) * 2000.0f + float(slot) * 600.0f), test::perspective()));
        }
        driver.process(slot);
        driver.finish();
    }
    for (uint32_t slot : {2u, 3u, 0u, 1u}) {
        WorkloadBuilder b(driver.slots[slot]);
        const uint32_t pair = b.addPair(PairColor);
        // The positions are indexed by slot, so in the order 2, 3, 0, 1 the camera stands at 4, 6,
        // 0 and 2. Slot 2 follows the 16 distant cameras, the nearest at 600, and is cut again;
        // the next three differ by 2, 6 and 2 and match.
        const float x[] = {0.0f, 2.0f, 4.0f, 6.0f};
        b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(x[slot]), test::perspective()));
        driver.process(slot);
        driver.finish();
    }
    // This goes to standard output, which the parent does not capture, so it never mixes with the
    // lines being counted.
    std::printf("cuts=%llu matches=%llu\n", static_cast<unsigned long long>(sceneCutLinesPrinted()),
                static_cast<unsigned long long>(sceneMatchLinesPrinted()));
}

// Runs the child case with the given environment additions and returns its standard error.
std::string runChild(const std::vector<std::string> &extraEnvironment) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        // A setting inherited from the parent's environment is dropped, so the child sees only the
        // one the caller passes. 34 is the length of the name with its equals sign.
        if (std::strncmp(*e, "VORNAK2_INTERPOLATION_DIAGNOSTICS=", 34) != 0) {
            env.emplace_back(*e);
        }
    }
    env.emplace_back("ZAPH_INTERPOLATION_DIAGNOSTICS_CHILD=1");
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char *> envp;
    for (std::string &s : env) {
        // These pointers refer to the strings' own storage, so env must be complete by now;
        // growing it later could move them.
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    // On Linux this path names the running binary, and the spawned process resolves it to the same
    // test program.
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=InterpolationDiagnostics.Child";
    char *argv[] = {program.data(), filter.data(), nullptr};
    int fds[2];
    // The checks here are non-fatal because a fatal one needs a function that returns void.
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to be closed before reading, or read would never report the end
    // of the stream and the loop would hang.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    // The pipe is drained before waiting for the child: in the other order, a child that filled
    // the pipe would block while the parent waited for it to exit.
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

std::vector<std::string> linesWith(const std::string &text, const std::string &prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can only find the prefix at the very start of the
        // line.
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(InterpolationDiagnostics, LinesAreCappedAndCountedApart) {
    // Any value but "" and "0" turns the lines on.
    for (const char *value : {"VORNAK2_INTERPOLATION_DIAGNOSTICS=1", "VORNAK2_INTERPOLATION_DIAGNOSTICS=yes"}) {
        const std::string err = runChild({value});
        const std::vector<std::string> cuts = linesWith(err, "[zaph:scene-cut]");
        const std::vector<std::string> matches = linesWith(err, "[zaph:scene-match]");
        // The child makes 256 cuts and then 16 more, but only 240 lines are printed. The check is
        // fatal because element 239 is read below.
        ASSERT_EQ(cuts.size(), 240u) << value;
        EXPECT_EQ(cuts[0], "[zaph:scene-cut] #1 current=0 previous=0 difference=600.000000 limit=512");
        EXPECT_EQ(cuts[239].rfind("[zaph:scene-cut] #240 ", 0), 0u);
        // The matches come after the cut lines have reached their cap, yet all three are printed
        // and numbered from 1.
        ASSERT_EQ(matches.size(), 3u);
        EXPECT_EQ(matches[0], "[zaph:scene-match] #1 current=0 previous=0 difference=2.000000");
        EXPECT_EQ(matches[2].rfind("[zaph:scene-match] #3 ", 0), 0u);
    }
    for (const std::vector<std::string> &off : std::vector<std::vector<std::string>>{
             {}, {"VORNAK2_INTERPOLATION_DIAGNOSTICS="}, {"VORNAK2_INTERPOLATION_DIAGNOSTICS=0"}}) {
        const std::string quiet = runChild(off);
        // The shorter prefix covers both kinds of line, while other output on standard error is
        // allowed.
        EXPECT_TRUE(linesWith(quiet, "[zaph:scene").empty()) << (off.empty() ? "unset" : off[0]);
    }
}

} // namespace
} // namespace Zaph
