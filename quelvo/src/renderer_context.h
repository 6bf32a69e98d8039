// The interface renderers implement: the abstract renderer context that the Gfx Thread creates
// through the host and drives alone, the graphics settings record, and what the Gfx Thread tells
// renderers and hosts. The Gfx Thread and its actions are quelvo/src/gfx_thread.h, inside the
// layer; gfx_thread.cpp implements the functions declared here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "libzovi/src/base/os_task.h"
#include "libzovi/src/runtime/runtime_config.h"
#include "quelvo/src/vi_state.h"

namespace quelvo::renderer {

enum class SetupResult : std::int32_t { Ok = 0, LibrariesMissing = 1, ApiUnsupported = 2, ApiFailed = 3, NoDevice = 4 };
enum class GraphicsApi : std::int32_t { Auto = 0, D3D12 = 1, Vulkan = 2, Metal = 3 };

// The graphics settings as the graphics settings tab fills them; the renderer interprets them.
class GraphicsConfig {
public:
    virtual ~GraphicsConfig() = default;
    GraphicsConfig() = default;
    GraphicsConfig(const GraphicsConfig&) = default;
    GraphicsConfig& operator=(const GraphicsConfig&) = default;

    bool developer_mode = false;
    std::int32_t res_option = 0;
    std::int32_t wm_option = 0;
    std::int32_t hr_option = 0;
    std::int32_t api_option = 0;
    std::int32_t ar_option = 0;
    std::int32_t msaa_option = 0;
    std::int32_t rr_option = 0;
    std::int32_t hpfb_option = 0;
    std::int32_t rr_manual_value = 0;
    std::int32_t ds_option = 0;

    bool operator==(const GraphicsConfig& other) const;
};

class RendererContext {
public:
    virtual ~RendererContext() = default;
    virtual bool valid() = 0;
    virtual SetupResult get_setup_result() = 0;
    virtual GraphicsApi get_chosen_api() = 0;
    // True when the context took the change.
    virtual bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
    virtual void enable_early_present() = 0;
    virtual void process_display_list(const OSTask& task) = 0;
    // Records one fixed frame into the framebuffer at `value`; returns the microseconds it took.
    virtual std::uint64_t send_dummy_workload(std::uint32_t value) = 0;
    // Presents with the registers of the presented VI block (get_vi_registers).
    virtual void update_screen() = 0;
    virtual void shutdown() = 0;
    virtual std::uint32_t get_display_framerate() = 0;
    virtual float get_resolution_scale() = 0;
};

GraphicsConfig get_graphics_config();
// Stores the configuration and asks the Gfx Thread to apply it.
void set_graphics_config(const GraphicsConfig& config);

}  // namespace quelvo::renderer

namespace quelvo {

// The guest memory base that init_graphics remembered.
std::uint8_t* get_rdram();

std::uint32_t get_display_refresh_rate();
float get_resolution_scale();
// The presented VI block: written by the Gfx Thread right before each update_screen.
const std::uint32_t* get_vi_registers();

}  // namespace quelvo
