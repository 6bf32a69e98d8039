#include <gtest/gtest.h>

#include "platform/testing/child_process.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/threads.h"

namespace {

using namespace quelvo;
using platform::testing::run_in_child;
using quelvo::renderer::GraphicsApi;

std::vector<std::string> shown;
void record_error(const std::string& text) { shown.push_back(text); }

TEST(Callbacks, BuiltInGraphicsApiNamesUntilTheHostRegistersItsOwn) {
    renderer::set_callbacks({});
    const std::pair<int, const char*> names[] = {
        {0, "Auto"}, {1, "D3D12"}, {2, "Vulkan"}, {3, "Metal"}, {5, "[Unknown graphics API]"}, {-1, "[Unknown graphics API]"}};
    for (const auto& [value, name] : names) EXPECT_EQ(graphics_api_name(GraphicsApi{value}), name) << value;

    zovi::RendererCallbacks host;
    host.get_graphics_api_name = [](std::string& out, GraphicsApi api) {
        out = "host " + std::to_string(static_cast<int>(api));
    };
    renderer::set_callbacks(host);
    EXPECT_EQ(graphics_api_name(GraphicsApi{2}), "host 2");
    EXPECT_EQ(graphics_api_name(GraphicsApi{5}), "host 5");
    renderer::set_callbacks({});
}

TEST(Callbacks, CpuCountRunsAt46875MHzTruncatingMicroseconds) {
    using std::chrono::nanoseconds;
    const std::pair<std::int64_t, std::uint64_t> cases[] = {
        {0, 0}, {999, 0}, {1000, 46}, {1999, 46}, {22000, 1031}, {1000000000, 46875000}, {60000000000, 2812500000}};
    for (const auto& [ns, count] : cases) EXPECT_EQ(cpu_count_for_elapsed(nanoseconds(ns)), count) << ns;
    const std::uint64_t before = cpu_count_for_elapsed(time_since_start());
    const std::uint64_t now = get_cpu_count();
    EXPECT_LE(before, now);
}

TEST(Callbacks, ErrorMessagesArePrintedThenHandedToTheHost) {
    auto r = run_in_child([] {
        set_error_message_callback(nullptr);
        show_error_message("only printed");
        set_error_message_callback(record_error);
        show_error_message("printed and shown");
        show_startup_error("no device");
        for (const std::string& text : shown) std::printf("[%s]\n", text.c_str());
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "only printed\nprinted and shown\nAn error has been encountered on startup: no device\n");
    EXPECT_EQ(r.out, "[printed and shown]\n[An error has been encountered on startup: no device]\n");
}

TEST(Callbacks, FatalExitPrintsItsLineAndEndsWithTheStatus) {
    for (int status : {1, 3}) {
        auto r = run_in_child([status] {
            std::atexit([] { std::puts("static teardown ran"); });
            fatal_exit("quelvo/src/renderer_context", 42, "create_render_context", status);
        });
        EXPECT_EQ(r.exit_code, status);
        EXPECT_EQ(r.err, "Exiting with exit status '" + std::to_string(status) +
                             "'. Function create_render_context, at file quelvo/src/renderer_context:42\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(Callbacks, ServiceThreadPriorityLevelsOutsideZeroToFourEndTheProcess) {
    for (int level : {0, 1, 3, 4}) {
        auto r = run_in_child([level] { set_native_thread_priority(level); });
        EXPECT_EQ(r.exit_code, 0) << level;
    }
    for (int level : {-1, 5}) {
        auto r = run_in_child([level] { set_native_thread_priority(level); });
        EXPECT_EQ(r.exit_code, 1) << level;
        EXPECT_EQ(r.err, "Invalid thread priority!\n");
    }
}

}  // namespace
