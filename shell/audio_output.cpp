/*
 * Takes the game's sample buffers, converts them to the output rate and hands them to the
 * installed device. A single Output object holds the device, volume source, converter and history
 * for all functions here, without a lock. A device has to be installed before queueing has any
 * effect, while the converter is built when the game sets its rate or, failing that, on the first
 * buffer. Each buffer is then scaled, converted in place, trimmed at both ends, thinned if too
 * much is waiting, and queued.
 */
#include "shell/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/env.h"

namespace zovi::shell {

namespace {

// The history: the last 4 frames of the previous buffer, converted again at the start of the next
// one so that consecutive buffers join without a gap.
constexpr std::size_t kHistoryFloats = 8;

struct Output {
    std::unique_ptr<AudioDevice> device;
    std::function<double()> volume;
    std::uint32_t game_rate = kOutputRate;
    SDL_AudioCVT cvt{};
    bool cvt_built = false;
    std::uint32_t discard_frames = 4;
    float history[kHistoryFloats] = {};
    std::vector<float> work;
    std::uint64_t buffers = 0;
};

Output& output() {
    static Output o;
    return o;
}

bool diagnostics_on() { return platform::env_is_on("VORNAK2_AUDIO_DIAGNOSTICS"); }

class SdlAudioDevice final : public AudioDevice {
public:
    explicit SdlAudioDevice(SDL_AudioDeviceID id) : id_(id) {}
    ~SdlAudioDevice() override { SDL_CloseAudioDevice(id_); }
    std::uint32_t queued_bytes() const override { return SDL_GetQueuedAudioSize(id_); }
    void queue(const void* data, std::uint32_t bytes) override { SDL_QueueAudio(id_, data, bytes); }

private:
    SDL_AudioDeviceID id_;
};

}  // namespace

std::unique_ptr<AudioDevice> open_sdl_audio_device() {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "[audio] SDL audio could not start: %s\n", SDL_GetError());
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(kOutputRate);
    want.format = AUDIO_F32LSB;
    want.channels = static_cast<Uint8>(kOutputChannels);
    want.samples = 512;
    want.callback = nullptr;  // fed by queueing
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        std::fprintf(stderr, "[audio] no playback device: %s\n", SDL_GetError());
        return nullptr;
    }
    // SDL opens devices paused, so without this call queued audio would pile up unheard.
    SDL_PauseAudioDevice(id, 0);
    return std::make_unique<SdlAudioDevice>(id);
}

void set_audio_device(std::unique_ptr<AudioDevice> device) { output().device = std::move(device); }

void set_main_volume_source(std::function<double()> source) { output().volume = std::move(source); }

void rebuild_audio_converter() {
    Output& o = output();
    o.cvt = SDL_AudioCVT{};
    if (SDL_BuildAudioCVT(&o.cvt, AUDIO_F32LSB, 2, static_cast<int>(o.game_rate), AUDIO_F32LSB,
                          static_cast<Uint8>(kOutputChannels), static_cast<int>(kOutputRate)) < 0) {
        o.cvt_built = false;
        throw std::runtime_error(std::string("SDL_BuildAudioCVT failed: ") + SDL_GetError());
    }
    o.cvt_built = true;
    // Integer division rounds down. At 32000 Hz the 4 history frames become 48000 * 4 / 32000 = 6
    // output frames; at 48000 Hz they stay 4.
    o.discard_frames = kOutputRate * 4 / o.game_rate;
}

std::uint32_t audio_discard_frames() { return output().discard_frames; }

void reset_audio_output() {
    Output& o = output();
    o.device.reset();
    o.volume = nullptr;
    o.game_rate = kOutputRate;
    o.cvt = SDL_AudioCVT{};
    o.cvt_built = false;
    o.discard_frames = 4;
    std::fill(std::begin(o.history), std::end(o.history), 0.0f);
    o.buffers = 0;
}

}  // namespace zovi::shell

using zovi::shell::kOutputChannels;
using zovi::shell::kOutputRate;

void host_set_frequency(std::uint32_t hz) {
    // A rate of 0 would divide by zero in rebuild_audio_converter, so the previous rate stays in
    // force.
    if (hz == 0) return;
    zovi::shell::output().game_rate = hz;
    zovi::shell::rebuild_audio_converter();
    if (zovi::shell::diagnostics_on()) std::printf("[audio] game frequency=%u Hz\n", hz);
}

std::uint32_t host_get_frames_remaining() {
    auto& o = zovi::shell::output();
    if (!o.device) return 0;
    const std::uint64_t queued = o.device->queued_bytes();
    // Converts queued output bytes into frames at the game's rate: 38400 bytes are 4800 output
    // frames, or 100 ms, and at 32000 Hz that gives 3200. The 64-bit product keeps long queues
    // from overflowing.
    return static_cast<std::uint32_t>(((queued * o.game_rate * 2) / kOutputRate / kOutputChannels) / 8);
}

void host_queue_samples(std::int16_t* samples, std::size_t count) {
    auto& o = zovi::shell::output();
    // Buffers of up to 8 samples are dropped whole and leave the history untouched.
    if (!o.device || samples == nullptr || count <= 8) return;
    if (!o.cvt_built) zovi::shell::rebuild_audio_converter();

    const std::size_t n = count + zovi::shell::kHistoryFloats;
    // SDL converts in place, so the buffer must have room for len_mult times the input, not just
    // for the input itself.
    const std::size_t mult = static_cast<std::size_t>(std::max(o.cvt.len_mult, 1));
    if (o.work.size() < n * mult) o.work.resize(n * mult, 0.0f);
    float* work = o.work.data();
    std::copy(std::begin(o.history), std::end(o.history), work);

    // Within each frame the value at the higher host index is the left sample (guest memory keeps
    // words in host order). Full scale maps to +-0.5 at volume 100.
    const double v = (o.volume ? o.volume() : 100.0) / 100.0;
    const float scale = static_cast<float>(v / 65536.0);
    int peak = 0;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        work[8 + i] = static_cast<float>(samples[i + 1]) * scale;
        work[9 + i] = static_cast<float>(samples[i]) * scale;
        peak = std::max({peak, std::abs(static_cast<int>(samples[i])), std::abs(static_cast<int>(samples[i + 1]))});
    }
    if (count % 2 != 0) work[8 + count - 1] = 0.0f;  // a half frame is silent, never stale
    // The magnitude of -32768 is 32768, one above the largest positive sample. The peak is for
    // diagnostics and is taken before the volume is applied.
    peak = std::min(peak, 32767);
    // Has to run before the conversion, which overwrites the work buffer. The samples start after
    // 8 history floats, so the last 8 floats begin at offset count.
    std::copy(work + count, work + count + zovi::shell::kHistoryFloats, std::begin(o.history));

    o.cvt.buf = reinterpret_cast<Uint8*>(work);
    o.cvt.len = static_cast<int>(n * sizeof(float));
    if (SDL_ConvertAudio(&o.cvt) < 0) {
        std::printf("SDL_ConvertAudio failed: %s\n", SDL_GetError());
        return;
    }

    const std::uint32_t skip = o.discard_frames * kOutputChannels;  // samples
    const auto converted = static_cast<std::uint32_t>(o.cvt.len_cvt);
    if (converted <= skip * 4) return;
    // The trimmed amount is split between both ends. At 48000 Hz skip is 8 floats: the data starts
    // 4 floats in and ends 4 floats early. The next buffer repeats those last two frames from its
    // history, away from its own edge, so none are lost or played twice.
    float* data = work + skip / 2;
    std::uint32_t bytes = converted - skip * 4;

    // Backlog control: with a tenth of a second or more already queued, the buffer plays faster
    // (every 2^h-th frame), up to 256 times at 800 ms or more.
    const std::uint64_t queued = o.device->queued_bytes();
    // Whole tenths of a second waiting: 19200 queued frames are 400 ms, so tenths is 4 and every
    // 16th frame is kept.
    const std::uint64_t tenths = queued / (kOutputChannels * 4) * 1000000 / kOutputRate / 100000;
    if (tenths != 0) {
        const unsigned h = static_cast<unsigned>(std::min<std::uint64_t>(tenths, 8));
        // Whole stereo frames only: a cut frame would swap left and right for everything after it.
        const std::uint32_t frames = (bytes >> h) / (kOutputChannels * 4);
        bytes = frames * kOutputChannels * 4;
        // Thinning in place works going forward because the source index j << h is at or beyond
        // the target j.
        for (std::uint32_t j = 0; j < frames; ++j) {
            data[2 * j] = data[2 * (j << h)];
            data[2 * j + 1] = data[2 * (j << h) + 1];
        }
    }

    o.device->queue(data, bytes);
    ++o.buffers;
    if (zovi::shell::diagnostics_on() && (o.buffers <= 30 || o.buffers % 120 == 0)) {
        std::printf("[audio] buffer=%llu input_samples=%zu output_bytes=%u peak=%d queued_bytes=%u\n",
                    static_cast<unsigned long long>(o.buffers), count, bytes, peak, o.device->queued_bytes());
    }
}
