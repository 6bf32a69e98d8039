// Test support: a renderer context that records what the Gfx Thread asks of it, for hosts that run
// the console-OS layer without a renderer.
#pragma once


#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quelvo/src/renderer_context.h"
#include "platform/thread.h"

namespace quelvo::testing {

// The vectors grow on the service threads while a test looks on, so the mutex must be held to read
// them as long as those threads run; the two counters are atomic and need no lock. The answers
// further down are read without the lock and have to be set before the context is created.
struct RendererRecord {
    std::mutex mutex;
    std::string created_on;  // name of the thread that created the context
    bool developer_mode = false;
    std::vector<OSTask> tasks;
    std::vector<ViRegisters> screens;
    std::vector<std::pair<renderer::GraphicsConfig, renderer::GraphicsConfig>> config_updates;
    std::vector<std::uint32_t> dummy_workloads;
    std::atomic<int> shutdowns{0};
    std::atomic<int> destroyed{0};

    // What the context reports.
    bool valid = true;
    renderer::SetupResult setup_result = renderer::SetupResult::Ok;
    renderer::GraphicsApi chosen_api = renderer::GraphicsApi::Vulkan;
    bool accept_config = true;
    // Called on the Gfx Thread after each display list has been recorded.
    std::function<void(const OSTask&)> on_display_list;
};

// Holds only a reference: the record must outlive the context, because even the destructor writes
// to it.
class RecordingRendererContext : public renderer::RendererContext {
public:
    explicit RecordingRendererContext(RendererRecord& record) : record_(record) {}
    ~RecordingRendererContext() override { ++record_.destroyed; }

    bool valid() override { return record_.valid; }
    renderer::SetupResult get_setup_result() override { return record_.setup_result; }
    renderer::GraphicsApi get_chosen_api() override { return record_.chosen_api; }
    // Every request is recorded, also one that is turned down. The result is true only when
    // accept_config is set and the two configurations differ.
    bool update_config(const renderer::GraphicsConfig& old_config, const renderer::GraphicsConfig& new_config) override {
        std::lock_guard lock(record_.mutex);
        record_.config_updates.emplace_back(old_config, new_config);
        return record_.accept_config && !(old_config == new_config);
    }
    void enable_early_present() override {}
    void process_display_list(const OSTask& task) override {
        {
            std::lock_guard lock(record_.mutex);
            record_.tasks.push_back(task);
        }
        // The callback runs after the lock above is released, so it may lock the record itself;
        // std::mutex is not recursive, and calling it inside the block would deadlock.
        if (record_.on_display_list) record_.on_display_list(task);
    }
    std::uint64_t send_dummy_workload(std::uint32_t value) override {
        std::lock_guard lock(record_.mutex);
        record_.dummy_workloads.push_back(value);
        return 0;
    }
    void update_screen() override {
        ViRegisters regs;
        const std::uint32_t* presented = get_vi_registers();
        // The values are copied, not the pointer, so each entry in screens keeps the registers as
        // they were at its own update.
        for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = presented[i];
        std::lock_guard lock(record_.mutex);
        record_.screens.push_back(regs);
    }
    void shutdown() override { ++record_.shutdowns; }
    std::uint32_t get_display_framerate() override { return 60; }
    float get_resolution_scale() override { return 2.0f; }

private:
    RendererRecord& record_;
};

// The record the host callback below fills; set before the runtime starts.
inline RendererRecord*& renderer_record() {
    static RendererRecord* record = nullptr;
    return record;
}

// Serves as the host's create_render_context callback. It dereferences renderer_record(), which is
// null until the host sets it.
inline void create_recording_context(std::unique_ptr<renderer::RendererContext>& out, std::uint8_t*, zovi::WindowHandle,
                                     bool developer_mode) {
    RendererRecord& record = *renderer_record();
    // The name is taken on the calling thread, which lets a test check that the context was
    // created on the Gfx Thread.
    const std::string name = platform::current_thread_name();
    {
        std::lock_guard lock(record.mutex);
        record.created_on = name;
        record.developer_mode = developer_mode;
    }
    out = std::make_unique<RecordingRendererContext>(record);
}

}  // namespace quelvo::testing
