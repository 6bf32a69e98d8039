/*
 * Draws one frame of the "Game editor" window and then applies what the user changed. The whole
 * ImGui frame is built inside withPresentLock, where the tabs edit the configuration objects in
 * place and record the kind of change in ChangeFlags. Once that call returns, the flags decide
 * which callbacks receive the new settings. Callbacks in the links other than withPresentLock are
 * tested before they are called, but the user, emulator and enhancement configuration pointers
 * must be valid. The plot and the first colour format seen persist from frame to frame.
 */
#include "renderer/inspector/game_editor.h"

#include <imgui.h>

#include <cmath>

#include "renderer/inspector/debugger.h"
#include "renderer/inspector/file_dialog.h"
#include "renderer/inspector/inspector.h"
#include "renderer/inspector/plot_layer.h"

namespace Zaph {

// The position in this list is also the timer's slot in links.timers and its row in
// AverageFormats. renderTab walks all three with one index, so they must be reordered together.
const char *const FrametimeLabels[10] = {"Present",
                                         "Renderer (CPU)",
                                         "Renderer (GPU)",
                                         "Matching",
                                         "Workload",
                                         "Display List (API)",
                                         "Display List (CPU)",
                                         "Update Screen (API)",
                                         "Update Screen (VI Changed)",
                                         "Update Screen (CPU)"};

namespace {

// Each entry is used as a format string with exactly two doubles: the average in milliseconds,
// then the frame rate derived from it.
const char *const AverageFormats[10] = {"Average Present (OS): %fms (%.1f FPS)\n",
                                        "Average Renderer (CPU): %fms (%.1f FPS)\n",
                                        "Average Renderer (GPU): %fms (%.1f FPS)\n",
                                        "Average Matching (CPU): %fms (%.1f FPS)\n",
                                        "Average Workload: %fms (%.1f FPS)\n",
                                        "Average Display List (API): %fms (%.1f FPS)\n",
                                        "Average Display List (CPU): %fms (%.1f FPS)\n",
                                        "Average Update Screen (API): %fms (%.1f FPS)\n",
                                        "Average Update Screen (VI Changed): %fms (%.1f FPS)\n",
                                        "Average Update Screen (CPU): %fms (%.1f FPS)\n"};

constexpr const char *RestartText = "You must restart the application for this change to be applied.";

// The colour format seen at the first frame that showed the Configuration tab (3: not yet).
uint32_t firstColorFormat = 3;

// Collects what changed during the frame, since the settings are handed over only after it. A
// resolution change also takes the user-configuration path and is passed along there as a separate
// argument.
struct ChangeFlags {
    bool userConfig = false;
    bool resolution = false;
    bool emulator = false;
    bool enhancement = false;
};

// ImGui edits an int, so the enum goes through a local copy and is written back only on a change.
// The list position is cast straight to the enum: its values must count up from 0 in the order of
// items.
template <typename Enum> bool enumCombo(const char *label, Enum &value, const char *const *items, int count) {
    int index = static_cast<int>(value);
    const bool changed = ImGui::Combo(label, &index, items, count);
    if (changed) {
        value = static_cast<Enum>(index);
    }
    return changed;
}

void separatorTitle(const char *text) {
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::TextUnformatted(text);
    ImGui::Separator();
}

// Draws the three configuration sections and records the edits in flags. The widget calls stand on
// the right of |=, which always evaluates them; a short-circuiting || would stop drawing the later
// widgets once a flag was set.
void configurationTab(GameEditorLinks &links, ChangeFlags &flags) {
    UserConfiguration &config = *links.userConfig;
    // Runs ahead of the Color Format combo, so the captured value is one that this tab has not
    // edited yet. The marker 3 works because the combo offers only 0 to 2.
    if (firstColorFormat == 3) {
        firstColorFormat = static_cast<uint32_t>(config.internalColorFormat);
    }
    separatorTitle("User Configuration (persistent)");

    static const char *const apis[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
    flags.userConfig |= enumCombo("Graphics API", config.graphicsAPI, apis, 4);
    // An unsupported choice gets its own message instead of the restart hint. A supported one is
    // resolved before the comparison, so "Automatic" shows no hint when it leads to the API
    // already running.
    if (!UserConfiguration::isGraphicsAPISupported(config.graphicsAPI)) {
        ImGui::TextUnformatted("This API is not available on this platform!");
    } else if (UserConfiguration::resolveGraphicsAPI(config.graphicsAPI) != links.runningAPI) {
        ImGui::TextUnformatted(RestartText);
    }

    static const char *const resolutions[] = {"Original", "Window Integer Scale", "Manual"};
    // The mode and its multiplier raise the resolution flag, while the downsample multiplier below
    // counts as an ordinary user setting. The step of 0.0 leaves out the plus and minus buttons of
    // the input field.
    flags.resolution |= enumCombo("Resolution Mode", config.resolution, resolutions, 3);
    if (config.resolution == UserConfiguration::Resolution::Manual) {
        flags.resolution |= ImGui::InputDouble("Resolution Multiplier", &config.resolutionMultiplier, 0.0, 0.0, "%.6f");
    }
    flags.userConfig |= ImGui::InputInt("Downsample Multiplier", &config.downsampleMultiplier, 1, 100);

    // Antialiasing: only the sample counts both render-target formats support.
    static const char *const antialiasing[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
    // Without a device, or without sample locations, the combo is still drawn but greyed out.
    // EndDisabled stands outside the BeginCombo block because it must run whether or not the list
    // is open.
    const bool sampleLocations = links.device != nullptr && links.device->getCapabilities().sampleLocations;
    ImGui::BeginDisabled(!sampleLocations);
    const int current = static_cast<int>(config.antialiasing);
    // A stored value of 4 or more has no name in the table, so the preview then falls back to
    // "None".
    if (ImGui::BeginCombo("Antialiasing", antialiasing[current < 4 ? current : 0])) {
        // Both results are bit masks in which the sample count is itself the bit. With colour 7
        // (1, 2, 4) and depth 5 (1, 4) the common mask is 5, so a count of 2 is skipped and 4 is
        // offered. With no device, only count 1 is left.
        const uint32_t colorCounts = links.device != nullptr ? links.device->getSampleCountsSupported(links.colorTargetFormat) : 1;
        const uint32_t depthCounts = links.device != nullptr ? links.device->getSampleCountsSupported(links.depthTargetFormat) : 1;
        for (int i = 0; i < 4; i++) {
            const uint32_t count = UserConfiguration::msaaSampleCountFor(static_cast<UserConfiguration::Antialiasing>(i));
            if ((colorCounts & depthCounts & count) == 0) {
                continue;
            }
            const bool selected = i == current;
            if (ImGui::Selectable(antialiasing[i], selected)) {
                config.antialiasing = static_cast<UserConfiguration::Antialiasing>(i);
                flags.userConfig = true;
            }
            // Makes the opened list start at the current choice for keyboard and gamepad
            // navigation.
            if (selected) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();

    static const char *const filtering[] = {"Nearest", "Linear", "Pixel Scaling"};
    flags.userConfig |= enumCombo("Filtering", config.filtering, filtering, 3);
    static const char *const aspect[] = {"Original", "Expand", "Manual"};
    flags.resolution |= enumCombo("Aspect Ratio Mode", config.aspectRatio, aspect, 3);
    if (config.aspectRatio == UserConfiguration::AspectRatio::Manual) {
        flags.resolution |= ImGui::InputDouble("Aspect Ratio", &config.aspectTarget, 0.0, 0.0, "%.6f");
    }
    // The extended ratio and its manual value raise only the userConfig flag, whereas the main
    // aspect ratio above raises the resolution flag. The two share one list of names, so both
    // settings need the same enum order.
    flags.userConfig |= enumCombo("Extended GBI Aspect Ratio Mode", config.extAspectRatio, aspect, 3);
    if (config.extAspectRatio == UserConfiguration::AspectRatio::Manual) {
        flags.userConfig |= ImGui::InputDouble("Extended GBI Aspect Ratio", &config.extAspectTarget, 0.0, 0.0, "%.6f");
    }
    static const char *const upscale[] = {"Original", "Scaled Only", "All"};
    flags.userConfig |= enumCombo("Upscale 2D Mode", config.upscale2D, upscale, 3);
    static const char *const refresh[] = {"Original", "Display", "Manual"};
    flags.userConfig |= enumCombo("Refresh Rate Mode", config.refreshRate, refresh, 3);
    if (config.refreshRate == UserConfiguration::RefreshRate::Manual) {
        flags.userConfig |= ImGui::InputInt("Refresh Rate Target", &config.refreshRateTarget, 1, 100);
    }
    static const char *const colorFormats[] = {"Standard", "High", "Automatic"};
    flags.userConfig |= enumCombo("Color Format", config.internalColorFormat, colorFormats, 3);
    if (static_cast<uint32_t>(config.internalColorFormat) != firstColorFormat) {
        ImGui::TextUnformatted(RestartText);
    }
    static const char *const resolve[] = {"Disabled", "Enabled", "Automatic"};
    // Besides raising the flag, this passes the choice on at once, while the frame is still being
    // built. "Automatic" counts as enabled: only "Disabled" passes false.
    if (enumCombo("Hardware Resolve", config.hardwareResolve, resolve, 3)) {
        flags.userConfig = true;
        if (links.setHardwareResolve) {
            links.setHardwareResolve(config.hardwareResolve != UserConfiguration::HardwareResolve::Disabled);
        }
    }
    flags.userConfig |= ImGui::Checkbox("Three-Point Filtering", &config.threePointFiltering);
    flags.userConfig |= ImGui::Checkbox("High Performance State", &config.idleWorkActive);

    EmulatorConfiguration &emulator = *links.emulatorConfig;
    separatorTitle("Emulator Configuration (not persistent)");
    ImGui::TextUnformatted("Dither");
    ImGui::Indent();
    flags.emulator |= ImGui::Checkbox("Post Blend Noise", &emulator.postBlendNoise);
    flags.emulator |= ImGui::Checkbox("Post Blend Noise Negative", &emulator.postBlendNoiseNegative);
    ImGui::Unindent();
    ImGui::TextUnformatted("Framebuffer");
    ImGui::Indent();
    flags.emulator |= ImGui::Checkbox("Render to RAM", &emulator.renderToRAM);
    flags.emulator |= ImGui::Checkbox("Copy with GPU", &emulator.copyWithGPU);
    ImGui::Unindent();

    // The four switches the display-list code reads from the application's own copy raise no flag.
    EnhancementConfiguration &enhancement = *links.enhancementConfig;
    // When the application supplies no copy of its own, the four switches edit the shared object
    // instead, so the reference is valid either way.
    EnhancementConfiguration &own =
        links.applicationEnhancementConfig != nullptr ? *links.applicationEnhancementConfig : enhancement;
    separatorTitle("Enhancement Configuration (not persistent)");
    ImGui::TextUnformatted("Framebuffer");
    ImGui::Indent();
    ImGui::Checkbox("Reinterpretation Fix ULS", &own.reinterpretFixULS);
    ImGui::Unindent();
    ImGui::TextUnformatted("Presentation");
    ImGui::Indent();
    static const char *const presentation[] = {"Console", "Skip Buffering", "Present Early"};
    // ImGui does not display the part after ##; it only sets the widget's identity apart from
    // other items labelled "Mode".
    flags.enhancement |= enumCombo("Mode##Presentation", enhancement.presentationMode, presentation, 3);
    flags.enhancement |= ImGui::Checkbox("Remove Black Borders", &enhancement.removeBlackBorders);
    ImGui::Unindent();
    ImGui::TextUnformatted("Rect");
    ImGui::Indent();
    flags.enhancement |= ImGui::Checkbox("Fix LR with Scissor", &enhancement.fixRectLR);
    ImGui::Unindent();
    ImGui::TextUnformatted("F3DEX");
    ImGui::Indent();
    ImGui::Checkbox("Force Branch", &own.forceBranch);
    ImGui::Unindent();
    ImGui::TextUnformatted("S2DEX");
    ImGui::Indent();
    ImGui::Checkbox("Fix Bilerp Mismatch", &own.fixBilerpMismatch);
    ImGui::Checkbox("Framebuffer Fast Path", &own.framebufferFastPath);
    ImGui::Unindent();
    ImGui::TextUnformatted("Textures");
    ImGui::Indent();
    flags.enhancement |= ImGui::Checkbox("Scale LOD", &enhancement.scaleLOD);
    ImGui::Unindent();
}

// Lists the replacement paths, edits their defaults and handles the load, save and dump buttons.
// Clicks are first collected in booleans and acted on after the last button is drawn, because the
// file dialogs block until the user closes them.
void texturesTab(GameEditorLinks &links) {
    const std::vector<std::filesystem::path> paths =
        links.replacementPaths ? links.replacementPaths() : std::vector<std::filesystem::path>{};
    for (const std::filesystem::path &path : paths) {
        // The path is converted to UTF-8, which is what ImGui expects. The cast only changes the
        // pointer type from char8_t to char, and the string must stay alive until Text has
        // returned.
        const std::u8string text = path.u8string();
        ImGui::Text("Texture replacement path: %s", reinterpret_cast<const char *>(text.c_str()));
    }
    const bool single = links.replacementsFromSingleDirectory && links.replacementsFromSingleDirectory();
    if (!paths.empty()) {
        ImGui::BeginDisabled(!single);
        static const char *const shifts[] = {"None", "Half"};
        // The combo edits a local copy that is read anew each frame, so a choice lasts only if the
        // setter changes what the getter returns. Without getters the lists show "None" for the
        // shift and "Stream" (1) for the operation.
        int shift = links.defaultShift ? int(links.defaultShift()) : 0;
        if (ImGui::Combo("Default Shift", &shift, shifts, 2) && links.setDefaultShift) {
            links.setDefaultShift(uint32_t(shift));
        }
        static const char *const operations[] = {"Preload", "Stream", "Stall"};
        int operation = links.defaultOperation ? int(links.defaultOperation()) : 1;
        if (ImGui::Combo("Default Operation", &operation, operations, 3) && links.setDefaultOperation) {
            links.setDefaultOperation(uint32_t(operation));
        }
        // Asks the getter again instead of testing the local value, so the warning follows what
        // the links report after a change made just above.
        if ((links.defaultOperation ? links.defaultOperation() : 1) != 1) {
            ImGui::TextUnformatted("Operation modes other than 'Stream' are not good for performance.");
            ImGui::TextUnformatted("Only set this if you know what you're doing!");
        }
        ImGui::EndDisabled();
        if (!single) {
            ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
        }
    }
    // The child area takes the remaining height less 64 pixels, which are kept for the button rows
    // below it.
    ImGui::BeginChild("##textureReplacements", ImVec2(0, ImGui::GetContentRegionAvail().y - 64));
    ImGui::EndChild();

    // Read once, so the button's label and the handling of its click agree even if the dump state
    // changes during the frame.
    const bool dumping = links.textureDumpActive && links.textureDumpActive();
    const bool loadPack = ImGui::Button("Load pack");
    ImGui::SameLine();
    const bool loadDirectory = ImGui::Button("Load directory");
    ImGui::SameLine();
    const bool saveDirectory = ImGui::Button("Save directory");
    ImGui::SameLine();
    const bool dumpButton = ImGui::Button(dumping ? "Stop dumping textures" : "Start dumping textures");
    bool removeUnused = false, unload = false;
    if (single) {
        ImGui::SameLine();
        removeUnused = ImGui::Button("Remove unused entries");
    }
    if (!paths.empty()) {
        ImGui::SameLine();
        unload = ImGui::Button("Unload textures");
    }
    const bool loadPacks = ImGui::Button("Load packs");
    ImGui::SameLine();
    const bool loadDirectories = ImGui::Button("Load directories");

    const std::vector<FileFilter> packFilter = {FileFilter("QVZ Files", "qvz")};
    // Handles at most one of these four buttons per frame. For both load buttons an empty path
    // means a cancelled or failed dialog, and no load is requested.
    if (loadPack) {
        const std::filesystem::path path = FileDialog::pickOpenFile(packFilter);
        if (!path.empty() && links.loadReplacementPack) {
            links.loadReplacementPack({path, std::string()});
        }
    } else if (loadDirectory) {
        const std::filesystem::path path = FileDialog::pickFolder();
        if (!path.empty() && links.loadReplacementPack) {
            links.loadReplacementPack({path, std::string()});
        }
    } else if (saveDirectory) {
        if (links.saveReplacementDatabase) links.saveReplacementDatabase();
    } else if (dumpButton) {
        if (dumping) {
            if (links.requestTextureDumpStop) links.requestTextureDumpStop();
        } else if (links.requestTextureDump) {
            // A cancelled dialog gives an empty folder: dumping stays off, the dumped set is emptied.
            links.requestTextureDump(FileDialog::pickFolder());
        }
    }
    if (removeUnused && links.removeUnusedReplacements) {
        links.removeUnusedReplacements();
    }
    if (unload && links.clearReplacements) {
        links.clearReplacements();
    }
    // Opens one dialog after another until one returns an empty path, then hands over all picks in
    // a single call, in the order made. Picking A, then B, then cancelling passes A and B;
    // cancelling the first dialog passes nothing.
    if (loadPacks || loadDirectories) {
        std::vector<TexturePackEntry> entries;
        for (;;) {
            const std::filesystem::path path = loadPacks ? FileDialog::pickOpenFile(packFilter) : FileDialog::pickFolder();
            if (path.empty()) break;
            entries.push_back({path, std::string()});
        }
        if (!entries.empty() && links.loadReplacements) {
            links.loadReplacements(entries);
        }
    }
}

// Kept between frames: renderTab draws into it, and frametimePlot exposes the same object
// read-only.
PlotLayer plot;

// Shows timings, texture pool figures, shader settings and device details. The averages and pool
// figures sit inside the beginPlot branch, so they appear only when the plot does, and endPlot is
// called only after a successful beginPlot.
void renderTab(GameEditorLinks &links) {
    if (plot.beginPlot("Frametimes", ImVec2(-1, 0))) {
        plot.setupYLimitsOnce(0.0, 20.0);
        plot.setupYAxis("ms", true);
        for (int i = 0; i < 10; i++) {
            // Slot 7 is "Update Screen (API)". The request applies to the next item, so it must
            // come before that slot's plotLine call.
            if (i == 7) plot.hideNextItemOnce();
            ProfilingTimer *timer = links.timers[i];
            static const double none = 0.0;
            // A missing or empty timer still plots a single zero, so each of the ten labels keeps
            // its line in the plot.
            if (timer != nullptr && timer->size() > 0) {
                plot.plotLine(FrametimeLabels[i], timer->data().data(), int(timer->size()), int(timer->index()));
            } else {
                plot.plotLine(FrametimeLabels[i], &none, 1, 0);
            }
        }
        plot.endPlot();
        for (int i = 0; i < 10; i++) {
            const double average = links.timers[i] != nullptr ? links.timers[i]->average() : 0.0;
            // Milliseconds per frame become frames per second: an average of 16.0 ms gives 1000 /
            // 16 = 62.5 FPS.
            ImGui::Text(AverageFormats[i], average, 1000.0 / average);
        }
        // Dividing by 1048576 turns bytes into the printed megabytes: 268435456 shows as 256.0. As
        // a double it also keeps the fraction that an integer division would drop.
        constexpr double MiB = 1048576.0;
        ImGui::NewLine();
        ImGui::Text("Texture Pool Used: %.1f MB\n", links.texturePoolUsed ? links.texturePoolUsed() / MiB : 0.0);
        ImGui::Text("Texture Pool Cached: %.1f MB\n", links.texturePoolCached ? links.texturePoolCached() / MiB : 0.0);
        ImGui::Text("Texture Pool Limit: %1.f MB\n", links.texturePoolLimit ? links.texturePoolLimit() / MiB : 0.0);
        ImGui::Text("Average Texture Stream: %fms\n",
                    links.averageTextureStreamMicroseconds ? links.averageTextureStreamMicroseconds() / 1000.0 : 0.0);
    }
    ImGui::NewLine();
    ImGui::Text("Specialized Shaders: %u", links.specializedShaderCount ? links.specializedShaderCount() : 0u);
    ImGui::NewLine();
    if (links.ubershadersOnly != nullptr && links.ubershadersVisible != nullptr) {
        bool only = links.ubershadersOnly->load();
        bool visible = links.ubershadersVisible->load();
        ImGui::Checkbox("Ubershaders Only", &only);
        ImGui::Checkbox("Ubershaders Visible", &visible);
        links.ubershadersOnly->exchange(only);
        links.ubershadersVisible->exchange(visible);
    }
    ImGui::NewLine();
    switch (links.runningAPI) {
        case UserConfiguration::GraphicsAPI::D3D12: ImGui::TextUnformatted("Graphics API: D3D12"); break;
        case UserConfiguration::GraphicsAPI::Vulkan: ImGui::TextUnformatted("Graphics API: Vulkan"); break;
        case UserConfiguration::GraphicsAPI::Metal: ImGui::TextUnformatted("Graphics API: Metal"); break;
        default: ImGui::TextUnformatted("Graphics API: Unknown"); break;
    }
    ImGui::Text("Display Refresh Rate (OS): %d\n", links.windowRefreshRate ? int(links.windowRefreshRate()) : 0);
    // The lines below read the device's capabilities and description, so without a device the tab
    // ends here.
    if (links.device == nullptr) {
        return;
    }
    const tarnel::RenderDeviceCapabilities &caps = links.device->getCapabilities();
    if (caps.displayTiming) {
        ImGui::Text("Display Refresh Rate (RHI): %d\n", links.swapChainRefreshRate ? int(links.swapChainRefreshRate()) : 0);
    }
    const tarnel::RenderDeviceDescription &description = links.device->getDescription();
    ImGui::Text("Vendor ID: 0x%08x", description.vendor);
    // The cast makes the argument match %llx on platforms where a 64-bit integer is a different
    // type from unsigned long long.
    ImGui::Text("Driver Version: 0x%016llx", static_cast<unsigned long long>(description.driverVersion));
    ImGui::Text("Raytracing: %d", caps.raytracing ? 1 : 0);
    ImGui::Text("Raytracing State Update: %d", caps.raytracingStateUpdate ? 1 : 0);
    ImGui::Text("Sample Locations: %d", caps.sampleLocations ? 1 : 0);
    ImGui::Text("Descriptor Indexing: %d", caps.descriptorIndexing ? 1 : 0);
    ImGui::Text("Scalar Block Layout: %d", caps.scalarBlockLayout ? 1 : 0);
    ImGui::Text("Sampler Mirror Clamp To Edge: %d", caps.samplerMirrorClampToEdge ? 1 : 0);
    ImGui::Text("Present Wait: %d", caps.presentWait ? 1 : 0);
    ImGui::Text("Display Timing: %d", caps.displayTiming ? 1 : 0);
    ImGui::Text("Prefer HDR: %d", caps.preferHDR ? 1 : 0);
}

} // namespace

const PlotLayer &frametimePlot() { return plot; }

Float2 pickingCursor(float mouseX, float mouseY, const tarnel::RenderViewport &viewport, uint32_t visibleWidth,
                     uint32_t visibleHeight) {
    const float halfWidth = viewport.width / 2.0f, halfHeight = viewport.height / 2.0f;
    float widening = 1.0f;
    // A zero viewport height or visible size would make the ratio divide by zero; x is then left
    // unstretched.
    if (viewport.height > 0.0f && visibleWidth > 0 && visibleHeight > 0) {
        widening = (viewport.width / viewport.height) / (float(visibleWidth) / float(visibleHeight));
    }
    const float nx = (mouseX - (viewport.x + halfWidth)) / halfWidth * widening;
    const float ny = (mouseY - (viewport.y + halfHeight)) / halfHeight;
    return Float2{(nx + 1.0f) * float(visibleWidth) / 2.0f, (ny + 1.0f) * float(visibleHeight) / 2.0f};
}

namespace {

Matrix4 translation(float x, float y, float z) {
    Matrix4 m = Matrix4::identity();
    // Row vectors are multiplied from the left, so the offset belongs in the last row, not the
    // last column.
    m[3] = Float4{x, y, z, 1.0f};
    return m;
}

// Rotations for row vectors (p' = p x M).
Matrix4 rotationX(float angle) {
    Matrix4 m = Matrix4::identity();
    // A quarter turn sends the y axis to z: row 1 becomes (0, 0, 1).
    m[1] = Float4{0.0f, std::cos(angle), std::sin(angle), 0.0f};
    m[2] = Float4{0.0f, -std::sin(angle), std::cos(angle), 0.0f};
    return m;
}

// A quarter turn sends the x axis to -z: row 0 becomes (0, 0, -1). The sines have the opposite
// signs to those in rotationX, which keeps both turns of the same handedness.
Matrix4 rotationY(float angle) {
    Matrix4 m = Matrix4::identity();
    m[0] = Float4{std::cos(angle), 0.0f, -std::sin(angle), 0.0f};
    m[2] = Float4{std::sin(angle), 0.0f, std::cos(angle), 0.0f};
    return m;
}

// The middle mouse button steers the free camera: Left Ctrl moves it along its view axis, Left
// Alt turns it, otherwise it slides in its own plane.
void freeCameraControl(GameEditorLinks &links, Debugger &debugger) {
    const ImGuiIO &io = ImGui::GetIO();
    const int32_t mx = int32_t(io.MousePos.x), my = int32_t(io.MousePos.y);
    // A drag counts only while ImGui does not want the mouse itself. The display size must be
    // positive because the movement is divided by it.
    if (!io.WantCaptureMouse && ImGui::IsMouseDown(ImGuiMouseButton_Middle) && io.DisplaySize.x > 0 &&
        io.DisplaySize.y > 0) {
        // Movement is measured as a fraction of the display, so a drag across the full width gives
        // 1 at any resolution.
        const float dx = float(mx - links.lastMouseX) / io.DisplaySize.x;
        const float dy = float(my - links.lastMouseY) / io.DisplaySize.y;
        // A drag across the whole display covers a fifth of the depth range: planes at 10 and 1010
        // give a speed of 200, so half the width moves the camera by 100.
        const float speed = (debugger.farPlane - debugger.nearPlane) / 5.0f;
        // The translation is multiplied on the right of the view matrix, so it acts after the
        // world-to-view step, along the camera's own axes. The inverse is refreshed at once
        // because the turning branch starts from it in a later frame.
        auto move = [&](float x, float y, float z) {
            debugger.viewMatrix = debugger.viewMatrix * translation(x, y, z);
            debugger.inverseViewMatrix = inverseMatrix(debugger.viewMatrix);
        };
        if (inspectorKeyDown(InspectorKey::LeftCtrl)) {
            move(0.0f, 0.0f, (dx + dy) * speed);
        } else if (inspectorKeyDown(InspectorKey::LeftAlt)) {
            // The inverse view matrix is the camera's pose, with its position in row 3. The
            // position is set aside and the matrix cut down to its rotation, so that turning does
            // not swing the camera around the world origin; the position goes back in afterwards.
            Matrix4 rotation = debugger.inverseViewMatrix;
            const Float4 position = rotation[3];
            rotation[3] = Float4{0.0f, 0.0f, 0.0f, 1.0f};
            for (int r = 0; r < 3; r++) rotation[r].w = 0.0f;
            // With row vectors the leftmost factor acts first: pitch about the camera's own x
            // axis, then the old orientation, then yaw about the world's y axis. A drag over a
            // tenth of the display turns by 0.5 radians.
            Matrix4 turned = rotationX(5.0f * dy) * rotation * rotationY(5.0f * dx);
            turned[3] = position;
            debugger.inverseViewMatrix = turned;
            debugger.viewMatrix = inverseMatrix(turned);
        } else {
            // Window y grows downward, so its sign is flipped for the view's y axis.
            move(dx * speed, -dy * speed, 0.0f);
        }
    }
    // Stored also while the button is up, so that a new drag is measured from the previous frame's
    // position and not from where the last drag ended.
    links.lastMouseX = mx;
    links.lastMouseY = my;
}

} // namespace

// Builds the frame inside withPresentLock, then passes on the changes once that call has returned.
// Without an inspector, ran stays false and no settings are applied.
void drawGameEditor(GameEditorLinks &links) {
    ChangeFlags flags;
    bool ran = false;
    uint32_t samplesBefore = 0;
    links.withPresentLock([&] {
        Inspector *inspector = links.inspector ? links.inspector() : nullptr;
        if (inspector == nullptr) {
            return;
        }
        ran = true;
        // Taken before the tabs run, because the Configuration tab overwrites the antialiasing
        // setting in place and the old count would be lost.
        samplesBefore = links.userConfig->msaaSampleCount();
        // The ImGui calls below must lie between newFrame and endFrame, so no path in between may
        // return early.
        inspector->newFrame();
        // The exchange clears the flag as it reads it, so a new inspector switches the free camera
        // off once and not on every frame.
        if (links.inspectorCreated != nullptr && links.inspectorCreated->exchange(false) && links.debugger != nullptr) {
            links.debugger->freeCamera = false;
        }
        if (links.debugger != nullptr && links.debugger->freeCamera) {
            freeCameraControl(links, *links.debugger);
        }
        // A right click picks draw calls only when ImGui does not want the mouse. The false
        // argument turns off repeats, so holding the button picks once.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) && !ImGui::GetIO().WantCaptureMouse &&
            links.pickDrawCalls) {
            links.pickDrawCalls(ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y);
        }
        // Runs before the window begins, so that its result can select the Debugger tab in this
        // same frame.
        const bool selectDebugger = links.drawCallIndicesPopup && links.drawCallIndicesPopup();
        // Begin returns false when the window is collapsed, yet End must still be called. The two
        // window callbacks also run either way, so they stay paired.
        const bool visible = ImGui::Begin("Game editor");
        if (links.onWindowBegin) links.onWindowBegin();
        if (visible) {
            if (ImGui::BeginTabBar("##tabs")) {
                if (ImGui::BeginTabItem("Configuration")) {
                    configurationTab(links, flags);
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Textures")) {
                    texturesTab(links);
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Debugger", nullptr, selectDebugger ? ImGuiTabItemFlags_SetSelected : 0)) {
                    // The panel is drawn first, and its true result is what starts the draw call
                    // preset.
                    if (links.drawDebuggerPanel && links.drawDebuggerPanel() && links.startDrawCallPreset) {
                        links.startDrawCallPreset();
                    }
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Render")) {
                    renderTab(links);
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
            }
        }
        if (links.onWindowEnd) links.onWindowEnd();
        ImGui::End();
        inspector->endFrame();
    });
    if (!ran) {
        return;
    }
    // Comparing counts instead of using a flag means that choosing the current antialiasing level
    // again does not trigger an update.
    if (links.userConfig->msaaSampleCount() != samplesBefore && links.updateMultisampling) {
        links.updateMultisampling();
    }
    // Validation comes before the hand-over, so setUserConfig receives the values as validate
    // leaves them. The second argument tells it whether the resolution or main aspect ratio group
    // was edited.
    if (flags.userConfig || flags.resolution) {
        if (links.raiseConfigurationChanged) links.raiseConfigurationChanged();
        links.userConfig->validate();
        if (links.setUserConfig) links.setUserConfig(*links.userConfig, flags.resolution);
    }
    // This configuration and the emulator one below are handed over whole, and only when a widget
    // that raises their flag was changed.
    if (flags.enhancement && links.setEnhancementConfig) {
        links.setEnhancementConfig(*links.enhancementConfig);
    }
    if (flags.emulator && links.setEmulatorConfig) {
        links.setEmulatorConfig(*links.emulatorConfig);
    }
}

} // namespace Zaph
