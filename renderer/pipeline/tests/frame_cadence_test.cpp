/*
 * Tests how the frame pipeline decides what to show: the scale, aspect and target rate taken from
 * settings and window, the number and weights of the frames made for a workload, and the
 * framebuffer chosen as the key for interpolation. These build on each other, as a cadence plans
 * several frames only with a target rate and a key framebuffer. FrameCadence keeps running sums
 * and FrameSharedResources keeps address sets and marks between calls, so the order of calls
 * within a test matters. Environment switches are read once per process, so their tests run in
 * child processes. One test runs two threads against the shared targets.
 */
#include "renderer/pipeline/frame_cadence.h"
#include "renderer/pipeline/present_selection.h"
#include "renderer/dl/state.h"
#include "renderer/pipeline/frames_on_screen.h"
#include "renderer/dl/tests/fake_present.h"
#include "renderer/dl/tests/vi_views.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace Zaph {
namespace {

using AR = UserConfiguration::AspectRatio;
using Res = UserConfiguration::Resolution;
using RR = UserConfiguration::RefreshRate;

// Each row is one mix of view, settings and window with its expected result. The integer window
// scale is the window height over the view's lines, rounded up: 1080 / 240 = 4.5 gives 5. A view
// of fewer than 60 lines counts as 60, so 480 lines of window give 8 for a view of 20 lines, not
// 24.
TEST(WorkloadParams, SettingsTable) {
    struct Case {
        const char *name;
        uint32_t viewW, viewH;
        AR aspect;
        // Matters only with a manual aspect; NaN or a negative value falls back to the source
        // aspect.
        double aspectTarget;
        AR ext;
        double extTarget;
        Res resolution;
        double multiplier;
        RR refresh;
        int32_t refreshTarget;
        // Window width, window height and display rate. A width of 0 means no usable window, so
        // expanding leaves the aspect alone and the extended fraction is 0; a rate of 0 means
        // unknown.
        WorkloadDisplay display;
        // The horizontal scale also carries the change of aspect: going from 4:3 to 2.0 multiplies
        // it by 1.5. The extended fraction is how far the extended aspect goes from source to
        // target, held within 0 and 1: 5/3 lies halfway from 4/3 to 2, which gives 0.5, and 3.0
        // gives 1.
        float sourceAspect, targetAspect, extendedFraction, scaleX, scaleY;
        // A manual rate is limited by a known display rate, so 144 on a 60 Hz display gives 60,
        // while a display rate of 0 sets no limit. The original rate is reported as 0, which means
        // no target.
        uint32_t targetRate;
    } cases[] = {
        // An inactive VI's {480, 360} view: 4:3 and 360 lines, so a 1080 window gives 3.
        {"inactive", 480, 360, AR::Original, 0, AR::Original, 0, Res::WindowIntegerScale, 0, RR::Original, 0,
         {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 3, 3, 0},
        {"window scale 240 lines", 320, 240, AR::Original, 0, AR::Original, 0, Res::WindowIntegerScale, 0,
         RR::Original, 0, {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 5, 5, 0},
        {"tiny view uses 60 lines", 80, 20, AR::Original, 0, AR::Original, 0, Res::WindowIntegerScale, 0,
         RR::Original, 0, {640, 480, 60}, 4.0f, 4.0f, 0, 8, 8, 0},
        {"original resolution", 320, 240, AR::Original, 0, AR::Original, 0, Res::Original, 7, RR::Original, 0,
         {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 0},
        {"manual fractional multiplier", 320, 240, AR::Original, 0, AR::Original, 0, Res::Manual, 1.5,
         RR::Original, 0, {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1.5f, 1.5f, 0},
        {"expand to the window", 320, 240, AR::Expand, 0, AR::Original, 0, Res::Original, 1, RR::Original, 0,
         {1920, 1080, 60}, 4.0f / 3.0f, 16.0f / 9.0f, 0, 4.0f / 3.0f, 1, 0},
        {"expand never narrows", 320, 240, AR::Expand, 0, AR::Original, 0, Res::Original, 1, RR::Original, 0,
         {1000, 1000, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 0},
        {"expand without a window", 320, 240, AR::Expand, 0, AR::Original, 0, Res::Original, 1, RR::Original, 0,
         {0, 0, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 0},
        {"manual aspect", 320, 240, AR::Manual, 2.0, AR::Original, 0, Res::Original, 1, RR::Original, 0,
         {1920, 1080, 60}, 4.0f / 3.0f, 2.0f, 0, 1.5f, 1, 0},
        {"extended full", 320, 240, AR::Manual, 2.0, AR::Expand, 0, Res::Original, 1, RR::Original, 0,
         {1920, 1080, 60}, 4.0f / 3.0f, 2.0f, 1, 1.5f, 1, 0},
        {"extended fraction", 320, 240, AR::Manual, 2.0, AR::Manual, 5.0 / 3.0, Res::Original, 1, RR::Original,
         0, {1920, 1080, 60}, 4.0f / 3.0f, 2.0f, 0.5f, 1.5f, 1, 0},
        {"extended beyond the target clamps", 320, 240, AR::Manual, 2.0, AR::Manual, 3.0, Res::Original, 1,
         RR::Original, 0, {1920, 1080, 60}, 4.0f / 3.0f, 2.0f, 1, 1.5f, 1, 0},
        {"extended without a wider target", 320, 240, AR::Original, 0, AR::Manual, 2.0, Res::Original, 1,
         RR::Original, 0, {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 0},
        {"extended without a window", 320, 240, AR::Manual, 2.0, AR::Manual, 5.0 / 3.0, Res::Original, 1,
         RR::Original, 0, {0, 1080, 60}, 4.0f / 3.0f, 2.0f, 0, 1.5f, 1, 0},
        {"display rate", 320, 240, AR::Original, 0, AR::Original, 0, Res::Original, 1, RR::Display, 0,
         {1920, 1080, 75}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 75},
        {"manual rate lowered to the display", 320, 240, AR::Original, 0, AR::Original, 0, Res::Original, 1,
         RR::Manual, 144, {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 60},
        {"manual rate on an unknown display", 320, 240, AR::Original, 0, AR::Original, 0, Res::Original, 1,
         RR::Manual, 144, {1920, 1080, 0}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 144},
        // Bad input: a view of width 0, a multiplier of 0 or NaN, an aspect target of NaN or -1.
        {"zero width view", 0, 240, AR::Original, 0, AR::Original, 0, Res::WindowIntegerScale, 0, RR::Original,
         0, {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 3, 3, 0},
        {"zero multiplier", 320, 240, AR::Original, 0, AR::Original, 0, Res::Manual, 0, RR::Original, 0,
         {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 0},
        {"NaN multiplier", 320, 240, AR::Original, 0, AR::Original, 0, Res::Manual, NAN, RR::Original, 0,
         {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 0},
        {"NaN aspect target", 320, 240, AR::Manual, NAN, AR::Original, 0, Res::Original, 1, RR::Original, 0,
         {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 0},
        {"negative aspect target", 320, 240, AR::Manual, -1.0, AR::Manual, NAN, Res::Original, 1, RR::Original,
         0, {1920, 1080, 60}, 4.0f / 3.0f, 4.0f / 3.0f, 0, 1, 1, 0},
    };
    // The zero-width row shows that a bad view is replaced as a whole by 480x360: its own 240
    // lines would give a scale of 5, but 3 is expected.
    for (const Case &c : cases) {
        UserConfiguration config;
        config.aspectRatio = c.aspect;
        config.aspectTarget = c.aspectTarget;
        config.extAspectRatio = c.ext;
        config.extAspectTarget = c.extTarget;
        config.resolution = c.resolution;
        config.resolutionMultiplier = c.multiplier;
        config.refreshRate = c.refresh;
        config.refreshRateTarget = c.refreshTarget;
        config.downsampleMultiplier = 2;
        const WorkloadParams p =
            computeWorkloadParams(c.viewW, c.viewH, config, true, c.display, true);
        EXPECT_FLOAT_EQ(p.sourceAspect, c.sourceAspect) << c.name;
        EXPECT_FLOAT_EQ(p.targetAspect, c.targetAspect) << c.name;
        // Derived from the two expected aspects, so the table needs no column for it.
        EXPECT_FLOAT_EQ(p.aspectScale, c.targetAspect / c.sourceAspect) << c.name;
        EXPECT_FLOAT_EQ(p.extendedFraction, c.extendedFraction) << c.name;
        EXPECT_FLOAT_EQ(p.resolutionScale.x, c.scaleX) << c.name;
        EXPECT_FLOAT_EQ(p.resolutionScale.y, c.scaleY) << c.name;
        EXPECT_EQ(p.resolutionScale.z, 0.0f);
        EXPECT_EQ(p.targetRate, c.targetRate) << c.name;
        EXPECT_EQ(p.downsampleMultiplier, 2u);
        EXPECT_TRUE(std::isfinite(p.resolutionScale.x) && p.resolutionScale.x > 0) << c.name;
    }
}

// The settings alone would give 120, below the display's 144; the last argument overrides them.
TEST(WorkloadParams, DisallowedInterpolationZeroesTheRate) {
    UserConfiguration config;
    config.refreshRate = RR::Manual;
    config.refreshRateTarget = 120;
    const WorkloadParams p = computeWorkloadParams(320, 240, config, true, {1280, 720, 144}, false);
    EXPECT_EQ(p.targetRate, 0u);
}

// The rule the settings step runs, from the environment; the switches are read once per process,
// so each case runs in a child of its own.
TEST(WorkloadParamsDeathTest, InterpolationSwitchValues) {
    // In this style the child starts the test program afresh instead of only forking, so it cannot
    // inherit a switch value that the parent has already read and kept.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A switch is on when it is set, not empty and not exactly "0", so "00" and "yes" are on.
    // Either of the first two switches allows interpolation, and the third, when on, overrides
    // them.
    struct Case {
        const char *interpolate, *authored, *disable;
        bool allowed;
    } cases[] = {
        {nullptr, nullptr, nullptr, false}, {"1", nullptr, nullptr, true},  {"0", nullptr, nullptr, false},
        {"", nullptr, nullptr, false},      {"0", "1", nullptr, true},      {nullptr, "yes", nullptr, true},
        {"1", nullptr, "1", false},         {"1", nullptr, "0", true},      {"1", nullptr, "", true},
        {"00", nullptr, nullptr, true},
    };
    auto child = [](const Case &c) {
        const std::pair<const char *, const char *> switches[] = {{"VORNAK2_ZAPH_INTERPOLATE", c.interpolate},
                                                                  {"VORNAK2_AUTHORED_CADENCE", c.authored},
                                                                  {"VORNAK2_DISABLE_INTERPOLATION", c.disable}};
        // Switches that a case leaves null are removed, or a value inherited from the shell
        // running the tests could decide the result.
        for (const auto &[name, value] : switches) {
            if (value != nullptr) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
        // The parent sees only the exit code, so the comparison is made here and reported as 0 for
        // a match.
        std::exit(interpolationAllowedByEnvironment() == c.allowed ? 0 : 1);
    };
    for (const Case &c : cases) {
        // The empty pattern accepts whatever the child prints; only the exit code counts.
        EXPECT_EXIT(child(c), testing::ExitedWithCode(0), "")
            << (c.interpolate ? c.interpolate : "-") << " " << (c.authored ? c.authored : "-") << " "
            << (c.disable ? c.disable : "-");
    }
}

// The switches are read once per process: each case runs in a child of its own.
TEST(WorkloadParamsDeathTest, EnvironmentIsReadOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [](const char *value, bool expected) {
        if (value != nullptr) {
            ::setenv("VORNAK2_ZAPH_INTERPOLATE", value, 1);
        } else {
            ::unsetenv("VORNAK2_ZAPH_INTERPOLATE");
        }
        ::unsetenv("VORNAK2_AUTHORED_CADENCE");
        ::unsetenv("VORNAK2_DISABLE_INTERPOLATION");
        // The first call reads the environment. The switch is then turned the other way, so a
        // second reading would give the opposite answer.
        const bool first = interpolationAllowedByEnvironment();
        ::setenv("VORNAK2_ZAPH_INTERPOLATE", expected ? "0" : "1", 1);
        const bool second = interpolationAllowedByEnvironment();
        // Both answers must match the value set before the first call.
        std::exit(first == expected && second == expected ? 0 : 1);
    };
    EXPECT_EXIT(child("1", true), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(child("0", false), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(child(nullptr, false), testing::ExitedWithCode(0), "");
}

TEST(WorkloadParams, UpdatePublishesAndDiscards) {
    FrameSharedResources shared;
    shared.userConfig.resolution = Res::Manual;
    shared.userConfig.resolutionMultiplier = 2.0;
    shared.userConfig.idleWorkActive = false;
    shared.swapChainWidth = 1280;
    shared.swapChainHeight = 720;
    shared.discardFramebuffers = true;
    // One entry in each shared store, so that the checks after the update can show that both were
    // emptied.
    shared.presentFramebuffers.get(0x100000, 2, 320, 240);
    shared.targetManager.get({0x100000, 320, 2, 1});
    int discards = 0;
    int idleCalls = 0;
    // Starts as the opposite of the configured value, so the later check proves that the hook
    // passed the setting on.
    bool idleValue = true;
    WorkloadParamsHooks hooks{[&] { discards++; }, [&](bool on) {
                                  idleCalls++;
                                  idleValue = on;
                              }};
    const uint32_t view[4] = {320, 240, 0, 0};
    WorkloadParams params;
    // The first update publishes the scale, discards once and passes on the idle setting.
    updateWorkloadParams(shared, view, params, hooks);
    EXPECT_EQ(shared.resolutionScale, (Float4{2, 2, 0, 0}));
    EXPECT_EQ(discards, 1);
    EXPECT_FALSE(shared.discardFramebuffers);
    EXPECT_EQ(shared.presentFramebuffers.find(0x100000), nullptr);
    EXPECT_EQ(shared.targetManager.size(), 0u);
    EXPECT_EQ(idleCalls, 1);
    EXPECT_FALSE(idleValue);

    // A discard request alone also discards, once.
    shared.userConfigChanged = false;
    shared.discardRequest = true;
    updateWorkloadParams(shared, view, params, hooks);
    EXPECT_EQ(discards, 2);
    EXPECT_FALSE(shared.discardRequest);
    // The request was used up by the update before, so this one discards nothing. The idle hook's
    // count also stays at 1 through both later updates.
    updateWorkloadParams(shared, view, params, hooks);
    EXPECT_EQ(discards, 2);
    EXPECT_EQ(idleCalls, 1);
}

// A settings change discards the shared targets on the workload thread while the Gfx Thread's
// screen update draws the game's CPU writes into them (run under ThreadSanitizer in CI).
TEST(WorkloadParams, DiscardWaitsForTheScreenUpdatesDrawingIntoTheTargets) {
    FramesOnScreen frames;
    FrameSharedResources &shared = *frames.shared;
    std::vector<uint8_t> ram(0x400000);
    State state(ram.data(), ram.size(), nullptr, nullptr);
    ZaphTest::FakePresent present;
    const VI vi = ZaphTest::view16(0x100000);
    Framebuffer &shown = state.framebufferManager.get(0x100000, 2, 320, 240);
    // The framebuffer covers 153600 bytes from 0x100000, so the word written at offset 64 in each
    // round falls inside it.
    shown.ramBytes = 320 * 240 * 2;
    // The frames on screen draw the changed framebuffer into its shared target, as their GPU
    // comparison does, under the renderer mutex and the present queue's operations lock.
    auto held = [](std::mutex &m) {
        bool taken = false;
        // The attempt is made from another thread because calling try_lock on a std::mutex that
        // the calling thread already owns is undefined. That thread must also be the one to
        // unlock, and the join makes its answer visible here.
        std::thread([&] {
            taken = m.try_lock();
            if (taken) m.unlock();
        }).join();
        return !taken;
    };
    std::atomic<uint32_t> drawn{0};
    // Runs on the gfx thread inside the screen update. It stands in for the GPU comparison and
    // touches the shared target, which the discards on the main thread destroy, so both locks must
    // be held here.
    frames.recordCPUWrites = [&](Framebuffer &changed, std::vector<FramebufferOperation> &operations) {
        EXPECT_TRUE(held(shared.rendererMutex));
        EXPECT_TRUE(held(frames.present.framebufferMutex()));
        RenderTarget &target = shared.targetManager.get({changed.address, changed.width, changed.siz, 1});
        target.markDirty();
        // Counted so that the end of the test can show that no screen update skipped its drawing.
        drawn++;
        operations.push_back(FramebufferOperation::makeWriteChanges(changed.address, 1));
    };
    StatePorts ports;
    ports.present = &present;
    ports.drawCPUWrites = [&frames](FramebufferManager &framebuffers, const RDRAM &rdram, Framebuffer &framebuffer,
                                    std::vector<FramebufferOperation> &operations) {
        frames.drawCPUWrites(framebuffers, rdram, framebuffer, operations);
    };
    state.connect(std::move(ports));

    constexpr uint32_t Rounds = 200;
    // Holds the main thread back until the first update is done, so that the discards overlap the
    // rest instead of all running before the gfx thread starts.
    std::atomic<bool> started{false};
    std::thread gfx([&] {
        // The memory starts as zeros and each round writes i + 1, so the word differs from its old
        // value every time and every update has a change to draw.
        for (uint32_t i = 0; i < Rounds; i++) {
            // The game writes the shown framebuffer by CPU before every screen update.
            state.rdram.setWord(0x100000 + 64, i + 1);
            state.updateScreen(vi, false);
            started = true;
        }
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    const uint32_t view[4] = {320, 240, 0, 0};
    WorkloadParams params;
    for (uint32_t i = 0; i < Rounds; i++) {
        {
            // The scope ends the lock before updateWorkloadParams is called, so the request is set
            // under configMutex but the update starts without it.
            std::lock_guard<std::mutex> lock(shared.configMutex);
            shared.discardRequest = true;
        }
        // The hooks are left empty: this test is about the shared targets, not the callbacks.
        updateWorkloadParams(shared, view, params, {});
    }
    // Both totals are complete only after the join. Equal totals mean that the discards made no
    // screen update lose its drawing or its present.
    gfx.join();
    EXPECT_EQ(drawn.load(), Rounds);
    EXPECT_EQ(present.advances, Rounds);
}

// Cadence.

struct FrameRow {
    float previous, current;
};

// Plans each workload and then takes exactly as many weights as the plan has frames, since both
// steps work on the cadence's running sums. The cadence belongs to the caller, so a later call
// goes on from where this one stopped. Returns one list of weights per workload.
std::vector<std::vector<FrameRow>> runCadence(FrameCadence &cadence, uint32_t source, uint32_t target,
                                              int workloads, bool key = true) {
    std::vector<std::vector<FrameRow>> out;
    for (int w = 0; w < workloads; w++) {
        const FrameCadence::Plan plan = cadence.plan(source, target, false, key);
        std::vector<FrameRow> frames;
        for (uint32_t n = 0; n < plan.frames; n++) {
            const FrameWeights weights = cadence.nextWeights(plan, source, target, false, 0.0f);
            frames.push_back({weights.previous, weights.current});
        }
        out.push_back(frames);
    }
    return out;
}

// 60 / 30 gives two frames per workload with nothing left over, so all three workloads have the
// same weights.
TEST(FrameCadence, ThirtyToSixty) {
    FrameCadence cadence;
    const auto rows = runCadence(cadence, 30, 60, 3);
    for (const auto &frames : rows) {
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_FLOAT_EQ(frames[0].previous, 0.0f);
        EXPECT_FLOAT_EQ(frames[0].current, 0.5f);
        EXPECT_FLOAT_EQ(frames[1].previous, 0.5f);
        EXPECT_FLOAT_EQ(frames[1].current, 1.0f);
    }
    // With interpolation a frame lasts one period of the target rate, not of the source rate.
    const FrameCadence::Plan plan = cadence.plan(30, 60, false, true);
    EXPECT_FLOAT_EQ(plan.frameTime, 1.0f / 60.0f);
}

// Three frames per workload, each a third further on; the last one lands on the workload's own
// state.
TEST(FrameCadence, TwentyToSixty) {
    FrameCadence cadence;
    const auto rows = runCadence(cadence, 20, 60, 2);
    for (const auto &frames : rows) {
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_NEAR(frames[0].current, 1.0f / 3.0f, 1e-6);
        EXPECT_NEAR(frames[1].current, 2.0f / 3.0f, 1e-6);
        EXPECT_FLOAT_EQ(frames[2].current, 1.0f);
    }
}

// The first frame of most workloads starts below 0 before clamping: computed signed, it clamps to
// 0 and the weights rise by 30/144 from frame to frame.
TEST(FrameCadence, ThirtyTo144RepeatsEveryFiveWorkloads) {
    FrameCadence cadence;
    const auto rows = runCadence(cadence, 30, 144, 10);
    // Each workload adds 144 to one sum and each frame takes 30 from it. The first has room for 4
    // frames (120 of 144), the second reaches 288 and 9 frames in all, so it gets 5. After five
    // workloads 720 / 30 = 24 leaves no remainder and the pattern starts again.
    const size_t counts[] = {4, 5, 5, 5, 5, 4, 5, 5, 5, 5};
    std::vector<float> currents;
    for (size_t w = 0; w < rows.size(); w++) {
        EXPECT_EQ(rows[w].size(), counts[w]) << w;
        for (const FrameRow &row : rows[w]) {
            currents.push_back(row.current);
        }
        EXPECT_FLOAT_EQ(rows[w][0].previous, 0.0f) << w;
    }
    // The fifth value is the first frame of the second workload: five frames make 150, which is 6
    // past the first workload's 144, hence 6/144. Its start, 120 - 144 = -24, is what gets
    // clamped.
    const float expected[] = {30 / 144.f, 60 / 144.f, 90 / 144.f, 120 / 144.f, 6 / 144.f, 36 / 144.f};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_NEAR(currents[i], expected[i], 1e-6) << i;
    }
    EXPECT_NEAR(currents[0], 0.208f, 1e-3);
    EXPECT_NEAR(currents[4], 0.042f, 1e-3);
    EXPECT_NEAR(currents[5], 0.25f, 1e-3);
    // Within a workload each frame starts where the previous one ended.
    EXPECT_FLOAT_EQ(rows[1][1].previous, rows[1][0].current);
    // Ten workloads of 144 make 1440, and 1440 / 30 = 48 frames, so none is lost or shown twice.
    EXPECT_EQ(currents.size(), 48u);
}

TEST(FrameCadence, PlainWorkloads) {
    // In each of these cases the plan is a single frame that is not interpolated. It lasts one
    // source period, or 1/30 s when the source rate is 0. A held workload takes its weights from
    // the caller, 0.25 giving 0.75 and 0.25, and a NaN weight falls back to showing the current
    // state in full.
    struct Case {
        const char *name;
        uint32_t source, target;
        bool held, key;
        float heldWeight;
        float frameTime, previous, current;
    } cases[] = {
        {"source 0", 0, 60, false, true, 0, 0.033333335f, 0, 1},
        {"no target", 30, 0, false, true, 0, 1 / 30.f, 0, 1},
        {"equal rates", 30, 30, false, true, 0, 1 / 30.f, 0, 1},
        {"no key framebuffer", 30, 60, false, false, 0, 1 / 30.f, 0, 1},
        {"held", 30, 60, true, true, 0.25f, 1 / 30.f, 0.75f, 0.25f},
        {"held NaN weight", 30, 60, true, true, NAN, 1 / 30.f, 0, 1},
    };
    for (const Case &c : cases) {
        // A fresh cadence for each case, so that no sums carry over from the one before.
        FrameCadence cadence;
        const FrameCadence::Plan plan = cadence.plan(c.source, c.target, c.held, c.key);
        EXPECT_FALSE(plan.interpolate) << c.name;
        EXPECT_EQ(plan.frames, 1u) << c.name;
        EXPECT_FLOAT_EQ(plan.frameTime, c.frameTime) << c.name;
        const FrameWeights weights = cadence.nextWeights(plan, c.source, c.target, c.held, c.heldWeight);
        EXPECT_FLOAT_EQ(weights.previous, c.previous) << c.name;
        EXPECT_FLOAT_EQ(weights.current, c.current) << c.name;
    }
}

TEST(FrameCadence, SumsRestartWhenRatesChangeAndSurviveWithoutTarget) {
    FrameCadence cadence;
    // One workload adds 144 and its four frames use 120, which leaves 24 for the next.
    runCadence(cadence, 30, 144, 1);
    EXPECT_EQ(cadence.targetAccumulator, 144u);
    // No target rate leaves the sums alone.
    cadence.plan(30, 0, false, true);
    EXPECT_EQ(cadence.targetAccumulator, 144u);
    EXPECT_EQ(cadence.sourceConsumed, 120u);
    // The same pair continues; another pair restarts.
    runCadence(cadence, 30, 144, 1);
    // 144 + 144: the plan without a target in between did not break the run.
    EXPECT_EQ(cadence.targetAccumulator, 288u);
    // Continuing would have given 432; the new source rate starts again from 0 and adds one
    // workload.
    runCadence(cadence, 20, 144, 1);
    EXPECT_EQ(cadence.targetAccumulator, 144u);
    EXPECT_EQ(cadence.cadenceSourceRate, 20u);
    // A workload that does not interpolate with a target restarts the sums.
    cadence.plan(20, 144, true, true);
    EXPECT_EQ(cadence.targetAccumulator, 0u);
}

// Scene scan.

FramebufferPair &addPair(Workload &w, uint32_t color, uint16_t width, bool fill, uint32_t calls, uint32_t kind,
                         FixedRect rect = FixedRect(0, 0, 320 * 4, 240 * 4)) {
    // The count, not the vector's size, says how many pairs are in use, so spare slots are reused
    // before the vector grows. Growing may move the pairs, so a returned reference is good only
    // until the next call.
    if (w.framebufferPairs.size() <= w.framebufferPairCount) {
        w.framebufferPairs.resize(w.framebufferPairCount + 1);
    }
    FramebufferPair &p = w.framebufferPairs[w.framebufferPairCount++];
    // A reused slot may still hold an older pair's calls and projections.
    p.reset();
    p.colorAddress = color;
    p.colorSiz = 2;
    p.width = width;
    // The corners are in quarter pixels: 320 * 4 by 240 * 4 is a full 320x240 screen.
    p.colorArea = rect;
    // Without calls the pair gets no projection either.
    if (calls > 0) {
        p.addProjection(0, kind);
        DrawCall call;
        // A fixed size per call lets the triangle count test work out its total.
        call.triangleCount = 10;
        for (uint32_t i = 0; i < calls; i++) {
            p.addDrawCall(call);
        }
    }
    // Written after the calls are added, so the caller's choice is what the scan sees.
    p.fillOnly = fill ? 1 : 0;
    return p;
}

TEST(SceneScan, OnlyEachAddressesLastPairUpdatesTheSets) {
    FrameSharedResources shared;
    Workload w;
    // In drawing order: a scene into A, a full-screen fill of B, a fill pair into A (newest of A),
    // an empty pair into C, and a scene into B (newest of B).
    addPair(w, 0xA0000, 320, false, 2, ProjectionPerspective);
    addPair(w, 0xB0000, 320, true, 1, ProjectionRectangle);
    addPair(w, 0xA0000, 320, true, 2, ProjectionRectangle);
    addPair(w, 0xC0000, 320, false, 2, ProjectionPerspective, FixedRect::makeEmpty());
    addPair(w, 0xB0000, 320, false, 3, ProjectionPerspective);
    // These two entries play the part of the previous workload's result. The scan must move them
    // to the previous sets and build the current ones anew.
    shared.fillAddresses.insert(0xB0000);
    shared.noSceneAddresses.insert(0xA0000);
    const SceneScan scan = scanScenes(w, shared);
    // Newest first: B's last pair comes after A's. A stays listed for its earlier scene even
    // though its newest pair is a fill.
    EXPECT_EQ(shared.sceneColorAddresses, (std::vector<uint32_t>{0xB0000, 0xA0000}));
    EXPECT_EQ(shared.seenColorAddresses.size(), 2u);
    // C's only pair has calls but an empty rectangle, so its address does not count as seen.
    EXPECT_EQ(shared.seenColorAddresses.count(0xC0000), 0u);
    // A's newest pair is a fill pair with calls and no scene projection; B's newest is a scene.
    EXPECT_EQ(shared.fillAddresses.count(0xA0000), 1u);
    EXPECT_EQ(shared.fillAddresses.count(0xB0000), 0u);
    EXPECT_EQ(shared.previousFillAddresses.count(0xB0000), 1u);
    EXPECT_EQ(shared.noSceneAddresses.count(0xA0000), 1u);
    EXPECT_EQ(shared.previousNoSceneAddresses.count(0xA0000), 1u);
    EXPECT_EQ(shared.noSceneAddresses.count(0xB0000), 0u);
    EXPECT_TRUE(scan.anyEarly);
    // No framebuffer was registered for presenting, so there is none that could be the key.
    EXPECT_FALSE(scan.key.valid);
    EXPECT_EQ(scan.keyPairIndex, -1);
}

TEST(SceneScan, FullFillOfTheNewestPairExcludesTheAddress) {
    FrameSharedResources shared;
    Workload w;
    addPair(w, 0xA0000, 320, false, 2, ProjectionPerspective);
    // A full-screen fill with a single call, drawn after the scene. With two calls, as in the test
    // above, the address stayed in the list.
    addPair(w, 0xA0000, 320, true, 1, ProjectionRectangle);
    scanScenes(w, shared);
    EXPECT_TRUE(shared.sceneColorAddresses.empty());
}

TEST(SceneScan, KeyFramebufferOnlyWhenSelectedForPresent) {
    FrameSharedResources shared;
    Workload w;
    addPair(w, 0xA0000, 320, false, 2, ProjectionPerspective);
    addPair(w, 0xB0000, 320, false, 2, ProjectionPerspective);
    Framebuffer &a = shared.presentFramebuffers.get(0xA0000, 2, 320, 240);
    shared.presentFramebuffers.get(0xB0000, 2, 320, 240);
    // Both framebuffers are known but neither is marked as shown, so the scan looks them up and
    // finds no key.
    SceneScan scan = scanScenes(w, shared);
    EXPECT_FALSE(scan.key.valid);
    EXPECT_TRUE(scan.anyLookup);
    EXPECT_FALSE(scan.selectedFound);
    // Marks only A, the older pair, so the scan has to go past B to reach it.
    a.selectedForPresent = 1;
    scan = scanScenes(w, shared);
    ASSERT_TRUE(scan.key.valid);
    EXPECT_EQ(scan.key.address, 0xA0000u);
    EXPECT_EQ(scan.key.width, 320u);
    EXPECT_EQ(scan.key.siz, 2u);
    EXPECT_EQ(scan.keyPairIndex, 0);
    // The pairs are looked up from newest to oldest, so A, at index 0, comes last.
    EXPECT_EQ(scan.lastLookupAddress, 0xA0000u);
}

// Double buffering: a framebuffer becomes the key of its next workload only through a present that
// showed it, and each present clears the mark of the other scene framebuffer. While the present
// thread lags (at start-up it skips entries that newer ones overtook), the framebuffer whose entries
// were all skipped is never a key, so only every other workload interpolates until it is shown.
TEST(SceneScan, AlternatingFramebuffersBecomeKeysThroughTheirOwnPresents) {
    FrameSharedResources shared;
    // One workload for each of the two buffers, scanned in turn as a double-buffered game would
    // draw them.
    Workload intoA, intoB;
    addPair(intoA, 0xA0000, 320, false, 2, ProjectionPerspective);
    addPair(intoB, 0xB0000, 320, false, 2, ProjectionPerspective);
    FramebufferManager &fbs = shared.presentFramebuffers;
    Framebuffer &a = fbs.get(0xA0000, 2, 320, 240);
    Framebuffer &b = fbs.get(0xB0000, 2, 320, 240);
    PresentSelectionInput input;
    input.presentationMode = 1;
    // Stands for the present thread showing one framebuffer. It reads the scene and seen addresses
    // of the latest scan, so its effect on the marks depends on which workload was scanned before
    // it.
    auto show = [&](Framebuffer &fb) {
        markInterpolatedFramebuffer(fbs, &fb, &fb, shared.sceneColorAddresses, shared.seenColorAddresses,
                                    VIHistory{}, ZaphTest::view16(fb.address), input, true);
    };
    // Neither shown yet: no key.
    EXPECT_FALSE(scanScenes(intoA, shared).key.valid);
    EXPECT_FALSE(scanScenes(intoB, shared).key.valid);
    // A shown while B's workload is the latest scanned; B's entry skipped.
    show(a);
    EXPECT_TRUE(a.selectedForPresent);
    EXPECT_FALSE(b.selectedForPresent);
    // A was marked by its present, so its next workload has a key; B's entry was skipped and its
    // workload has none.
    EXPECT_TRUE(scanScenes(intoA, shared).key.valid);
    EXPECT_FALSE(scanScenes(intoB, shared).key.valid);
    // B shown at last, with A's workload the latest scanned: B is a key, and A's mark is gone.
    scanScenes(intoA, shared);
    // A's workload was scanned just before, so A is the scene framebuffer whose mark this present
    // clears.
    show(b);
    EXPECT_TRUE(scanScenes(intoB, shared).key.valid);
    EXPECT_FALSE(a.selectedForPresent);
    EXPECT_FALSE(scanScenes(intoA, shared).key.valid);
    // In order, each entry shown before its framebuffer's next workload: every workload is a key.
    for (int n = 0; n < 4; n++) {
        // The roles swap each round. For n = 0 the order is: show B, scan A's workload, show A,
        // scan B's workload.
        Workload &next = n % 2 == 0 ? intoA : intoB;
        Framebuffer &previous = n % 2 == 0 ? b : a;
        show(previous);
        scanScenes(next, shared);
        show(n % 2 == 0 ? a : b);
        // Only the second scan of a round is checked: B was shown at the start of the round, and
        // showing A in between must not have cost it the mark.
        EXPECT_TRUE(scanScenes(n % 2 == 0 ? intoB : intoA, shared).key.valid) << n;
    }
}

// Diagnostics switched on in a child process, compared line by line.
TEST(SceneScanDeathTest, PairDiagnosticLines) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variables are set inside the child, so the diagnostics stay off for the other tests in
    // the parent process.
    auto child = [] {
        ::setenv("VORNAK2_INTERPOLATION_DIAGNOSTICS", "1", 1);
        ::setenv("VORNAK2_PAIR_TRACE", "1", 1);
        FrameSharedResources shared;
        Workload w;
        addPair(w, 0xA0000, 320, false, 2, ProjectionPerspective);
        // An empty rectangle on the newest pair, to see it reported with rect_empty=1 and a size
        // of 0 by 0.
        addPair(w, 0xB0000, 320, true, 1, ProjectionRectangle, FixedRect::makeEmpty());
        scanScenes(w, shared);
        std::exit(0);
    };
    // The pattern is matched against the child's error output, with the brackets escaped because
    // they are special in a regular expression. Pair 1 is reported before pair 0, as the scan goes
    // from newest to oldest, and only pair 0 gets the last kind of line.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0),
                "\\[zaph:pair\\] workload=1 pair=1/2 color=000B0000 width=320 siz=2 rect_empty=1 early=1 scene=0 "
                "fill=1\n"
                "\\[rect\\] color=000B0000 pair=1/2 calls=1 scene=0 empty=1 w=0 h=0 fullRects=0 draw=0 fc=0 "
                "cinema=0 fade=0.000 fst=0 cam=00000000 flash=0/0 rgb=000000 fog=000000 skip=0 rebuild=0\n"
                "\\[zaph:pair\\] workload=1 pair=0/2 color=000A0000 width=320 siz=2 rect_empty=0 early=1 scene=1 "
                "fill=0\n"
                "\\[rect\\] color=000A0000 pair=0/2 calls=2 scene=1 empty=0 w=320 h=240 fullRects=0 .*\n"
                "\\[pair\\] color=000A0000 pair=0/2 calls=2 scene=1 fillRectOnly=0 fullFill=0 newest=1\n");
}

TEST(SceneScanDeathTest, TriangleCountLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        ::setenv("VORNAK2_TRI_COUNT", "1", 1);
        FrameSharedResources shared;
        Workload w;
        // Six calls of 10 triangles each over an empty rectangle, which should be reported as 60
        // triangles with empty=1.
        addPair(w, 0xA0000, 320, false, 6, ProjectionPerspective, FixedRect::makeEmpty());
        scanScenes(w, shared);
        std::exit(0);
    };
    // This is the first workload counted, n=1, so the average equals its own 60 triangles.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0),
                "\\[tri:count\\] LOST n=1 tris=60 calls=6 proj=1 avg=60 empty=1 fill=0 w=0 h=0 draw=0 cinema=0 "
                "fog=000000 cam=00000000\n");
}

} // namespace
} // namespace Zaph
