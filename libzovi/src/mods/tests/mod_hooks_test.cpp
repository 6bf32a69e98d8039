/*
 * Drives the hook slots and the event table directly, with plain host functions as callbacks
 * instead of translated mods. A test sizes a table, adds callbacks by mod handle, sorts them where
 * order matters, then triggers an index and looks at which callbacks ran and which registers they
 * saw. The tables belong to the process and not to the fixture, so the fixture clears them before
 * and after a test. Callbacks get no user pointer, so they report through globals. The last test
 * triggers an index one past the end, which ends the process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/mods/mod_hooks.h"
#include "libzovi/src/mods/tests/mod_fixtures.h"

namespace {

using namespace zovi::mods;

std::vector<int> g_calls;
std::vector<std::uint64_t> g_seen_v0;

// Callback N records itself and the v0 it started with, then writes v0 and a0.
template <int N>
void record(std::uint8_t*, GuestContext* ctx) {
    // Each callback writes values of its own, so a register leaking from one to the next would
    // show up as 1000 + N in g_seen_v0 instead of the 7 set by make_context.
    g_calls.push_back(N);
    g_seen_v0.push_back(ctx->r2);
    ctx->r2 = 1000 + N;
    ctx->r4 = 2000 + N;
}

class HooksAndEvents : public ::testing::Test {
protected:
    void SetUp() override {
        clear_hook_slots();
        clear_event_table();
        g_calls.clear();
        g_seen_v0.clear();
        for (const char* id : {"first", "second", "third"}) zovi::mods::testing::add_mod(context_, {.id = id});
        context_.load_mods_config();  // order = opening order: handle h at position h
    }
    void TearDown() override {
        clear_hook_slots();
        clear_event_table();
    }
    static GuestContext make_context() {
        GuestContext ctx;
        init_guest_context(&ctx);
        // 7 and 8 are nonzero and differ from all that record writes, so a register that was not
        // restored can be told from one that was.
        ctx.r2 = 7;
        ctx.r4 = 8;
        return ctx;
    }
    zovi::zip::testing::TempDir dir_;
    ModContext context_{std::chrono::hours(1)};
};

TEST_F(HooksAndEvents, CallbacksRunInModOrderAndLeaveTheRegistersAlone) {
    // Slot 2 exists but gets no callback, which is the case with the empty order below.
    resize_hook_slots(3);
    // Slot 1 becomes a return slot. Its callbacks are expected in reverse, 2, 1, 0, where the
    // entry slot 0 gives 0, 1, 2, so the mods nest around the function.
    set_hook_slot_return(1, true);
    // Registered out of order: handle 2, 0, 1 on each slot.
    for (std::size_t slot : {0u, 1u}) {
        add_hook_callback(slot, 2, record<2>);
        add_hook_callback(slot, 0, record<0>);
        add_hook_callback(slot, 1, record<1>);
    }
    // Has to follow the last add and precede the first run_hook, since the callbacks were added as
    // 2, 0, 1.
    sort_hook_callbacks(context_);
    struct Case {
        std::uint64_t slot;
        std::vector<int> order;
    } cases[] = {{0, {0, 1, 2}}, {1, {2, 1, 0}}, {2, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        g_calls.clear();
        g_seen_v0.clear();
        GuestContext ctx = make_context();
        // The whole context is compared afterwards, not just the two registers that record
        // changes.
        const GuestContext before = ctx;
        zovi::run_hook(nullptr, &ctx, c.slot);
        EXPECT_EQ(g_calls, c.order);
        EXPECT_EQ(g_seen_v0, std::vector<std::uint64_t>(c.order.size(), 7));  // each sees the hook point's v0
        EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    }
}

TEST_F(HooksAndEvents, EventsRunInModOrderAndRestoreTheCaller) {
    resize_event_table(2);
    add_event_callback(1, 1, record<1>);
    add_event_callback(1, 2, record<2>);
    add_event_callback(1, 0, record<0>);
    sort_event_callbacks(context_);
    GuestContext ctx = make_context();
    zovi_trigger_event(nullptr, &ctx, 1);
    EXPECT_EQ(g_calls, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(g_seen_v0, (std::vector<std::uint64_t>{7, 7, 7}));
    EXPECT_EQ(ctx.r2, 7u);
    EXPECT_EQ(ctx.r4, 8u);
    g_calls.clear();
    zovi_trigger_event(nullptr, &ctx, 0);  // no callbacks
    EXPECT_TRUE(g_calls.empty());
}

// Accessors as a return hook's callback calls them: the saved context's v0/v1/f0 go to the
// calling context in the named conversion.
std::uint64_t g_out_v0, g_out_v1, g_out_f0;
// Set before each run_hook, because the callback has no other way to learn which accessor it
// should call.
const char* g_accessor = nullptr;
// Calls the accessor with a context of its own, as translated callback code would. The result then
// lands in `mine`, separate from the hook's ctx, and is copied out to globals because `mine` ends
// with the call.
void call_accessor(std::uint8_t* rdram, GuestContext* ctx) {
    GuestContext mine;
    init_guest_context(&mine);
    // Marks the upper half of f0. The float accessor must replace just the low 32 bits, giving
    // 0xABCD00003F800000, and the integer accessors must leave the register as it is.
    mine.f0 = 0xABCD000000000000ull;
    reinterpret_cast<TranslatedFunction*>(zovi::find_base_export(g_accessor))(rdram, &mine);
    g_out_v0 = mine.r2;
    g_out_v1 = mine.r3;
    g_out_f0 = mine.f0;
}

TEST_F(HooksAndEvents, ReturnValueAccessors) {
    // The accessors are looked up by name among the base exports, so they must be registered
    // before the loop.
    zovi::register_hook_exports();
    resize_hook_slots(1);
    set_hook_slot_return(0, true);
    add_hook_callback(0, 0, call_accessor);
    // A 32-bit result is sign-extended in its 64-bit register even when unsigned: u32 0x80000000
    // comes back as 0xFFFFFFFF80000000. Narrow types take the low bits first, so 0x1FF is -1 as s8
    // and 255 as u8. The 64-bit accessors use the pair v0 and v1 and sign-extend each half by
    // itself.
    struct Case {
        const char* name;
        std::uint64_t v0, v1, f0;
        std::uint64_t out_v0, out_v1, out_f0;
    } cases[] = {
        {"zovihook_get_return_s32", 0x1234567880000001ull, 0, 0, 0xFFFFFFFF80000001ull, 0, 0xABCD000000000000ull},
        {"zovihook_get_return_u32", 0x80000000ull, 0, 0, 0xFFFFFFFF80000000ull, 0, 0xABCD000000000000ull},
        {"zovihook_get_return_ptr", 0x80123456ull, 0, 0, 0xFFFFFFFF80123456ull, 0, 0xABCD000000000000ull},
        {"zovihook_get_return_s16", 0xFFFFFFFFFFFF8000ull, 0, 0, 0xFFFFFFFFFFFF8000ull, 0, 0xABCD000000000000ull},
        {"zovihook_get_return_u16", 0xFFFFFFFFFFFF8000ull, 0, 0, 32768, 0, 0xABCD000000000000ull},
        {"zovihook_get_return_s8", 0x1FFull, 0, 0, ~0ull, 0, 0xABCD000000000000ull},
        {"zovihook_get_return_u8", 0x1FFull, 0, 0, 0xFF, 0, 0xABCD000000000000ull},
        {"zovihook_get_return_s64", 0x90000000ull, 0x12345678ull, 0, 0xFFFFFFFF90000000ull, 0x12345678ull, 0xABCD000000000000ull},
        {"zovihook_get_return_u64", 0x1ull, 0xF0000000ull, 0, 1, 0xFFFFFFFFF0000000ull, 0xABCD000000000000ull},
        {"zovihook_get_return_float", 0, 0, 0x111111113F800000ull, 0, 0, 0xABCD00003F800000ull},
        {"zovihook_get_return_double", 0, 0, 0x3FF8000000000000ull, 0, 0, 0x3FF8000000000000ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops here on an unknown name, since call_accessor would otherwise call a null pointer.
        ASSERT_NE(zovi::find_base_export(c.name), nullptr);
        g_accessor = c.name;
        GuestContext ctx = make_context();
        ctx.r2 = c.v0;
        ctx.r3 = c.v1;
        ctx.f0 = c.f0;
        zovi::run_hook(nullptr, &ctx, 0);
        EXPECT_EQ(g_out_v0, c.out_v0);
        EXPECT_EQ(g_out_v1, c.out_v1);
        EXPECT_EQ(g_out_f0, c.out_f0);
    }
    // Outside any hook the accessors read the all-zero bottom context.
    GuestContext outside = make_context();
    // `outside` starts with v0 = 7, so the 0 below must have been written by the accessor.
    reinterpret_cast<TranslatedFunction*>(zovi::find_base_export("zovihook_get_return_s32"))(nullptr, &outside);
    EXPECT_EQ(outside.r2, 0u);
}

// A callback that runs another hook: the inner accessor reads the inner hook's context, and the
// outer one its own again afterwards.
std::vector<std::uint64_t> g_nested;
void read_v0(std::uint8_t* rdram, GuestContext*) { g_nested.push_back(innermost_hook_context().r2); }
void run_inner(std::uint8_t* rdram, GuestContext* ctx) {
    // Changes the context that the inner hook is then triggered with, so the inner hook saves 55
    // while the outer saved context keeps 7.
    ctx->r2 = 55;
    zovi::run_hook(rdram, ctx, 1);
    g_nested.push_back(innermost_hook_context().r2);
}

TEST_F(HooksAndEvents, NestedHooksReadTheInnermostContext) {
    resize_hook_slots(2);
    add_hook_callback(0, 0, run_inner);
    add_hook_callback(1, 0, read_v0);
    GuestContext ctx = make_context();
    zovi::run_hook(nullptr, &ctx, 0);
    // 55 is pushed by read_v0 inside slot 1, and 7 by run_inner once the inner hook has returned
    // and its saved context is gone.
    EXPECT_EQ(g_nested, (std::vector<std::uint64_t>{55, 7}));
    EXPECT_EQ(ctx.r2, 7u);
}

// Out-of-range indices end the program with status 1; standard output is joined to standard error
// (unbuffered, so in order) to see the first line too.
void joined_output() {
    ::dup2(2, 1);
    // A death test matches its pattern against standard error alone, which is why the two streams
    // are joined before the trigger.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

TEST_F(HooksAndEvents, OutOfRangeIndicesAreFatal) {
    resize_hook_slots(2);
    resize_event_table(3);
    GuestContext ctx = make_context();
    // The statement runs in a child process, so neither the joined output nor the exit reaches the
    // other tests. With two slots, 2 is the first index out of range.
    EXPECT_EXIT((joined_output(), zovi::run_hook(nullptr, &ctx, 2)), ::testing::ExitedWithCode(1),
                "Hook slot 2 triggered, but only 2 hook slots have been registered!\n"
                "Encountered an error with loaded mods: hook slot out of bounds\n"
                "Exiting with exit status '1'. Function run_hook, at file libzovi/src/mod_hooks:34");
    EXPECT_EXIT((joined_output(), zovi_trigger_event(nullptr, &ctx, 3)), ::testing::ExitedWithCode(1),
                "Event 3 triggered, but only 3 events have been registered!\n"
                "Encountered an error with loaded mods: event index out of bounds\n"
                "Exiting with exit status '1'. Function zovi_trigger_event, at file libzovi/src/mod_events:30");
}

}  // namespace
