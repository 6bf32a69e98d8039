// The camera state snapshot: what the main camera's frames change, and a reader on another thread
// copying it while the game thread writes (clean under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <thread>

#include "patches/camera_snapshot.h"
#include "patches/frame_cadence.h"
#include "patches/tests/fake_shell.h"

namespace {

using namespace patches;
using namespace patches::testing;

// Every value but the fixed ones is derived from `seed`, so a test can tell which camera a
// snapshot word came from. With seed 0x10 the three bytes are 0x10, 0x11 and 0x12, the first float
// is 2064 and the word at +1280 is 7 + 0x10 = 0x17.
void fill_camera(SyntheticMemory& m, std::uint32_t camera, std::uint32_t seed) {
    for (std::uint32_t i = 0; i < 3; ++i) m.w8(camera + 1288 + i, static_cast<std::uint8_t>(seed + i));
    m.wf(camera + 1296, 2048.0f + static_cast<float>(seed));
    m.wf(camera + 44, 0.25f);
    m.wf(camera + 40, -1.5f);
    m.w32(camera + 1280, 7 + seed);
    m.w32(camera + 100, 0xAB00 + seed);
    m.w32(camera + 88, 0x80240000 + seed);
    m.w8(camera + 1338, 5);
    m.w16(camera + 3616, 1);
    m.w32(camera + 1888, 0x7FC00000);  // not finite: 0
}

// The hook takes the cinematic state from r2. The state outlasts the call: the camera hook called
// afterwards gets its own registers, where r2 can be 0 and the cinematic still counts as on.
void set_cinema(SyntheticMemory& m, bool on) {
    Regs r;
    r.set(&GuestContext::r2, on ? 1 : 0);
    hook_engine_rate_report(m.rdram(), r.get());
}

TEST(Snapshot, OutsideCinematicsOnlyTheMainCamerasViewWordsChange) {
    SyntheticMemory m;
    set_cinema(m, false);
    fill_camera(m, kMainCamera, 0x10);
    fill_camera(m, kCinemaCamera, 0x40);
    // Each word gets a marker of its own, so an untouched word can be told from a written one.
    // Word 6 starts at 0 because the hook fills it only while it is 0.
    CameraStateSnapshot seeded{};
    for (std::uint32_t i = 0; i < 33; ++i) seeded.words[i] = 0xC0DE0000 + i;
    seeded.words[6] = 0;
    store_camera_state_snapshot(seeded);

    // Outside a cinematic the cinema camera's frame must leave the whole snapshot as it was, hence
    // the comparison of all its bytes.
    Regs other;
    other.set(&GuestContext::r20, kCinemaCamera).set(&GuestContext::r2, 0);
    hook_scene_sector_report(m.rdram(), other.get());
    CameraStateSnapshot s;
    get_camera_state_snapshot(&s);
    EXPECT_EQ(std::memcmp(&s, &seeded, sizeof s), 0);

    Regs main;
    main.set(&GuestContext::r20, kMainCamera).set(&GuestContext::r2, 0);
    hook_scene_sector_report(m.rdram(), main.get());
    get_camera_state_snapshot(&s);
    for (std::uint32_t i = 0; i < 33; ++i) {
        // Sixteen words may change: 6, 15 to 28 and 32. The other 17 must still hold their
        // markers.
        const bool written = i == 6 || (i >= 15 && i <= 28) || i == 32;
        if (!written) {
            EXPECT_EQ(s.words[i], seeded.words[i]) << i;
        }
    }
    EXPECT_EQ(s.words[6], kMainCamera);
    EXPECT_EQ(s.words[15], 0x10u);
    EXPECT_EQ(s.words[17], 0x12u);
    EXPECT_EQ(s.words[20], std::bit_cast<std::uint32_t>(2064.0f));
    EXPECT_EQ(s.words[21], std::bit_cast<std::uint32_t>(0.25f));
    EXPECT_EQ(s.words[22], std::bit_cast<std::uint32_t>(-1.5f));
    EXPECT_EQ(s.words[23], 0x17u);
    EXPECT_EQ(s.words[24], 0xAB10u);
    EXPECT_EQ(s.words[25], 0x80240010u);
    EXPECT_EQ(s.words[26], 5u);
    EXPECT_EQ(s.words[27], 1u);
    EXPECT_EQ(s.words[28], 0u);
    EXPECT_EQ(s.words[32], 1u);

    // In a cinematic any camera's frame writes it.
    set_cinema(m, true);
    hook_scene_sector_report(m.rdram(), other.get());
    get_camera_state_snapshot(&s);
    // 0x40 is the seed of the cinema camera, so this frame came from it and not from the main
    // camera.
    EXPECT_EQ(s.words[15], 0x40u);
    EXPECT_EQ(s.words[6], kMainCamera);  // kept: it was not 0
    set_cinema(m, false);
}

// The last assertion checks only the final frame. The loop before it exists to make copies and
// writes overlap, so that a race detector has something to observe.
TEST(Snapshot, AReaderThreadCopiesWhileTheGameThreadWrites) {
    SyntheticMemory m;
    set_cinema(m, true);
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> valid_seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            CameraStateSnapshot s;
            get_camera_state_snapshot(&s);
            // Using a word of the copy gives each read a purpose; the sum itself is not compared
            // with anything.
            valid_seen.fetch_add(s.words[32]);
        }
    });
    for (std::uint32_t frame = 0; frame < 2000; ++frame) {
        fill_camera(m, kCinemaCamera, frame & 0xFF);
        Regs r;
        r.set(&GuestContext::r20, kCinemaCamera).set(&GuestContext::r2, 1);
        hook_scene_sector_report(m.rdram(), r.get());
    }
    // The flag must be set before the join, since the reader loops until it sees it.
    done.store(true);
    reader.join();
    set_cinema(m, false);
    CameraStateSnapshot s;
    get_camera_state_snapshot(&s);
    // The last frame is 1999, and 1999 & 0xFF is 207, which is the seed and so the first byte
    // written.
    EXPECT_EQ(s.words[15], (1999u & 0xFF));
}

}  // namespace
