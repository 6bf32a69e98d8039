// The part of the renderer that draws: the texture cache, the workload and present queues and the
// State's links to them, as the application builds and drives them. A host installs the frame
// pipeline's maker (ApplicationParts, below); without one the basic stages keep the slots
// (inspector, toggles, texture packs, dumps) that the adapter and the event filter reach, and
// display lists are interpreted only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "renderer/guest/vi.h"

union SDL_Event;

namespace Zaph {

class Application;
class InspectorPart;

struct TexturePackEntry {
    std::filesystem::path path;
    std::string name;
};

class FrameStages {
public:
    virtual ~FrameStages() = default;
    // Set-up steps 19 to 25, after the shader library and raster shader cache exist.
    virtual void setup(Application &application) = 0;
    // The present queue's stop step: afterwards no renderer thread waits on the workload queue.
    virtual void stop() = 0;
    // Waits until the State's last workload and present are done and both queues are idle.
    virtual void waitIdle() = 0;
    // Multisampling was rebuilt: targets and the State's multisampling follow.
    virtual void resetMultisampling() = 0;
    // Kinds 1 (workload queue), 2 (present queue), 3 (texture cache).
    virtual void toggleDebug(uint32_t kind) = 0;
    virtual bool debugToggle(uint32_t kind) = 0;
    // The present queue's inspector slot; fn runs under its lock.
    virtual void withInspectorLock(const std::function<void()> &fn) = 0;
    // As above, but false at once, without running fn, while another thread holds the lock.
    virtual bool tryWithInspectorLock(const std::function<void()> &fn) {
        withInspectorLock(fn);
        return true;
    }
    // Whether the slot holds an inspector, for callers outside the lock.
    virtual bool inspectorShown() {
        bool shown = false;
        withInspectorLock([&] { shown = hasInspector(); });
        return shown;
    }
    // The calls below on the slot are made under the lock.
    virtual bool hasInspector() = 0;
    virtual void openInspector(Application &application) = 0;
    virtual void closeInspector() = 0;
    virtual bool inspectorConsumes(SDL_Event *event) = 0;
    // The same for a message of a host window (no SDL window).
    virtual bool inspectorConsumesMessage(uint32_t, uint64_t, int64_t) { return false; }
    // Whether an inspector file dialog is open (events then stay with the dialog).
    virtual bool inspectorDialogOpen() = 0;
    // One VI update, with the registers as the application read them.
    virtual void updateScreen(const VI &vi) = 0;
    virtual void loadReplacements(const std::vector<TexturePackEntry> &packs) = 0;
    virtual void clearReplacements() = 0;
    // Dump start and stop are requests the flushing thread applies at its next flush.
    virtual void requestTextureDump(const std::filesystem::path &folder) = 0;
    virtual void requestTextureDumpStop() = 0;
    virtual bool textureDumpActive() = 0;
    // On the Gfx Thread before each display list (the flushing thread applies its requests here).
    virtual void beginDisplayList() {}
    // Whether the stages draw frames into the window.
    virtual bool drawsFrames() const { return false; }
};

// The stages when no frame pipeline is installed: they draw nothing and keep the slots.
class BasicFrameStages : public FrameStages {
public:
    void setup(Application &) override {}
    void stop() override {}
    void waitIdle() override {}
    void resetMultisampling() override {}
    void toggleDebug(uint32_t kind) override;
    bool debugToggle(uint32_t kind) override;
    void withInspectorLock(const std::function<void()> &fn) override;
    bool hasInspector() override { return inspector; }
    void openInspector(Application &) override { inspector = true; }
    void closeInspector() override { inspector = false; }
    bool inspectorConsumes(SDL_Event *) override { return false; }
    bool inspectorDialogOpen() override { return false; }
    void updateScreen(const VI &vi) override;
    void loadReplacements(const std::vector<TexturePackEntry> &packs) override;
    void clearReplacements() override;
    void requestTextureDump(const std::filesystem::path &folder) override;
    void requestTextureDumpStop() override;
    bool textureDumpActive() override;

    // What the stages were given, for hosts and tests.
    std::vector<TexturePackEntry> replacements();
    uint32_t replacementLoads();
    uint32_t screenUpdates();

private:
    std::recursive_mutex inspectorMutex;
    bool inspector = false;
    std::mutex mutex;
    bool toggles[4] = {};
    std::vector<TexturePackEntry> packs;
    uint32_t loads = 0;
    uint32_t screens = 0;
    std::filesystem::path dumpFolder;
};

// What a host installs before its Gfx Thread makes the application: the maker of the stages each
// set-up builds (null: the basic stages) and of the inspector part the application is made with
// (null: none).
struct ApplicationParts {
    std::unique_ptr<FrameStages> (*makeStages)() = nullptr;
    std::unique_ptr<InspectorPart> (*makeInspector)() = nullptr;
};
void installApplicationParts(const ApplicationParts &parts);
ApplicationParts installedApplicationParts();

} // namespace Zaph
