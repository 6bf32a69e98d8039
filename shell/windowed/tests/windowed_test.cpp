// The windowed host end to end under Xvfb and lavapipe: 300 display lists through the real
// renderer context, screenshots after frames 60 and 240, the host's checks and exit status, and
// the frame's pixels: the background fill, the HUD's texels, the lit, textured sphere (round in
// the 4:3 window) and its motion between the shots.
#define STB_IMAGE_IMPLEMENTATION
#include "stb/stb_image.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "standin/scene.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct HostRun {
    int status = -1;
    std::string out;
};

HostRun run_host(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    HostRun run;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) return run;
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) run.out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool load(const std::string& path) {
        int channels = 0;
        unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
        if (data == nullptr) return false;
        rgb.assign(data, data + width * height * 3);
        stbi_image_free(data);
        return true;
    }
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A 16-bit RGBA 5551 colour as 8-bit channels.
std::array<int, 3> expand(std::uint16_t c) {
    auto e = [](int v) { return (v << 3) | (v >> 2); };
    return {e((c >> 11) & 31), e((c >> 6) & 31), e((c >> 1) & 31)};
}

bool near(const unsigned char* p, std::array<int, 3> c, int tolerance = 12) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int(p[i]) - c[i]) > tolerance) return false;
    }
    return true;
}

std::string line_value(const std::string& out, const std::string& key) {
    const size_t at = out.find(key);
    if (at == std::string::npos) return {};
    const size_t end = out.find('\n', at);
    return out.substr(at + key.size(), end - at - key.size());
}

// The sphere's width over its height from the second moments of its pixels (those apart from the
// background within a circle about the window's centre, which leaves out the HUD): a regular
// polygon's moments are those of its circle, however it turns.
double roundness(const Image& shot, std::array<int, 3> background) {
    const double radius = 0.47 * std::min(shot.width, shot.height);
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const double dx = x + 0.5 - shot.width / 2.0, dy = y + 0.5 - shot.height / 2.0;
            if (dx * dx + dy * dy > radius * radius || near(shot.at(x, y), background, 24)) continue;
            n += 1, sx += dx, sy += dy, sxx += dx * dx, syy += dy * dy;
        }
    }
    if (n < 1000) return 0.0;
    const double vx = sxx / n - (sx / n) * (sx / n), vy = syy / n - (sy / n) * (sy / n);
    return std::sqrt(vx / vy);
}

// One run of the host and the checks of its report and of its two screenshots.
void check_run(const std::vector<std::string>& extra_args, const std::vector<std::string>& extra_env,
               HostRun& run) {
    const fs::path scratch = fs::temp_directory_path() / ("windowed-test-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const std::string prefix = (scratch / "shot-").string();
    std::vector<std::string> args = {ZOVI_WINDOWED_HOST, "300", prefix};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null", "XDG_DATA_HOME=" + scratch.string(),
                                    "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    run = run_host(args, env);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("stand-in windowed run: 300 display lists, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 screenshots: ok"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("renderer context on the Gfx Thread: yes, valid: yes, API 2"), std::string::npos);
    EXPECT_NE(run.out.find("renderer threads left after shutdown: 0"), std::string::npos);
    // "Automatic" gives Vulkan in this build at once (no DXIL): no Direct3D 12 attempt.
    EXPECT_EQ(run.out.find("Falling back"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Validation Error"), std::string::npos) << run.out;

    Image first, second;
    ASSERT_TRUE(first.load(prefix + "60.png"));
    ASSERT_TRUE(second.load(prefix + "240.png"));
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);
    const std::uint32_t fill = std::stoul(line_value(run.out, "background fill: "), nullptr, 16);
    ASSERT_EQ(fill >> 16, fill & 0xFFFF) << "the scripted controller gives a one-colour fill";
    const auto background = expand(static_cast<std::uint16_t>(fill));
    // The 320x240 frame, rendered at scale 2, fills the 640x480 window: its background fill in
    // the corners.
    for (const Image* shot : {&first, &second}) {
        for (const auto& [x, y] : {std::pair{2, 2}, std::pair{2, 470}, std::pair{630, 8}, std::pair{630, 470}}) {
            EXPECT_TRUE(near(shot->at(x, y), background)) << x << "," << y;
        }
    }
    EXPECT_EQ(line_value(run.out, "frame draws rendered: "), "yes");
    for (const Image* shot : {&first, &second}) {
        // The HUD's texels at their place: check (x, y) of the texture at window (2(8 + x) + 1, 2(8 + y) + 1).
        for (const auto& [tx, ty] : {std::pair{1, 1}, std::pair{12, 3}, std::pair{20, 20}, std::pair{30, 9}}) {
            const int wx = 2 * int(standin::kHudX + tx) + 1, wy = 2 * int(standin::kHudY + ty) + 1;
            EXPECT_TRUE(near(shot->at(wx, wy), expand(standin::scene_texel(tx, ty)))) << tx << "," << ty;
        }
        // The lit, textured sphere covers the centre: not the background, and not flat.
        int different = 0, lo = 255, hi = 0;
        for (int y = 200; y < 280; y += 4) {
            for (int x = 280; x < 360; x += 4) {
                const unsigned char* p = shot->at(x, y);
                different += !near(p, background, 24);
                lo = std::min<int>(lo, p[0] + p[1] + p[2]);
                hi = std::max<int>(hi, p[0] + p[1] + p[2]);
            }
        }
        EXPECT_GT(different, 380);
        EXPECT_GT(hi - lo, 60);
        // In the 4:3 window the sphere is as wide as it is tall.
        EXPECT_NEAR(roundness(*shot, background), 1.0, 0.02);
    }
    // The camera moved between the two shots.
    int changed = 0;
    for (int y = 160; y < 320; y += 2) {
        for (int x = 240; x < 400; x += 2) changed += !near(first.at(x, y), {second.at(x, y)[0], second.at(x, y)[1], second.at(x, y)[2]}, 16);
    }
    EXPECT_GT(changed, 400);
    // The last shot is kept for a look after the run.
    std::string tag;
    for (const std::string& arg : extra_args) tag += "-" + arg;
    std::error_code ec;
    fs::copy_file(prefix + "240.png", fs::temp_directory_path() / ("windowed-shot" + tag + ".png"),
                  fs::copy_options::overwrite_existing, ec);
    fs::remove_all(scratch);
}

// With each colour precision the graphics settings offer ("High Precision Framebuffer"): 0
// automatic (high on this device), 1 high, 2 standard; the validation layer finds nothing.
class WindowedHostColourFormat : public ::testing::TestWithParam<int> {};

TEST_P(WindowedHostColourFormat, RunsThreeHundredDisplayListsThroughTheRenderer) {
    HostRun run;
    check_run({"0", std::to_string(GetParam())}, {}, run);
}

INSTANTIATE_TEST_SUITE_P(WindowedHost, WindowedHostColourFormat, ::testing::Values(0, 1, 2));

// Display frames at 240 per second, twice the game's rate: the game loop runs its default cadence
// of 120 frames a second (the VI Thread paces its retraces at that rate and the renderer context
// reports it as the source rate), so with interpolation allowed the workload thread renders two
// display frames of a workload, the second into an interpolated target, and the window shows the
// same scene.
TEST(WindowedHost, InterpolatedFramesShowTheScene) {
    HostRun run;
    check_run({"240"}, {"VORNAK2_ZAPH_INTERPOLATE=1", "VORNAK2_INTERPOLATION_DIAGNOSTICS=1"}, run);
    size_t interpolated = 0;
    for (size_t at = run.out.find("[zaph:interp] "); at != std::string::npos; at = run.out.find("[zaph:interp] ", at + 1)) {
        const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
        const size_t frames = line.find(" display_frames=");
        interpolated += line.find(" target=240 ") != std::string::npos &&
                        line.find(" interpolation=1 ") != std::string::npos && frames != std::string::npos &&
                        std::stoul(line.substr(frames + 16)) >= 2;
    }
    EXPECT_GT(interpolated, 10u) << run.out;
}

}  // namespace
