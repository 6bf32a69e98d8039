// One frame's audio task through the runner and the stand-in microcode: 16 voices of 1 072
// stereo frames (a 60 Hz frame at 32 kHz, rounded up to whole vectors) mixed into one buffer.
// Goal: under 2 % of a 60 Hz frame, that is under 333 us per task.
#include <benchmark/benchmark.h>

#include <random>

#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/base/rsp_vector.h"
#include "shell/audio_task.h"
#include "standin/audio_ucode.h"

namespace {

constexpr std::uint32_t kList = 0x80301000;
constexpr std::uint32_t kVoices = 0x80400000;
constexpr std::uint32_t kResult = 0x80500000;
// One voice does not divide evenly into chunks: 0x1100 bytes are four chunks of 0x400 and a last
// one of 0x100, which is why the loop below takes the minimum. Sixteen voices fill 0x11000 bytes
// from kVoices, so they end well before kResult.
constexpr std::uint32_t kVoiceBytes = 0x1100;  // 1 088 frames of two 16-bit samples
constexpr std::uint32_t kChunk = 0x400;
constexpr int kVoiceCount = 16;

void BM_AudioFrameTask(benchmark::State& state) {
    GuestMemory memory;
    if (!memory.allocate()) {
        state.SkipWithError("no guest memory");
        return;
    }
    std::uint8_t* rdram = memory.rdram();
    // The fixed seed gives each run the same samples, so timings of different builds compare the
    // same work.
    std::mt19937 rng(5);
    for (std::uint32_t i = 0; i < kVoiceBytes * kVoiceCount; i += 4) guest::write_u32(rdram, kVoices + i, rng());
    std::uint32_t size = 0;
    // Appends one eight-byte command and advances size, which ends up as the task's data_size. The
    // list holds 173 commands: two segments, 34 for each of the five chunks and the end, 1384
    // bytes together.
    auto command = [&](std::uint32_t w0, std::uint32_t w1) {
        guest::write_u32(rdram, kList + size, w0);
        guest::write_u32(rdram, kList + size + 4, w1);
        size += 8;
    };
    command(standin::kAudioSegment << 24, 0x01000000u | (kVoices & 0xFFFFFF));
    command(standin::kAudioSegment << 24, 0x02000000u | (kResult & 0xFFFFFF));
    for (std::uint32_t chunk = 0; chunk < kVoiceBytes; chunk += kChunk) {
        const std::uint32_t n = std::min(kChunk, kVoiceBytes - chunk);
        command((standin::kAudioBuffers << 24) | 0x800, (0x800u << 16) | n);
        command(standin::kAudioLoad << 24, 0x01000000u | chunk);
        // The first voice is loaded under the buffer setting before this one; the other fifteen
        // are loaded under this one, each followed by a mix.
        command((standin::kAudioBuffers << 24) | 0x400, (0x800u << 16) | n);
        for (int v = 1; v < kVoiceCount; ++v) {
            command(standin::kAudioLoad << 24, 0x01000000u | (v * kVoiceBytes + chunk));
            command((standin::kAudioMix << 24) | 0x2000, 0);
        }
        command(standin::kAudioSave << 24, 0x02000000u | chunk);
    }
    command(standin::kAudioEnd << 24, 0);
    OSTask task{};
    task.type = quelvo::kAudioTask;
    task.data = kList & 0x7FFFFF;
    task.data_size = size;
    RspMicrocodeFunction* fn = host_get_rsp_microcode(task);
    const auto* words = reinterpret_cast<const std::uint32_t*>(&task);
    for (auto _ : state) {
        // The 64-byte task header is written again before each run, so its cost is part of the
        // measured time.
        for (std::uint32_t i = 0; i < 16; ++i) rsp_dmem_write_u32(0xFC0, 4 * i, words[i]);
        benchmark::DoNotOptimize(fn(rdram, task.ucode));
    }
}
BENCHMARK(BM_AudioFrameTask)->Unit(benchmark::kMicrosecond);

}  // namespace
