#include "shell/audio_output.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"

namespace {

using namespace zovi::shell;

class RecordingDevice final : public AudioDevice {
public:
    explicit RecordingDevice(std::vector<float>* sink, std::uint32_t* backlog) : sink_(sink), backlog_(backlog) {}
    std::uint32_t queued_bytes() const override { return *backlog_; }
    void queue(const void* data, std::uint32_t bytes) override {
        const auto* f = static_cast<const float*>(data);
        sink_->insert(sink_->end(), f, f + bytes / sizeof(float));
        chunks.push_back(bytes);
    }
    std::vector<std::uint32_t> chunks;

private:
    std::vector<float>* sink_;
    std::uint32_t* backlog_;
};

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("VORNAK2_AUDIO_DIAGNOSTICS");
        reset_audio_output();
        auto d = std::make_unique<RecordingDevice>(&out, &backlog);
        device = d.get();
        set_audio_device(std::move(d));
        rebuild_audio_converter();
    }
    void TearDown() override { reset_audio_output(); }

    // A stereo buffer in guest order: per frame, the lower host index is the right sample.
    static std::vector<std::int16_t> frames(std::size_t n, std::int16_t left, std::int16_t right) {
        std::vector<std::int16_t> v(2 * n);
        for (std::size_t i = 0; i < n; ++i) { v[2 * i] = right; v[2 * i + 1] = left; }
        return v;
    }

    std::vector<float> out;
    std::uint32_t backlog = 0;
    RecordingDevice* device = nullptr;
};

TEST_F(AudioOutputTest, SameRateQueuesEveryFrameWithChannelOrderAndVolume) {
    auto in = frames(800, 0x4000, -0x2000);
    host_queue_samples(in.data(), in.size());
    ASSERT_EQ(device->chunks.size(), 1u);
    EXPECT_EQ(device->chunks[0], 6400u);  // 800 frames of two floats
    EXPECT_EQ(audio_discard_frames(), 4u);
    // The first two frames come from the (silent) history; then left, right.
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[4], 0x4000 / 65536.0f);
    EXPECT_FLOAT_EQ(out[5], -0x2000 / 65536.0f);

    out.clear();
    set_main_volume_source([] { return 50.0; });
    auto loud = frames(100, 0x7FFF, 0);
    loud[0] = 0x7FFF;  // first frame: right = 0x7FFF ...
    loud[1] = static_cast<std::int16_t>(0x8000);  // ... left = -32768
    host_queue_samples(loud.data(), loud.size());
    // Two history frames of the previous buffer first, then the new first frame at half volume.
    EXPECT_FLOAT_EQ(out[4], -32768 / 65536.0f * 0.5f);
    EXPECT_FLOAT_EQ(out[5], 32767 / 65536.0f * 0.5f);
}

TEST_F(AudioOutputTest, SmallBuffersAndNoDeviceAreIgnored) {
    auto in = frames(4, 1, 1);  // 8 values
    host_queue_samples(in.data(), in.size());
    EXPECT_TRUE(device->chunks.empty());
    auto ten = frames(5, 1, 1);
    host_queue_samples(ten.data(), ten.size());
    EXPECT_EQ(device->chunks.size(), 1u);
    host_queue_samples(nullptr, 100);
    EXPECT_EQ(device->chunks.size(), 1u);

    set_audio_device(nullptr);
    host_queue_samples(ten.data(), ten.size());
    EXPECT_EQ(host_get_frames_remaining(), 0u);
}

TEST_F(AudioOutputTest, BacklogPlaysFaster) {
    struct Case { std::uint32_t backlog_ms; std::uint32_t expected_bytes; };
    // 800 frames of 8 bytes, kept every 2^h-th frame; a share that is no whole number of stereo
    // float frames is cut down to whole frames (100 -> 96, 50 -> 48, 25 -> 24 bytes).
    const Case cases[] = {{0, 6400}, {99, 6400}, {150, 3200}, {250, 1600}, {650, 96}, {750, 48}, {900, 24}};
    for (const Case& c : cases) {
        device->chunks.clear();
        backlog = c.backlog_ms * 48 * 8;  // ms of 48 kHz stereo float
        auto in = frames(800, 100, 100);
        host_queue_samples(in.data(), in.size());
        ASSERT_EQ(device->chunks.size(), 1u);
        EXPECT_EQ(device->chunks[0], c.expected_bytes) << c.backlog_ms << " ms";
        EXPECT_EQ(device->chunks[0] % 8, 0u) << c.backlog_ms << " ms";
    }
}

TEST_F(AudioOutputTest, LeftAndRightStayInPlaceAfterABacklog) {
    // The buffers after a long backlog continue the stream on a frame boundary.
    for (std::uint32_t backlog_ms : {900u, 650u, 0u}) {
        backlog = backlog_ms * 48 * 8;
        auto in = frames(800, 1000, -1000);
        host_queue_samples(in.data(), in.size());
    }
    ASSERT_EQ(out.size() % 2, 0u);
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        ASSERT_GE(out[i], 0.0f) << "frame " << i / 2;
        ASSERT_LE(out[i + 1], 0.0f) << "frame " << i / 2;
    }
}

TEST_F(AudioOutputTest, FramesRemainingAreCountedAtTheGameRate) {
    backlog = 48000 * 8;  // one second of output
    EXPECT_EQ(host_get_frames_remaining(), 48000u);
    host_set_frequency(32000);
    EXPECT_EQ(host_get_frames_remaining(), 32000u);
    backlog = 7;  // less than one frame
    EXPECT_EQ(host_get_frames_remaining(), 0u);
}

TEST_F(AudioOutputTest, RateConversionKeepsTheTone) {
    host_set_frequency(0);  // ignored
    EXPECT_EQ(audio_discard_frames(), 4u);
    host_set_frequency(22050);
    EXPECT_EQ(audio_discard_frames(), 8u);
    host_set_frequency(32000);
    EXPECT_EQ(audio_discard_frames(), 6u);

    // 1 kHz at 32 kHz in buffers of 534 frames: the output has 1.5 times the frames and the same tone.
    const double pi = std::acos(-1.0);
    std::size_t input_frames = 0;
    for (int b = 0; b < 30; ++b) {
        std::vector<std::int16_t> in(2 * 534);
        for (std::size_t i = 0; i < 534; ++i, ++input_frames) {
            const auto s = static_cast<std::int16_t>(std::lround(20000 * std::sin(2 * pi * 1000.0 * input_frames / 32000.0)));
            in[2 * i] = s;
            in[2 * i + 1] = s;
        }
        host_queue_samples(in.data(), in.size());
    }
    const std::size_t output_frames = out.size() / 2;
    EXPECT_NEAR(static_cast<double>(output_frames), input_frames * 1.5, input_frames * 0.01);
    int crossings = 0;
    for (std::size_t i = 1; i < output_frames; ++i) {
        if ((out[2 * (i - 1)] < 0) != (out[2 * i] < 0)) ++crossings;
    }
    const double seconds = static_cast<double>(output_frames) / 48000.0;
    EXPECT_NEAR(crossings / 2.0 / seconds, 1000.0, 15.0);
    // No gap where buffers join: the signal never jumps more than one step of a 1 kHz sine.
    const double max_step = 2 * pi * 1000.0 / 48000.0 * 20000 / 65536.0 * 1.2;
    for (std::size_t i = 1; i < output_frames; ++i) {
        ASSERT_LE(std::fabs(out[2 * i] - out[2 * (i - 1)]), max_step) << "frame " << i;
    }
}

TEST_F(AudioOutputTest, DiagnosticsLines) {
    auto r = platform::testing::run_in_child([&] {
        setenv("VORNAK2_AUDIO_DIAGNOSTICS", "1", 1);
        host_set_frequency(32000);
        auto in = frames(100, 0x7FFF, static_cast<std::int16_t>(0x8000));
        host_queue_samples(in.data(), in.size());
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "[audio] game frequency=32000 Hz\n"
              "[audio] buffer=1 input_samples=200 output_bytes=1200 peak=32767 queued_bytes=0\n");
}

// The real device under SDL's disk driver: the file holds what was played.
TEST(AudioOutputSdl, DiskDriverPlaysTheTone) {
    const auto file = std::filesystem::temp_directory_path() / ("zovi_audio_" + std::to_string(::getpid()) + ".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    reset_audio_output();
    auto device = open_sdl_audio_device();
    ASSERT_NE(device, nullptr);
    set_audio_device(std::move(device));
    host_set_frequency(32000);
    const double pi = std::acos(-1.0);
    std::size_t t = 0;
    for (int b = 0; b < 20; ++b) {
        std::vector<std::int16_t> in(2 * 800);
        for (std::size_t i = 0; i < 800; ++i, ++t) {
            const auto s = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * pi * 440.0 * t / 32000.0)));
            in[2 * i] = s;
            in[2 * i + 1] = s;
        }
        host_queue_samples(in.data(), in.size());
        while (host_get_frames_remaining() > 1600) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 2000 && host_get_frames_remaining() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reset_audio_output();  // closes the device
    SDL_Quit();

    std::ifstream in(file, std::ios::binary);
    std::vector<float> samples((std::filesystem::file_size(file)) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    std::filesystem::remove(file);
    // 16000 input frames at 32 kHz are 24000 output frames. When the device runs dry (a loaded
    // machine) it writes silence between them, so the tone is measured over the sounding stretches.
    const std::size_t frames = samples.size() / 2;
    std::size_t sounding = 0, crossings = 0, zero_run = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = samples[2 * i];
        if (v == 0.0f) {
            ++zero_run;
            continue;
        }
        if (zero_run < 16 && i > 0 && samples[2 * (i - 1 - zero_run)] != 0.0f &&
            (samples[2 * (i - 1 - zero_run)] < 0) != (v < 0)) {
            ++crossings;
        }
        sounding += 1 + (zero_run < 16 ? zero_run : 0);
        zero_run = 0;
    }
    EXPECT_NEAR(static_cast<double>(sounding), 24000.0, 24000.0 * 0.03);
    ASSERT_GT(sounding, 0u);
    EXPECT_NEAR(crossings / 2.0 / (sounding / 48000.0), 440.0, 12.0);
}

}  // namespace
