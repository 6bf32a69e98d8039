// The pipeline stages with the developer inspector in their slot: F1 in developer mode creates
// the inspector over the swap chain, the present thread draws it through an overlay hook, the
// State's flush builds the "Game editor" frame, and the window's events reach it first.
#pragma once

#include <atomic>
#include <memory>

#include "renderer/app/pipeline_stages.h"
#include "renderer/inspector/debugger.h"
#include "renderer/inspector/game_editor.h"
#include "renderer/inspector/preset_matching.h"
#include "renderer/inspector/texture_replacement_panel.h"

namespace Zaph {

class Inspector;

class InspectorStages : public PipelineStages {
public:
    InspectorStages();
    ~InspectorStages() override;

    void setup(Application &application) override;
    void stop() override;
    bool tryWithInspectorLock(const std::function<void()> &fn) override;
    bool inspectorShown() override { return shown; }
    bool hasInspector() override { return inspector != nullptr; }
    void openInspector(Application &application) override;
    void closeInspector() override;
    bool inspectorConsumes(SDL_Event *event) override;
    bool inspectorConsumesMessage(uint32_t message, uint64_t wParam, int64_t lParam) override;
    bool inspectorDialogOpen() override;
    // Both run on the display-list thread: the State follows the application's developer switch
    // first (F1 through the adapter turns it on after set-up).
    void beginDisplayList() override;
    void updateScreen(const VI &vi) override;

    Inspector *currentInspector() const { return inspector.get(); }
    Debugger &debuggerRecord() { return debugger; }
    GameEditorLinks &editorLinks() { return links; }
    // What the flush matches every draw call against (display-list thread only).
    PresetLibrary &presetLibrary() { return presets; }
    std::map<std::string, PresetMaterial> &materialPresets() { return materials; }

private:
    void followDeveloperMode();
    // Destroys the inspector that was closed, outside the slot's lock, once the present thread has
    // finished the frame that may have drawn it: the GPU may still read its buffers and images
    // until then.
    void destroyClosedInspector();
    Application *owner = nullptr;
    std::unique_ptr<Inspector> inspector;
    // Taken out of the slot by closeInspector (under the lock) until destroyClosedInspector.
    std::unique_ptr<Inspector> closed;
    // Follows `inspector` (set under the lock), read without it.
    std::atomic<bool> shown{false};
    std::unique_ptr<ReplacementSource> replacementSource;
    Debugger debugger;
    // Starts a draw-call preset from "Create draw call mod".
    PresetEditor presetEditor;
    PresetLibrary presets;
    std::map<std::string, PresetMaterial> materials;
    GameEditorLinks links;
};

// Makes every later set-up build the inspector stages.
void installInspectorStages();

} // namespace Zaph
