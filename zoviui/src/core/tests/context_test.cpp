/*
 * Exercises the life of UI contexts: opening and closing, resource ids, capture flags and waiting
 * between threads. Misuse ends the process, so each such case runs in a forked child whose exit
 * status and output are checked by the parent. The other tests run in the test process itself and
 * must close what they open, since an open context makes the next open on the same thread fatal
 * and blocks other threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core_test_support.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_context.h"

namespace zoviui {
namespace {

class Contexts : public ::testing::Test {
protected:
    // The message box takes its title from this name, and forked children inherit it.
    void SetUp() override { programconfig::set_program_name("Vornak 2: Ondrith"); }
};

TEST_F(Contexts, MisuseEndsTheProgramWithItsMessage) {
    // Each row pairs an error code with the shortest misuse that raises it. The code also selects
    // the expected message through context_error_text. Ids written as numbers, such as 0x00100123,
    // name contexts or resources that the row never created.
    struct Case {
        int code;
        std::function<void()> misuse;
    } cases[] = {
        {0, [] { ContextId a = create_context_for_document(nullptr), b = create_context_for_document(nullptr);
                 // Opening a second context on the thread that holds the first is an error, while
                 // another thread would wait instead.
                 a.open(); b.open(); }},
        {1, [] { ContextId{0x00100123}.open(); }},
        {2, [] { create_context_for_document(nullptr).close(); }},
        {3, [] { ContextId a = create_context_for_document(nullptr), b = create_context_for_document(nullptr);
                 // Something is open here, but not b; with nothing open the same call gives code
                 // 2.
                 a.open(); b.close(); }},
        {5, [] { get_current_context(); }},
        {6, [] { create_context_for_document(nullptr).create_resource_id(false); }},
        {7, [] { ContextId a = create_context_for_document(nullptr), b = create_context_for_document(nullptr);
                 a.open(); b.create_resource_id(true); }},
        {8, [] { create_context_for_document(nullptr).queue_element_update(ResourceId{0x40100001}); }},
        {9, [] { ContextId a = create_context_for_document(nullptr); a.open();
                 // The context is open, so it is the unknown id that fails and not the missing
                 // open of code 8.
                 a.queue_element_update(ResourceId{0x40100077}); }},
        {10, [] { ContextId a = create_context_for_document(nullptr); a.set_text(a.get_root_element(), "x"); }},
        {11, [] { ContextId a = create_context_for_document(nullptr), b = create_context_for_document(nullptr);
                  a.open(); b.set_text(b.get_root_element(), "x"); }},
        {14, [] { create_context_for_document(nullptr).destroy_resource(ResourceId{0x00100001}); }},
        {15, [] { ContextId a = create_context_for_document(nullptr), b = create_context_for_document(nullptr);
                  a.open(); b.destroy_resource(ResourceId{0x00100001}); }},
        {16, [] { ContextId a = create_context_for_document(nullptr); a.open();
                  ResourceId id = a.create_resource_id(false);
                  a.add_resource(id, std::make_unique<Style>());
                  // The first destroy is valid and makes the id stale; the second is the misuse.
                  a.destroy_resource(id); a.destroy_resource(id); }},
        {17, [] { ContextId{0x00100555}.get_document(); }},
        {18, [] { ContextId{0x00100555}.get_autofocus_element(); }},
        {19, [] { ContextId{0x00100555}.set_autofocus_element(nullptr); }},
        {20, [] { create_context_for_document(nullptr).process_updates(); }},
    };
    for (const Case& c : cases) {
        test::ChildResult r = test::run_in_child([&] {
            // Replaces the sink in the child, so that the fatal error does not put up a real
            // message box and wait for someone to close it.
            set_message_box_sink([](const char*, const char*) {});
            c.misuse();
            // Reached only when the misuse was let through. The child then exits with 0 and prints
            // an extra line, so both the status and the output check fail.
            std::printf("survived\n");
        });
        const std::string line =
            std::string("[ERROR] Fatal error in mod - ") + context_error_text(c.code) + ".\n";
        EXPECT_EQ(r.status, 1) << "code " << c.code << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, line) << "code " << c.code;
        // The function, path and line number are matched as literal text, so a change to what the
        // error reports must be made here too.
        EXPECT_NE(r.err.find("Exiting with exit status '1'. Function context_error, at file "
                             "zoviui/src/core/ui_context:171"),
                  std::string::npos)
            << "code " << c.code << ": " << r.err;
    }
}

TEST_F(Contexts, MessageBoxIsTitledWithTheProgramName) {
    // Records until the end of the test, when its destructor clears the sink again.
    test::MessageRecorder recorder;
    testing::internal::CaptureStdout();
    message_box("Something went wrong");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] Something went wrong\n");
    EXPECT_EQ(recorder.titles(), std::vector<std::string>{"Vornak 2: Ondrith"});
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"Something went wrong"});
}

// Freed slots wait in line and are reused only once more than 64 are waiting. The 70 resources
// take slots 1 to 70. After 64 frees a new id still gets the fresh slot 71; the 65th free releases
// slot 1, which returns with its generation, the part from bit 20 up, raised from 1 to 2.
TEST_F(Contexts, ResourcesReuseSlotsAfterSixtyFiveFrees) {
    ContextId ctx = create_context_for_document(nullptr);
    ctx.open();
    std::vector<ResourceId> ids;
    for (int i = 0; i < 70; ++i) {
        ResourceId id = ctx.create_resource_id(false);
        ctx.add_resource(id, std::make_unique<Style>());
        ids.push_back(id);
    }
    // Slot 0 is the root; the first resource is slot 1.
    EXPECT_EQ(ids[0].slot_id, (1u << 20) | 1u);
    for (int i = 0; i < 64; ++i) ctx.destroy_resource(ids[i]);
    EXPECT_EQ(ctx.create_resource_id(false).slot_id, (1u << 20) | 71u);
    ctx.destroy_resource(ids[64]);
    // Passing true marks the id as an element through element_bit, even though slot 1 held a plain
    // style before.
    ResourceId reused = ctx.create_resource_id(true);
    EXPECT_EQ(reused.slot_id, ResourceId::element_bit | (2u << 20) | 1u);
    ctx.close();
    EXPECT_FALSE(has_open_context());
    EXPECT_TRUE(ctx.open_if_not_already());
    // False tells the caller that this thread already had the context open, so it must not close
    // it on behalf of this call.
    EXPECT_FALSE(ctx.open_if_not_already());
    EXPECT_EQ(get_current_context(), ctx);
    EXPECT_EQ(try_close_current_context(), ctx);
    // With nothing open the try form returns the null id, where close would end the program.
    EXPECT_EQ(try_close_current_context(), ContextId::null());
}

TEST_F(Contexts, CaptureFlagsIgnoreInvalidIds) {
    ContextId ctx = create_context_for_document(nullptr);
    EXPECT_TRUE(ctx.captures_input());
    EXPECT_TRUE(ctx.captures_mouse());
    ctx.set_captures_input(false);
    EXPECT_FALSE(ctx.captures_input());
    // Unlike the calls in the misuse table, the capture calls tolerate an unknown id: setting does
    // nothing and reading gives false.
    ContextId invalid{0x00100999};
    invalid.set_captures_mouse(true);
    EXPECT_FALSE(invalid.captures_mouse());
    EXPECT_FALSE(invalid.captures_input());
    EXPECT_EQ(get_context_by_document(nullptr), ContextId::null());
}

TEST_F(Contexts, SecondThreadsOpenWaitsUntilClose) {
    ContextId a = create_context_for_document(nullptr);
    ContextId b = create_context_for_document(nullptr);
    a.open();
    std::atomic<bool> opened{false};
    std::thread other([&] {
        b.open();
        opened = true;
        b.close();
    });
    // Gives the other thread time to reach b.open(), which must block although b is a different
    // context: only one may be open in the whole process.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opened.load());
    a.close();
    // Returns only after b was opened and closed, so if a.close() failed to wake the waiter the
    // test would hang here.
    other.join();
    EXPECT_TRUE(opened.load());
}

}  // namespace
}  // namespace zoviui
