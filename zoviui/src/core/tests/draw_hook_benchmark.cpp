// The draw hook's CPU time on a menu-shaped document of 1 200 elements (a scrolled column of 100
// rows of label, description, value box and toggle with their texts), recorded into a real
// command list on the software Vulkan driver. The peer in the same run is the engine's own
// update and render of the same document into the CPU reference renderer; both are reported as a
// fraction of a 60 Hz frame. A second case draws a page of 120 widgets (buttons and toggles), each
// with a focus ring that refreshes itself every frame, through the whole hook: queued updates,
// the engine's update and render, recorded the same way; its bar is a tenth of a frame.
#include <benchmark/benchmark.h>

#include "rhi/vulkan/vulkan_interface.h"
#include "uiengine/core.h"
#include "uiengine/cpu_render_interface.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_hooks.h"
#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/core/ui_widgets.h"

namespace {

using namespace zoviui;
constexpr double frame_seconds = 1.0 / 60.0;

// Both the hook benchmark and the engine peer build their document here, so their times refer to
// the same content. The named colours need the colour parser, so the engine must have been set up
// before this is called.
void build_menu(uie::ElementDocument* document) {
    uie::Element* list = document->AppendChild(document->CreateElement("div"));
    // The height limit makes the column overflow: 99 gaps of 8dp and 100 rows with 16dp of
    // vertical padding already need 2392dp, well over 900dp, so scrolling and clipping are part of
    // the measured work.
    for (auto [k, v] : {std::pair{"display", "flex"}, {"flex-direction", "column"}, {"overflow-y", "auto"},
                        {"max-height", "900dp"}, {"row-gap", "8dp"}})
        list->SetProperty(k, v);
    for (int i = 0; i < 100; ++i) {
        uie::Element* row = list->AppendChild(document->CreateElement("div"));
        for (auto [k, v] : {std::pair{"display", "flex"}, {"align-items", "center"}, {"padding", "8dp"},
                            {"border-radius", "8dp"}, {"background-color", "ElevatedSoft"}})
            row->SetProperty(k, v);
        uie::Element* label = row->AppendChild(document->CreateElement("div"));
        // The three cells of a row ask for 200%, 240% and 300%, far more than the row has, and
        // shrink in proportion to about 27%, 32% and 41% of it.
        label->SetProperty("flex", "1 1 200%");
        label->SetInnerRML("Option <b>" + std::to_string(i) + "</b>");
        uie::Element* value = row->AppendChild(document->CreateElement("div"));
        value->SetProperty("flex", "1 1 240%");
        value->SetProperty("display", "flex");
        uie::Element* box = value->AppendChild(document->CreateElement("div"));
        box->SetProperty("padding", "4dp");
        box->SetProperty("background-color", "PrimaryA30");
        box->SetInnerRML("Value " + std::to_string(i * 7));
        uie::Element* toggle = value->AppendChild(document->CreateElement("div"));
        toggle->SetProperty("width", "40dp");
        toggle->SetProperty("height", "20dp");
        toggle->SetProperty("border-radius", "10dp");
        toggle->SetProperty("background-color", i % 2 ? "Success" : "BW50");
        uie::Element* description = row->AppendChild(document->CreateElement("div"));
        description->SetProperty("flex", "1 1 300%");
        description->SetProperty("color", "TextDim");
        description->SetInnerRML("Describes option " + std::to_string(i));
    }
}

// Everything needed to record and submit a frame, shared by the benchmarks. Members are declared
// in order of dependence, device after interface and framebuffer after target, so reverse
// destruction would release the users first.
struct Setup {
    std::unique_ptr<tarnel::RenderInterface> iface;
    std::unique_ptr<tarnel::RenderDevice> device;
    std::unique_ptr<tarnel::RenderCommandQueue> queue;
    std::unique_ptr<tarnel::RenderCommandList> list;
    std::unique_ptr<tarnel::RenderCommandFence> fence;
    std::unique_ptr<tarnel::RenderTexture> target;
    std::unique_ptr<tarnel::RenderFramebuffer> framebuffer;
    ContextId screen;

    // Program name, id and font are set before init_hook, and the context is created after it,
    // since contexts need the running engine.
    Setup() {
        programconfig::set_program_name("benchmark");
        programconfig::set_program_id("benchmark");
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        // An empty sink keeps a message box from stopping an unattended run.
        set_message_box_sink([](const char*, const char*) {});
        iface = tarnel::CreateVulkanInterface();
        device = iface->createDevice("");
        queue = device->createCommandQueue(tarnel::RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        tarnel::RenderTextureDesc td;
        td.dimension = tarnel::RenderTextureDimension::TEXTURE_2D;
        td.width = 1920;
        td.height = 1080;
        td.depth = 1;
        td.mipLevels = 1;
        td.arraySize = 1;
        td.format = tarnel::RenderFormat::B8G8R8A8_UNORM;
        td.flags = tarnel::RenderTextureFlag::RENDER_TARGET;
        target = device->createTexture(td);
        // The description only points at this array, which therefore has to live through
        // createFramebuffer.
        const tarnel::RenderTexture* attachments[] = {target.get()};
        tarnel::RenderFramebufferDesc fd;
        fd.colorAttachments = attachments;
        fd.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(fd);
        init_hook(iface.get(), device.get());
        screen = create_context();
        screen.open();
        build_menu(screen.get_document());
        screen.close();
        show_context(screen);
    }
    // Records one complete frame through draw_hook. With submit the frame is also executed and
    // waited for, so the GPU is idle on return; without it the commands are recorded and never
    // run.
    void frame(bool submit) {
        list->begin();
        // The target must be in the colour-write layout before it is bound and drawn to.
        tarnel::RenderTextureBarrier to_write{target.get(), tarnel::RenderTextureLayout::COLOR_WRITE};
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_write, 1);
        list->setFramebuffer(framebuffer.get());
        draw_hook(list.get(), framebuffer.get());
        list->end();
        if (submit) {
            queue->executeCommandLists(list.get(), fence.get());
            queue->waitForCommandFence(fence.get());
        }
    }
};

// Built at the first call and never deleted, so the device and the engine stay up for all
// benchmarks and no teardown runs at exit.
Setup& setup() {
    static Setup* s = new Setup();
    return *s;
}

void BM_DrawHookMenu(benchmark::State& state) {
    Setup& s = setup();
    // Takes the one-time work of a first frame out of the timed loop.
    s.frame(true);
    for (auto _ : state) {
        // Only recording is timed; the GPU work of the previous frame has finished.
        s.frame(false);
    }
    s.frame(true);
    // The flags turn the value into time per iteration divided by frame_seconds. At 2 ms per
    // iteration that is 0.002 / 0.01667, or 0.12 of a frame. The time used is CPU time.
    state.counters["frame_fraction"] = benchmark::Counter(
        frame_seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Process CPU time counts all threads, so work that the driver moves to its own threads is
// included.
BENCHMARK(BM_DrawHookMenu)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_DrawHookWidgetPage(benchmark::State& state) {
    Setup& s = setup();
    ContextId page = create_context();
    page.open();
    auto* grid = page.create_element<Container>(page.get_root_element(), FlexDirection::Row, JustifyContent::FlexStart,
                                                0u);
    grid->set_gap(8);
    grid->set_padding(16);
    grid->set_width(100, Unit::Percent);
    // flex-wrap is not supported: ten columns of twelve.
    Button* first = nullptr;
    for (int c = 0; c < 10; ++c) {
        auto* column = page.create_element<Container>(grid, FlexDirection::Column, JustifyContent::FlexStart, 0u);
        column->set_gap(8);
        for (int r = 0; r < 12; ++r) {
            // A chequerboard pattern: 12 rows by 10 columns give 60 buttons and 60 toggles.
            if ((r + c) % 2 == 0) {
                // The style is cast from r % 7, so the rows run through the values 0 to 6 and the
                // page mixes button looks.
                auto* b = page.create_element<Button>(column, "Button " + std::to_string(c * 12 + r),
                                                      static_cast<ButtonStyle>(r % 7), 48);
                if (first == nullptr) first = b;
            } else {
                page.create_element<Toggle>(column, 0)->set_checked(r % 3 == 0);
            }
        }
    }
    page.close();
    // Only the widget page may be drawn while it is timed; the menu is put back at the end because
    // the setup is shared with the other benchmarks.
    hide_context(s.screen);
    show_context(page);
    {
        // Focusing changes elements in the engine, so it takes the UI lock; the lock is released
        // before the next frame is recorded.
        std::lock_guard lock(ui_mutex());
        first->focus();
    }
    // Two submitted frames let the first layout, the focus change and the updates they queue
    // settle before timing starts.
    s.frame(true);
    s.frame(true);
    for (auto _ : state) s.frame(false);
    s.frame(true);
    state.counters["frame_fraction"] = benchmark::Counter(
        frame_seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Reported next to the fraction for comparison; the benchmark itself does not fail when it is
    // exceeded.
    state.counters["limit"] = 0.10;
    hide_context(page);
    show_context(s.screen);
}
BENCHMARK(BM_DrawHookWidgetPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_EnginePeerCpuReference(benchmark::State& state) {
    // Called for its effect: the engine, font and colour parser must be up before a context can be
    // created and the menu built.
    Setup& s = setup();
    // Same size as the hook's render target, so both lay out and draw for the same area.
    uie::CpuRenderInterface cpu(1920, 1080);
    uie::Context* reference;
    {
        std::lock_guard lock(ui_mutex());
        reference = uie::CreateContext("peer", {1920, 1080}, &cpu);
        uie::ElementDocument* doc = reference->CreateDocument();
        build_menu(doc);
        doc->Show();
    }
    // Each iteration does a full update and software render, so unlike the hook's figure this one
    // includes filling the pixels.
    for (auto _ : state) {
        std::lock_guard lock(ui_mutex());
        reference->Update();
        reference->Render();
    }
    state.counters["frame_fraction"] = benchmark::Counter(
        frame_seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The context holds on to the local renderer, so it is removed before cpu goes out of scope.
    uie::RemoveContext("peer");
    (void)s;
}
BENCHMARK(BM_EnginePeerCpuReference)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
