/*
 * Runs mod callbacks at hook slots and events and lets return hooks read the hooked function's
 * result. While mods load, the two tables are sized, filled and then sorted; afterwards
 * run_hook_slot and trigger_event look up an entry and call its callbacks one by one, putting the
 * registers back after each. A hook also pushes its registers on a per-thread stack, and the
 * accessors that register_hook_exports publishes read the top of that stack.
 */
#include "libzovi/src/mods/mod_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "libzovi/src/errors/errors.h"
#include "libzovi/src/mods/mod_context.h"

namespace zovi::mods {

namespace {

struct Callback {
    std::size_t mod_index;
    FunctionReference function;
};
// at_return does not affect dispatch; it turns the callback order around in sort_hook_callbacks.
struct HookSlot {
    std::vector<Callback> callbacks;
    bool at_return = false;
};

// Both tables change only while mods load, before any guest thread runs; dispatch reads them
// without a lock.
std::vector<HookSlot>& hook_slots() {
    // Built on first use, so the order in which other static objects start up does not matter.
    static std::vector<HookSlot> slots;
    return slots;
}
std::vector<std::vector<Callback>>& events() {
    static std::vector<std::vector<Callback>> table;
    return table;
}

// The contexts saved by the running hooks of this thread; the bottom entry is all zero.
std::vector<GuestContext>& hook_context_stack() {
    // Starting with one entry keeps back() valid when an accessor is called outside a hook.
    thread_local std::vector<GuestContext> stack = [] {
        std::vector<GuestContext> s(1);
        std::memset(&s[0], 0, sizeof(GuestContext));
        return s;
    }();
    return stack;
}

// Orders by the mods' place in the context, not by mod_index, which is a handle index. Callbacks
// of one mod compare equal, and std::sort gives those no set order.
void sort_by_order(std::vector<Callback>& callbacks, const ModContext& context, bool reverse) {
    std::sort(callbacks.begin(), callbacks.end(), [&](const Callback& a, const Callback& b) {
        const auto pa = context.get_mod_order_index(a.mod_index), pb = context.get_mod_order_index(b.mod_index);
        return reverse ? pa > pb : pa < pb;
    });
}

void call(const FunctionReference& function, std::uint8_t* rdram, GuestContext* ctx) {
    std::get<TranslatedFunction*>(function)(rdram, ctx);
}

}  // namespace

// Resizing keeps the callbacks of surviving slots; an index past the end makes at() throw in the
// two setters below.
void resize_hook_slots(std::size_t count) { hook_slots().resize(count); }
void set_hook_slot_return(std::size_t slot, bool at_return) { hook_slots().at(slot).at_return = at_return; }
void add_hook_callback(std::size_t slot, std::size_t mod_index, FunctionReference function) {
    hook_slots().at(slot).callbacks.push_back({mod_index, function});
}
void clear_hook_slots() { hook_slots().clear(); }
std::size_t hook_slot_count() { return hook_slots().size(); }
void sort_hook_callbacks(const ModContext& context) {
    for (auto& slot : hook_slots()) sort_by_order(slot.callbacks, context, slot.at_return);
}

void resize_event_table(std::size_t count) { events().resize(count); }
void add_event_callback(std::size_t event_index, std::size_t mod_index, FunctionReference function) {
    events().at(event_index).push_back({mod_index, function});
}
void clear_event_table() { events().clear(); }
std::size_t event_count() { return events().size(); }
void sort_event_callbacks(const ModContext& context) {
    for (auto& callbacks : events()) sort_by_order(callbacks, context, false);
}

void run_hook_slot(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot_index) {
    auto& slots = hook_slots();
    if (slot_index >= slots.size()) {
        std::printf("Hook slot %zu triggered, but only %zu hook slots have been registered!\n",
                    static_cast<std::size_t>(slot_index), slots.size());
        show_error_message("Encountered an error with loaded mods: hook slot out of bounds");
        fatal_exit("libzovi/src/mod_hooks", 34, "run_hook", 1);
    }
    auto& stack = hook_context_stack();
    // The copy is what the accessors read while callbacks overwrite *ctx. Nested hooks push and
    // pop in pairs, so back() is this call's copy again after each callback.
    stack.push_back(*ctx);
    // A callback may run a hooked function and so grow the stack: re-read its top every time.
    for (const auto& callback : slots[slot_index].callbacks) {
        call(callback.function, rdram, ctx);
        *ctx = stack.back();
    }
    stack.pop_back();
}

void trigger_event(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index) {
    auto& table = events();
    if (event_index >= table.size()) {
        std::printf("Event %u triggered, but only %zu events have been registered!\n", event_index, table.size());
        show_error_message("Encountered an error with loaded mods: event index out of bounds");
        fatal_exit("libzovi/src/mod_events", 30, "zovi_trigger_event", 1);
    }
    // A local copy, not the hook stack: inside an event callback the accessors still see the hook
    // around it, if there is one.
    const GuestContext saved = *ctx;
    for (const auto& callback : table[event_index]) {
        call(callback.function, rdram, ctx);
        *ctx = saved;
    }
}

const GuestContext& innermost_hook_context() { return hook_context_stack().back(); }

}  // namespace zovi::mods

namespace zovi {

namespace {

// Drops the upper half and repeats bit 31: 0x80000000 becomes 0xFFFFFFFF80000000, the form in
// which 64-bit MIPS registers hold 32-bit values.
std::uint64_t sign_extend32(std::uint64_t v) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}
const GuestContext& saved() { return mods::innermost_hook_context(); }

// The accessor is called like a guest function: it reads the hooked function's r2 from the saved
// registers and leaves it in r2 of its caller's live context.
void return_s32(std::uint8_t*, GuestContext* ctx) { ctx->r2 = sign_extend32(saved().r2); }
void return_s16(std::uint8_t*, GuestContext* ctx) {
    // A saved 0x8000 comes back as 0xFFFFFFFFFFFF8000; higher bits of the saved register are
    // ignored.
    ctx->r2 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(saved().r2)));
}
void return_u16(std::uint8_t*, GuestContext* ctx) { ctx->r2 = saved().r2 & 0xFFFFu; }
void return_s8(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(saved().r2)));
}
void return_u8(std::uint8_t*, GuestContext* ctx) { ctx->r2 = saved().r2 & 0xFFu; }
void return_s64(std::uint8_t*, GuestContext* ctx) {
    // A 64-bit result lies in two registers as 32-bit halves, and each half is sign-extended by
    // itself.
    ctx->r2 = sign_extend32(saved().r2);
    ctx->r3 = sign_extend32(saved().r3);
}
// A single result is the low word of f0's slot; the slot's other half is left alone.
void return_float(std::uint8_t*, GuestContext* ctx) {
    ctx->f0 = (ctx->f0 & 0xFFFFFFFF00000000ull) | (saved().f0 & 0xFFFFFFFFull);
}
// A double result is f0's whole slot, where the mod's code reads a double in either float mode
// (in 32-bit mode the slot's high half is the odd register f1).
void return_double(std::uint8_t*, GuestContext* ctx) { ctx->f0 = saved().f0; }

}  // namespace

void run_hook(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot) { mods::run_hook_slot(rdram, ctx, slot); }

void register_hook_exports() {
    // The 32-bit unsigned and pointer names share the signed accessor, since registers hold those
    // values sign-extended as well.
    register_base_export("zovihook_get_return_s32", reinterpret_cast<void*>(&return_s32));
    register_base_export("zovihook_get_return_u32", reinterpret_cast<void*>(&return_s32));
    register_base_export("zovihook_get_return_ptr", reinterpret_cast<void*>(&return_s32));
    register_base_export("zovihook_get_return_s16", reinterpret_cast<void*>(&return_s16));
    register_base_export("zovihook_get_return_u16", reinterpret_cast<void*>(&return_u16));
    register_base_export("zovihook_get_return_s8", reinterpret_cast<void*>(&return_s8));
    register_base_export("zovihook_get_return_u8", reinterpret_cast<void*>(&return_u8));
    register_base_export("zovihook_get_return_s64", reinterpret_cast<void*>(&return_s64));
    register_base_export("zovihook_get_return_u64", reinterpret_cast<void*>(&return_s64));
    register_base_export("zovihook_get_return_float", reinterpret_cast<void*>(&return_float));
    register_base_export("zovihook_get_return_double", reinterpret_cast<void*>(&return_double));
}

}  // namespace zovi

void zovi_trigger_event(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index) {
    zovi::mods::trigger_event(rdram, ctx, event_index);
}
