// The developer inspector as the application's part: F1 in developer mode creates its window over
// the swap chain, the present thread draws it through an overlay hook, the State's flush builds
// the "Game editor" frame, and the window's events reach it first.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "renderer/app/inspector_part.h"
#include "renderer/inspector/debugger.h"
#include "renderer/inspector/game_editor.h"
#include "renderer/inspector/preset_matching.h"
#include "renderer/inspector/texture_replacement_panel.h"

namespace Zaph {

class Inspector;

class DeveloperInspector : public InspectorPart {
public:
    DeveloperInspector();
    ~DeveloperInspector() override;

    void setup(Application &application, PipelineStages &stages) override;
    void stop() override;
    bool open() const override { return inspector != nullptr; }
    bool shown() const override { return isShown; }
    void openWindow(Application &application) override;
    void closeWindow() override;
    void destroyClosed(PipelineStages &stages) override;
    bool consumes(SDL_Event *event) override;
    bool consumesMessage(uint32_t message, uint64_t wParam, int64_t lParam) override;
    bool dialogOpen() override;
    // The State follows the application's developer switch (F1 through the adapter turns it on
    // after set-up).
    void followApplication() override;
    void matchMaterials(const DrawCall &call, const CallTile *tiles, uint32_t tileCount,
                        std::vector<FlushMaterial> &out) override;
    void drawInFlush(State &state) override;

    Inspector *currentInspector() const { return inspector.get(); }
    Debugger &debuggerRecord() { return debugger; }
    GameEditorLinks &editorLinks() { return links; }
    // What the flush matches every draw call against (display-list thread only).
    PresetLibrary &presetLibrary() { return presets; }
    std::map<std::string, PresetMaterial> &materialPresets() { return materials; }

private:
    Application *owner = nullptr;
    std::unique_ptr<Inspector> inspector;
    // Taken out of the slot by closeWindow (under the lock) until destroyClosed.
    std::unique_ptr<Inspector> closed;
    // Follows `inspector` (set under the lock), read without it.
    std::atomic<bool> isShown{false};
    std::unique_ptr<ReplacementSource> replacementSource;
    Debugger debugger;
    // Starts a draw-call preset from "Create draw call mod".
    PresetEditor presetEditor;
    PresetLibrary presets;
    std::map<std::string, PresetMaterial> materials;
    GameEditorLinks links;
};

// The part the program's application is made with.
std::unique_ptr<InspectorPart> makeDeveloperInspector();

} // namespace Zaph
