/*
 * Checks that graphics API names come from a built-in list until the host registers its own
 * function, and that a service thread priority level of -1 or 5 ends the process with status 1 and
 * a message.
 */
#include <gtest/gtest.h>

#include "platform/testing/child_process.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/threads.h"

namespace {

using namespace quelvo;
using platform::testing::run_in_child;
using quelvo::renderer::GraphicsApi;

TEST(Callbacks, BuiltInGraphicsApiNamesUntilTheHostRegistersItsOwn) {
    // The callbacks are shared by the whole process, so the test starts from empty ones and puts
    // empty ones back at the end.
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

TEST(Callbacks, ServiceThreadPriorityLevelsOutsideZeroToFourEndTheProcess) {
    for (int level : {0, 1, 3, 4}) {
        auto r = run_in_child([level] { set_native_thread_priority(level); });
        EXPECT_EQ(r.exit_code, 0) << level;
    }
    // A rejected level exits the process that asks for it, hence one child for each.
    for (int level : {-1, 5}) {
        auto r = run_in_child([level] { set_native_thread_priority(level); });
        EXPECT_EQ(r.exit_code, 1) << level;
        EXPECT_EQ(r.err, "Invalid thread priority!\n");
    }
}

}  // namespace
