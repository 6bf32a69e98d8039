/*
 * Holds the process-wide makers a host installs and records what the basic stages are told,
 * drawing nothing. One mutex guards the makers; in each stages object another guards toggles,
 * packs, counters and dump folder. The inspector slot has its own lock, so a callback holding it
 * can still call the other methods.
 */
#include "renderer/app/frame_stages.h"

namespace Zaph {

namespace {
std::mutex partsMutex;
ApplicationParts installedParts;
} // namespace

void installApplicationParts(const ApplicationParts &parts) {
    std::lock_guard lock(partsMutex);
    installedParts = parts;
}

ApplicationParts installedApplicationParts() {
    std::lock_guard lock(partsMutex);
    return installedParts;
}

void BasicFrameStages::toggleDebug(uint32_t kind) {
    std::lock_guard lock(mutex);
    // Slot 0 never flips, so debugToggle(0) stays false.
    if (kind >= 1 && kind <= 3) {
        toggles[kind] = !toggles[kind];
    }
}

bool BasicFrameStages::debugToggle(uint32_t kind) {
    std::lock_guard lock(mutex);
    return kind < 4 && toggles[kind];
}

void BasicFrameStages::withInspectorLock(const std::function<void()> &fn) {
    // Recursive, so fn may call withInspectorLock again on the same thread.
    std::lock_guard lock(inspectorMutex);
    fn();
}

void BasicFrameStages::updateScreen(const VI &) {
    std::lock_guard lock(mutex);
    screens++;
}

void BasicFrameStages::loadReplacements(const std::vector<TexturePackEntry> &list) {
    std::lock_guard lock(mutex);
    packs = list;
    loads++;
}

void BasicFrameStages::clearReplacements() {
    std::lock_guard lock(mutex);
    packs.clear();
    // Clearing counts too: one load, then one clear, gives 2 with no packs left.
    loads++;
}

void BasicFrameStages::requestTextureDump(const std::filesystem::path &folder) {
    std::lock_guard lock(mutex);
    dumpFolder = folder;
}

void BasicFrameStages::requestTextureDumpStop() {
    std::lock_guard lock(mutex);
    dumpFolder.clear();
}

bool BasicFrameStages::textureDumpActive() {
    std::lock_guard lock(mutex);
    // The folder doubles as the flag, so requesting a dump with an empty path reads as inactive.
    return !dumpFolder.empty();
}

std::vector<TexturePackEntry> BasicFrameStages::replacements() {
    std::lock_guard lock(mutex);
    // Returns a copy, which later loads do not change.
    return packs;
}

uint32_t BasicFrameStages::replacementLoads() {
    std::lock_guard lock(mutex);
    return loads;
}

uint32_t BasicFrameStages::screenUpdates() {
    std::lock_guard lock(mutex);
    return screens;
}

} // namespace Zaph
