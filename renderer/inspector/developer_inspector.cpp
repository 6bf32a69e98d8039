/*
 * Connects the in-game editor to a running application. setup fills a table of callbacks and
 * pointers, and through it the editor's panels read and change the configuration, the texture
 * cache, the workloads and the State. The flush then builds the editor's frame and hands the
 * debugger's choices to the State, while the present thread draws the inspector through an overlay
 * hook. Because the inspector pointer is shared between threads, its life runs in steps:
 * openWindow fills the slot, closeWindow moves the object aside, and destroyClosed frees it once
 * the present queue is idle. setup has to run first, since the hook, the links and the owner are
 * not set before it.
 */
#include "renderer/inspector/developer_inspector.h"

#include <algorithm>
#include <iterator>

#include "renderer/app/application.h"
#include "renderer/app/application_window.h"
#include "renderer/app/pipeline_stages.h"
#include "renderer/app/shared_resources.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/state.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/inspector/file_dialog.h"
#include "renderer/inspector/inspector.h"
#include "renderer/pipeline/frames_on_screen.h"
#include "renderer/pipeline/present_queue.h"
#include "renderer/pipeline/present_viewport.h"
#include "renderer/pipeline/workload_queue.h"
#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_map.h"

namespace Zaph {

namespace {

// The texture cache's replacements as the widget reads and edits them; every read copies under
// the cache mutex, since packs load on other threads.
class CacheReplacementSource : public ReplacementSource {
public:
    explicit CacheReplacementSource(TextureCache *cache) : cache(cache) {}

    bool singleDirectory() override {
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        return cache->textureMap().replacementMap.singleDirectory;
    }
    uint32_t hashVersion() override {
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        return cache->textureMap().replacementMap.database.configuration.hashVersion;
    }
    // The last pack in the list gives the directory. With no pack loaded the path is empty, so
    // callers have to test for that before joining a file name to it.
    std::filesystem::path directoryPath() override {
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        const auto &packs = cache->textureMap().replacementMap.packs;
        return packs.empty() ? std::filesystem::path() : packs.back().path;
    }
    std::optional<Entry> findReplacement(uint64_t hash) override {
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        const auto &tables = cache->textureMap().replacementMap.resolvedPaths;
        // Searched from the last table to the first, so a later table overrides an earlier one:
        // with three tables and the hash in tables 0 and 2, the entry of table 2 is returned and
        // table 0 is not looked at. The entry is built by value while the lock is held, so it
        // stays valid after the tables change.
        for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
            if (auto it = table->find(hash); it != table->end()) {
                return Entry{it->second.relativePath, uint32_t(it->second.shift), uint32_t(it->second.operation)};
            }
        }
        return std::nullopt;
    }
    // The shift arrives as a plain number and is cast without a range check, here and in the two
    // setters below, so the caller has to pass a value the enum defines.
    bool addReplacement(uint64_t hash, const std::string &relativePath, uint32_t shift) override {
        return cache->addReplacement(hash, relativePath, ReplacementShift(shift));
    }
    void setReplacementShift(uint64_t hash, uint32_t shift) override {
        cache->setReplacementShift(hash, ReplacementShift(shift));
    }
    void setReplacementOperation(uint64_t hash, uint32_t operation) override {
        cache->setReplacementOperation(hash, ReplacementOperation(operation));
    }

private:
    TextureCache *cache;
};

// A resolved material as the flush applies it.
FlushMaterial flushMaterialOf(const PresetMaterial &material) {
    FlushMaterial out;
    // Assigning through the base reference copies just the lighting part. The attribute
    // description is not in that part and is copied separately on the next line.
    static_cast<MaterialLighting &>(out) = material;
    out.attributes = material.description;
    return out;
}

} // namespace

DeveloperInspector::DeveloperInspector() = default;

DeveloperInspector::~DeveloperInspector() = default;

void DeveloperInspector::matchMaterials(const DrawCall &call, const CallTile *tiles, uint32_t count,
                                        std::vector<FlushMaterial> &out) {
    // Every draw call of a flush is matched against the draw-call presets.
    const DrawCallKey key = DrawCallKey::fromCallTiles(call, std::span<const CallTile>(tiles, count));
    // Matches are appended in the order the library returns them and the vector is not cleared, so
    // whatever the caller already put in it stays in front.
    for (const PresetLibrary::Match &match : presets.matchDrawCall(key, materials)) {
        out.push_back(flushMaterialOf(presets.materials[match.second]));
    }
}

void DeveloperInspector::drawInFlush(State &target) {
    // The flush draws the editor in developer mode, and the screen update while the frame is
    // held; what the frame changed of the debugger goes with the workloads and screen updates
    // after it.
    drawGameEditor(links);
    // Published after the editor has drawn, so a change made in this pass reaches the State at
    // once; published before it, the change would wait for the next pass.
    debugger.publishTo(target);
}

// The lambdas below keep the application and the stages by reference, and several links are raw
// pointers into them, so both must outlive this object's use. The device, State, shared resources
// and queues are used here without null tests and must exist before the call.
void DeveloperInspector::setup(Application &application, PipelineStages &stages) {
    owner = &application;
    PresentQueue *present = stages.presentQueue();
    // Registered once for the whole run. The hook looks at the slot on each frame, so windows can
    // open and close later without touching the hook, and an empty slot draws nothing.
    present->addOverlayHook([this](tarnel::RenderCommandList *list, tarnel::RenderFramebuffer *) {
        if (inspector != nullptr) {
            inspector->draw(list);
        }
    });

    links.withPresentLock = [&stages](const std::function<void()> &fn) { stages.withInspectorLock(fn); };
    // A getter and not a stored pointer, because the inspector does not exist yet at set-up and is
    // replaced whenever a window is opened again.
    links.inspector = [this] { return inspector.get(); };
    links.inspectorCreated = &application.inspectorOpened;
    links.userConfig = &application.userConfig;
    links.emulatorConfig = &application.emulatorConfig;
    links.enhancementConfig = &application.enhancementConfig;
    links.applicationEnhancementConfig = &application.enhancementConfig;
    links.device = application.device.get();
    links.runningAPI = application.chosenAPI;
    links.debugger = &debugger;
    // Antialiasing offers the sample counts of the colour targets (HDR or not) and depth targets.
    links.colorTargetFormat = RenderTarget::colorBufferFormat(application.usesHDR);
    links.depthTargetFormat = RenderTarget::depthBufferFormat();
    // Asked anew on each call, since the window may be absent; 0 then stands for an unknown rate.
    // The swap chain's rate below works the same way.
    links.windowRefreshRate = [&application] {
        return application.appWindow != nullptr ? application.appWindow->getRefreshRate() : 0u;
    };
    links.swapChainRefreshRate = [&application] {
        return application.swapChain != nullptr ? application.swapChain->getRefreshRate() : 0u;
    };
    // The links hold the addresses of live timers, so readings stay current without a copy. The
    // array is positional: moving an entry changes which timer a reader finds under that index.
    links.timers[0] = &present->presentTimer;
    FramesOnScreen *frames = stages.framesOnScreen();
    links.timers[1] = &frames->renderer->rendererCPUTimer;
    links.timers[2] = &frames->renderer->rendererGPUTimer;
    links.timers[3] = &frames->frames->matchingTimer;
    links.timers[4] = &stages.workloadQueue()->workloadTimer;
    links.timers[5] = &application.displayListTimer;
    links.timers[6] = &application.state->displayListTimer;
    links.timers[7] = &application.screenUpdateTimer;
    links.timers[8] = &application.state->viChangedTimer;
    links.timers[9] = &application.state->updateScreenTimer;
    links.textureDumpActive = [&stages] { return stages.textureDumpActive(); };
    links.requestTextureDump = [&stages](const std::filesystem::path &folder) { stages.requestTextureDump(folder); };
    links.requestTextureDumpStop = [&stages] { stages.requestTextureDumpStop(); };
    TextureCache *cache = stages.textureCache();
    // The editor's packs go to the texture cache (entries {path, empty name}).
    links.loadReplacements = [cache](const std::vector<TexturePackEntry> &entries) {
        std::vector<TexturePack> packs;
        for (const TexturePackEntry &entry : entries) packs.push_back({entry.path, entry.name});
        cache->loadReplacements(packs);
    };
    links.loadReplacementPack = [cache](const TexturePackEntry &entry) {
        cache->loadReplacementPack({entry.path, entry.name});
    };
    links.clearReplacements = [cache] { cache->clearReplacements(); };
    // This object owns the source and the debugger just borrows it, so the pointer on the next
    // line must be set again if the source is ever replaced.
    replacementSource = std::make_unique<CacheReplacementSource>(cache);
    debugger.replacements = replacementSource.get();
    links.replacementsFromSingleDirectory = [this] { return replacementSource->singleDirectory(); };
    // Copies the paths out under the lock, so the editor can walk its list while another thread
    // loads or clears packs.
    links.replacementPaths = [cache] {
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        std::vector<std::filesystem::path> paths;
        for (const auto &pack : cache->textureMap().replacementMap.packs) paths.push_back(pack.path);
        return paths;
    };
    links.defaultShift = [cache] {
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        return uint32_t(cache->textureMap().replacementMap.database.configuration.defaultShift);
    };
    links.defaultOperation = [cache] {
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        return uint32_t(cache->textureMap().replacementMap.database.configuration.defaultOperation);
    };
    links.setDefaultShift = [cache](uint32_t shift) { cache->setDefaultShift(ReplacementShift(shift)); };
    links.setDefaultOperation = [cache](uint32_t operation) {
        cache->setDefaultOperation(ReplacementOperation(operation));
    };
    links.saveReplacementDatabase = [cache] { cache->saveReplacementDatabase(); };
    links.removeUnusedReplacements = [cache] { cache->removeUnusedReplacements(); };
    links.averageTextureStreamMicroseconds = [cache] { return double(cache->averageStreamTime()); };
    // The cache reports its three pool figures in one call, and this link and the two after it
    // each keep one of them. The figures come from separate calls, so they may belong to slightly
    // different moments.
    links.texturePoolUsed = [cache] {
        uint64_t used = 0, cached = 0, limit = 0;
        cache->getPoolStatistics(used, cached, limit);
        return double(used);
    };
    links.texturePoolCached = [cache] {
        uint64_t used = 0, cached = 0, limit = 0;
        cache->getPoolStatistics(used, cached, limit);
        return double(cached);
    };
    links.texturePoolLimit = [cache] {
        uint64_t used = 0, cached = 0, limit = 0;
        cache->getPoolStatistics(used, cached, limit);
        return double(limit);
    };
    debugger.tmemBytes = [cache](uint64_t hash, uint64_t workloadId) {
        uint32_t slot = 0;
        // The slot number is meaningful only when this succeeds; a texture the cache does not hold
        // ends here with an empty vector. On success the bytes are copied out, so the caller does
        // not depend on the texture staying cached.
        if (!cache->useTexture(hash, workloadId, slot)) {
            return std::vector<uint8_t>();
        }
        const Texture *texture = cache->getTexture(slot);
        return texture != nullptr ? texture->bytesTMEM : std::vector<uint8_t>();
    };
    WorkloadQueue *workloads = stages.workloadQueue();
    links.ubershadersOnly = &workloads->ubershadersOnly;
    links.ubershadersVisible = &workloads->ubershadersVisible;
    links.specializedShaderCount = [&application] {
        return application.rasterShaderCache != nullptr ? application.rasterShaderCache->shaderCount() : 0u;
    };
    links.drawCallIndicesPopup = [this, workloads] {
        // The index is read when the popup is drawn, not at set-up, so the popup works on the
        // workload written last at that time.
        return debugger.drawCallIndicesPopup(workloads->slot(workloads->lastWrittenIndex()));
    };
    State *state = application.state.get();
    SharedResources *shared = application.sharedResources.get();
    // Turns a click in the window into a pick. It rebuilds the viewport the picture is presented
    // with, maps the mouse through it to native pixels, and gives that cursor to the debugger
    // along with the last written workload.
    links.pickDrawCalls = [this, workloads, state, shared, &application](float mouseX, float mouseY) {
        float width = 1.0f, height = 1.0f;
        bool removeBlackBorders = true;
        Float4 scale{1.0f, 1.0f, 0.0f, 0.0f};
        {
            // Held just long enough to copy the shared values, so that size, border setting and
            // scale belong together; the viewport work runs after the release.
            std::lock_guard<std::mutex> lock(shared->configMutex);
            if (shared->swapChainWidth > 0 && shared->swapChainHeight > 0) {
                width = float(shared->swapChainWidth);
                height = float(shared->swapChainHeight);
            }
            removeBlackBorders = shared->removeBlackBorders;
            scale = shared->resolutionScale;
        }
        // Clamped before the cast to unsigned: a multiplier of 0 becomes 1, and -1 also becomes 1
        // where a bare cast would give 4294967295.
        const uint32_t downsample = uint32_t(std::max(application.userConfig.downsampleMultiplier, 1));
        tarnel::RenderViewport viewport;
        tarnel::RenderRect scissor;
        computePresentViewport(uint32_t(width), uint32_t(height), state->previousVI, scale, downsample,
                               removeBlackBorders, viewport, scissor);
        // The same VI gives both the viewport above and this rectangle, whose first two values go
        // into the cursor mapping. Taking them from different VIs would shift the pick away from
        // the picture.
        const std::array<uint32_t, 4> visible = state->previousVI.viewRectangle();
        const Float2 cursor = pickingCursor(mouseX, mouseY, viewport, visible[0], visible[1]);
        debugger.pickDrawCalls(workloads->slot(workloads->lastWrittenIndex()), cursor.x, cursor.y);
    };
    // The application saves the user configuration once the change was applied.
    links.raiseConfigurationChanged = [state] { state->userConfigChanged = true; };
    // Uses the key left by the debugger's last pass, so it belongs after a panel pass that
    // returned true.
    links.startDrawCallPreset = [this] { presetEditor.setDrawCallKey(debugger.createKey); };
    debugger.framebuffers = &state->framebufferManager;
    links.drawDebuggerPanel = [this, workloads, state] {
        debugger.drawPanel(state->previousVI, workloads->slot(workloads->lastWrittenIndex()));
        return debugger.createRequest;
    };
    links.updateMultisampling = [&application] { application.updateMultisampling(); };
    links.setHardwareResolve = [&application](bool on) {
        if (application.shaderLibrary != nullptr) {
            application.shaderLibrary->usesHardwareResolve = on;
        }
    };
    // The configuration argument is ignored because the editor already edits the application's own
    // copy through the userConfig pointer; what remains to pass on is the discard flag. The two
    // setters below do hand their argument over.
    links.setUserConfig = [&application](const UserConfiguration &, bool discard) {
        application.updateUserConfig(discard);
    };
    links.setEnhancementConfig = [&application](const EnhancementConfiguration &config) {
        application.sharedResources->setEnhancementConfig(config);
    };
    links.setEmulatorConfig = [&application](const EmulatorConfiguration &config) {
        application.sharedResources->setEmulatorConfig(config);
    };
}

void DeveloperInspector::followApplication() {
    // The interpreter reads the switch on this thread; the adapter's F1 and the graphics settings
    // change it on others.
    if (owner != nullptr && owner->state != nullptr) {
        owner->state->settings.developerMode = owner->getDeveloperMode();
    }
}

void DeveloperInspector::stop() {
    // The inspector leaves the slot before the present thread and the swap chain it draws over go.
    closeWindow();
}

void DeveloperInspector::openWindow(Application &application) {
    SDL_Window *window = application.appWindow != nullptr ? application.appWindow->sdlWindow() : nullptr;
    // Assigning over a filled slot would destroy the old inspector right here, without the idle
    // wait destroyClosed makes, so close an open window first. The window handle is null when the
    // application has no window of its own.
    inspector = std::make_unique<Inspector>(application.device.get(), application.swapChain.get(),
                                            application.chosenAPI, window);
    if (!application.paths.dataPath.empty()) {
        inspector->setIniPath(application.paths.dataPath / "zaph-imgui.ini");
    }
    isShown = true;
}

// Moves the inspector aside without destroying it, since the GPU may still be using what it drew.
// The caller holds the inspector lock; none is taken here. A second call finds the slot empty and
// leaves the waiting inspector alone, but closing another window before destroyClosed has run
// would destroy the first one at the move.
void DeveloperInspector::closeWindow() {
    if (inspector != nullptr) {
        closed = std::move(inspector);
    }
    isShown = false;
}

void DeveloperInspector::destroyClosed(PipelineStages &stages) {
    std::unique_ptr<Inspector> done;
    // The lock covers just the move into a local. The wait and the destruction happen after its
    // release, and a call with nothing closed returns early without stalling the present queue.
    stages.withInspectorLock([&] { done = std::move(closed); });
    if (done == nullptr) {
        return;
    }
    // A present-thread frame holds this lock from its recording through the wait for its GPU work
    // to its present; the inspector left the slot before, so no later frame draws it.
    if (PresentQueue *present = stages.presentQueue(); present != nullptr) {
        present->waitForIdle();
    }
    done.reset();
}

// With no inspector the answer is false, which leaves the event to the application. The same holds
// for window messages below.
bool DeveloperInspector::consumes(SDL_Event *event) { return inspector != nullptr && inspector->handleSdlEvent(event); }

bool DeveloperInspector::consumesMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    return inspector != nullptr && inspector->handleWindowMessage(message, wParam, lParam);
}

// Reads the file dialog's static flag, so the answer does not depend on an inspector being open.
bool DeveloperInspector::dialogOpen() { return FileDialog::dialogOpen; }

std::unique_ptr<InspectorPart> makeDeveloperInspector() { return std::make_unique<DeveloperInspector>(); }

} // namespace Zaph
