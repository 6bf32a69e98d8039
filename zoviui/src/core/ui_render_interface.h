// The engine's render interface over the render hardware interface: streams the UI's geometry
// each frame into the caller's command list, keeps the UI's textures, and composites an 8-sample
// UI target when the device offers one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_interface.h"
#include "uiengine/interfaces.h"

namespace zoviui {

class RmlRenderInterface_Zaph_impl;

class RmlRenderInterface_Zaph {
public:
    RmlRenderInterface_Zaph();
    ~RmlRenderInterface_Zaph();

    void init(tarnel::RenderInterface* render_interface, tarnel::RenderDevice* device);
    uie::RenderInterface* get_rml_interface();
    void start(tarnel::RenderCommandList* list, std::uint32_t width, std::uint32_t height);
    void end(tarnel::RenderCommandList* list, tarnel::RenderFramebuffer* target);
    // Any thread; never blocks. The bytes answer LoadTexture(src) from the next frame on.
    static void queue_image_from_bytes(const std::string& src, const std::vector<char>& bytes);
    void reset();

    RmlRenderInterface_Zaph_impl* impl() { return impl_.get(); }

    // Tests only: use this sample count for the UI target in place of the device's (1, 4 or 8).
    static void set_sample_count_override(std::uint32_t samples);

private:
    std::unique_ptr<RmlRenderInterface_Zaph_impl> impl_;
};

// The largest encoded image accepted (bytes) and the largest decoded side (pixels).
inline constexpr std::size_t max_image_bytes = 64u << 20;
inline constexpr int max_image_side = 8192;

// Decodes a PNG into RGBA8; false (and nothing written) for anything else, a failure or a size
// over the caps.
bool decode_png_rgba(const std::vector<char>& bytes, std::vector<std::uint8_t>& rgba, int& width, int& height);

}  // namespace zoviui
