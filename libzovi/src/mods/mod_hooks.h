// Hooks and events: the program's hook-slot and event-callback tables, their dispatch with the
// per-thread stack of saved contexts, and the accessors through which return hooks read the
// hooked function's result.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/guest_memory.h"

namespace zovi::mods {

class ModContext;

// A host function of mod code (or of any translated code) with the translated-function signature.
using FunctionReference = std::variant<TranslatedFunction*>;

// A hook on a game function: the function's section (by ROM address) and guest address, at its
// entry or before its returns. Each definition owns one hook slot.
struct HookDefinition {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;
    auto operator<=>(const HookDefinition&) const = default;
};

// The hook-slot table. Slots must exist for the operations that name one.
void resize_hook_slots(std::size_t count);
void set_hook_slot_return(std::size_t slot, bool at_return);
void add_hook_callback(std::size_t slot, std::size_t mod_index, FunctionReference function);
void clear_hook_slots();
std::size_t hook_slot_count();
// Entry slots run their callbacks in mod order, return slots in reverse mod order.
void sort_hook_callbacks(const ModContext& context);

// The event table, indexed by global event index.
void resize_event_table(std::size_t count);
void add_event_callback(std::size_t event_index, std::size_t mod_index, FunctionReference function);
void clear_event_table();
std::size_t event_count();
void sort_event_callbacks(const ModContext& context);

void run_hook_slot(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot);
void trigger_event(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index);
// The context saved by this thread's innermost running hook (all zero outside any hook).
const GuestContext& innermost_hook_context();

}  // namespace zovi::mods

namespace zovi {

// Runs the callbacks of a hook slot with the registers the hooked function has now, leaving them
// unchanged. An out-of-range slot is a fatal error of the loaded mods.
void run_hook(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot);

// Registers the "zovihook_get_return_" accessors in the plain export map.
void register_hook_exports();

}  // namespace zovi

// Runs the callbacks of an event, leaving the caller's registers as they were. An out-of-range
// index is a fatal error of the loaded mods. Handed to mod code under this name.
void zovi_trigger_event(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index);
