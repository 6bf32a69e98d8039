// Where the frame pipeline's diagnostics read the game's camera-state words: a source the program
// installs over the game patches' snapshot; without one every word reads 0.
#pragma once

#include <atomic>
#include <cstdint>

namespace Zaph {

constexpr uint32_t CameraStateWordCount = 33;
using CameraStateSource = void (*)(uint32_t words[CameraStateWordCount]);

inline std::atomic<CameraStateSource> &cameraStateSourceSlot() {
    static std::atomic<CameraStateSource> slot{nullptr};
    return slot;
}
inline void setCameraStateSource(CameraStateSource source) { cameraStateSourceSlot().store(source); }
inline void readCameraState(uint32_t words[CameraStateWordCount]) {
    for (uint32_t i = 0; i < CameraStateWordCount; i++) {
        words[i] = 0;
    }
    if (CameraStateSource source = cameraStateSourceSlot().load()) {
        source(words);
    }
}

} // namespace Zaph
