/*
 * Checks the count conversion directly and the error paths through child processes. The children
 * are needed because the fatal path ends its process; their exit code and two output streams are
 * captured and compared in the parent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libzovi/src/errors/errors.h"
#include "libzovi/src/errors/run_clock.h"
#include "platform/testing/child_process.h"

namespace {

using namespace zovi;
using platform::testing::run_in_child;

std::vector<std::string> shown;
void record_error(const std::string& text) { shown.push_back(text); }

TEST(Errors, CpuCountRunsAt46875MHzTruncatingMicroseconds) {
    using std::chrono::nanoseconds;
    // Both divisions truncate: 999 ns is no whole microsecond and gives 0, while 1000 and 1999 ns
    // are both one microsecond, 46875 / 1000 = 46.
    const std::pair<std::int64_t, std::uint64_t> cases[] = {
        {0, 0}, {999, 0}, {1000, 46}, {1999, 46}, {22000, 1031}, {1000000000, 46875000}, {60000000000, 2812500000}};
    for (const auto& [ns, count] : cases) EXPECT_EQ(cpu_count_for_elapsed(nanoseconds(ns)), count) << ns;
    const std::uint64_t before = cpu_count_for_elapsed(time_since_start());
    const std::uint64_t now = get_cpu_count();
    // Equality is allowed because both readings may fall within the same microsecond.
    EXPECT_LE(before, now);
}

TEST(Errors, ErrorMessagesArePrintedThenHandedToTheHost) {
    auto r = run_in_child([] {
        set_error_message_callback(nullptr);
        show_error_message("only printed");
        set_error_message_callback(record_error);
        show_error_message("printed and shown");
        show_startup_error("no device");
        // The recorded texts go to standard output, apart from the printed messages, so r.out
        // shows exactly what the callback received.
        for (const std::string& text : shown) std::printf("[%s]\n", text.c_str());
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "only printed\nprinted and shown\nAn error has been encountered on startup: no device\n");
    EXPECT_EQ(r.out, "[printed and shown]\n[An error has been encountered on startup: no device]\n");
}

TEST(Errors, FatalExitPrintsItsLineAndEndsWithTheStatus) {
    for (int status : {1, 3}) {
        auto r = run_in_child([status] {
            // A normal exit would run this handler and print its line, so the empty r.out below
            // proves that exit handlers were skipped.
            std::atexit([] { std::puts("static teardown ran"); });
            fatal_exit("quelvo/src/renderer_context", 42, "create_render_context", status);
        });
        EXPECT_EQ(r.exit_code, status);
        EXPECT_EQ(r.err, "Exiting with exit status '" + std::to_string(status) +
                             "'. Function create_render_context, at file quelvo/src/renderer_context:42\n");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
