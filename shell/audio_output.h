// Audio output: the game's 16-bit stereo buffers, scaled by the main volume, converted to the
// output rate, joined without gaps and queued to one playback device (48000 Hz, 32-bit float,
// stereo, fed by queueing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zovi::shell {

inline constexpr std::uint32_t kOutputRate = 48000;
inline constexpr std::uint32_t kOutputChannels = 2;

// Where converted audio goes: the SDL device in the program, a recorder in tests.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual std::uint32_t queued_bytes() const = 0;
    virtual void queue(const void* data, std::uint32_t bytes) = 0;
};

// Opens the SDL playback device. Null when SDL's audio cannot be opened (the reason is printed).
std::unique_ptr<AudioDevice> open_sdl_audio_device();

// Installs the device (null: none, so queueing and frames remaining do nothing).
void set_audio_device(std::unique_ptr<AudioDevice> device);
// The main volume as a percentage (the sound settings' "main_volume"); 100 until set.
void set_main_volume_source(std::function<double()> source);

// Rebuilds the converter for the current game rate. Throws std::runtime_error when SDL cannot
// build it.
void rebuild_audio_converter();

// Output frames that stand for the 4 history frames at the current game rate.
std::uint32_t audio_discard_frames();

// Forgets the device, rate, history and counters (tests).
void reset_audio_output();

}  // namespace zovi::shell

// The host's audio callbacks, run on the guest thread that submits an audio buffer.
void host_queue_samples(std::int16_t* samples, std::size_t count);
std::uint32_t host_get_frames_remaining();
void host_set_frequency(std::uint32_t hz);
