/*
 * Decides what a jal calls and emits the delay slot and the call. A call with a reference symbol
 * is emitted by symbol, and an event raises its trigger; any other target goes through
 * resolve_call_target, whose answer selects a direct call, a call by generated name or a lookup at
 * run time. Errors in the target are found before the delay slot is emitted, so they leave no
 * half-written call behind.
 */
#include <fmt/format.h>

#include "translator/translate.h"

namespace Zovigen {

namespace {

// Noted sections from this value up are no index into the context's sections, so emit_call uses
// the caller's own section for them.
constexpr std::uint16_t kFirstSpecialSection = 0xFFDC;

// Import and event symbols have their own tables; any other section shares the reference symbols,
// where the index alone selects. An index past the end gives null.
const ReferenceSymbol* find_symbol(const Context& context, std::uint16_t section, std::uint32_t index) {
    if (section == import_section_index)
        return index < context.import_symbols.size() ? &context.import_symbols[index].base : nullptr;
    if (section == event_section_index)
        return index < context.event_symbols.size() ? &context.event_symbols[index] : nullptr;
    return index < context.reference_symbols.size() ? &context.reference_symbols[index] : nullptr;
}

}  // namespace

CallTargetResult resolve_call_target(const Context& context, std::uint16_t section_index, std::uint32_t target,
                                     std::size_t& function_index) {
    // Every call is then treated as ambiguous, which emit_call turns into a lookup at run time.
    if (context.lookup_all_calls) return CallTargetResult::Ambiguous;
    // Kept per thread so that its storage is reused between calls; it has to be cleared each time.
    thread_local std::vector<std::size_t> matches;
    matches.clear();
    bool in_section = false;
    if (section_index < context.sections.size()) {
        const Section& s = context.sections[section_index];
        // The sum is made in 64 bits so that a section reaching the top of the address space
        // doesn't wrap. The end is exclusive: 0x80000400 with size 0x100 ends at 0x800004FF.
        in_section = s.link_address <= target && std::uint64_t{target} < std::uint64_t{s.link_address} + s.size;
    }
    std::optional<std::size_t> same_section;
    if (auto found = context.functions_by_address.find(target); found != context.functions_by_address.end()) {
        for (std::size_t candidate : found->second) {
            const Function& f = context.functions[candidate];
            // A function without words is no candidate unless its address lies from 0x8F000000 to
            // 0x8FFFFFFF.
            if (f.words.empty() && !(f.address >= 0x8F000000u && f.address <= 0x8FFFFFFFu)) continue;
            if (f.section_index == section_index) {
                same_section = candidate;
                break;
            }
            // A function of a relocatable section counts only for calls from that section, because
            // its link address need not be where it runs.
            if (f.section_index < context.sections.size() && !context.sections[f.section_index].relocatable)
                matches.push_back(candidate);
        }
    }
    // A target inside the section belongs to it, even if functions elsewhere share the address. If
    // none is known there, the caller has to create a static one.
    if (in_section) {
        if (same_section) {
            function_index = *same_section;
            return CallTargetResult::Found;
        }
        return CallTargetResult::NewStatic;
    }
    if (same_section) {
        function_index = *same_section;
        return CallTargetResult::Found;
    }
    if (matches.empty()) return CallTargetResult::NotFound;
    // From outside the section a single match is certain enough for a direct call; two or more are
    // left to the lookup.
    if (matches.size() == 1) {
        function_index = matches.front();
        return CallTargetResult::Found;
    }
    return CallTargetResult::Ambiguous;
}

bool emit_call(const CallEmission& call, std::uint32_t target, bool tail_call,
               const std::function<bool()>& delay_slot) {
    const InstructionReloc& reloc = call.reloc;
    Generator& g = call.generator;
    // The goto jumps to the label after the call, such as after_3 for counter 3. A tail call has
    // no code to come back to and gets none.
    auto link_goto = [&] {
        if (call.needs_link_goto) g.emit_goto(fmt::format("after_{}", call.link_counter));
    };

    if (reloc.present && reloc.noted_section == event_section_index) {
        call.needs_link_goto = !tail_call;
        // On MIPS the delay slot executes before the target does, so its code has to come before
        // the event or the call.
        if (!delay_slot()) return false;
        g.emit_trigger_event(reloc.reference_symbol);
        link_goto();
        return true;
    }

    enum class Kind { Reference, Lookup, Name, Function } kind;
    std::string name;
    std::size_t function_index = 0;
    if (reloc.has_reference_symbol) {
        // Type 4 is MIPS_R_26, the relocation of a jump target.
        if (reloc.type != 4) {
            fmt::print(stderr, "Unsupported reloc type {} on jal instruction in {}\n", reloc.type, call.function.name);
            return false;
        }
        if (!call.context.skip_reference_validation) {
            const ReferenceSymbol* symbol = find_symbol(call.context, reloc.section, reloc.reference_symbol);
            if (!symbol) {
                fmt::print(stderr, "Reference symbol {} of jal instruction in {} does not exist\n",
                           reloc.reference_symbol, call.function.name);
                return false;
            }
            // The call has to go to the start of the symbol; an offset into it would be an addend.
            if (symbol->section_offset != reloc.target_section_offset) {
                fmt::print(stderr, "Function {} uses a MIPS_R_26 addend, which is not supported yet\n",
                           call.function.name);
                return false;
            }
        }
        kind = Kind::Reference;
    } else {
        const std::uint16_t section =
            (reloc.present && reloc.noted_section < kFirstSpecialSection) ? reloc.noted_section : call.function.section_index;
        switch (resolve_call_target(call.context, section, target, function_index)) {
        case CallTargetResult::NotFound:
            fmt::print(stderr, "No function found for jal target: 0x{:08X}\n", target);
            return false;
        case CallTargetResult::Found:
            kind = Kind::Function;
            break;
        case CallTargetResult::NewStatic:
            kind = Kind::Name;
            // Section 2 and target 0x80001234 give static_2_80001234. The target is also put on
            // the section's list, once for each call, so repeats can occur.
            name = fmt::format("static_{}_{:08X}", call.function.section_index, target);
            if (call.function.section_index < call.static_funcs.size())
                call.static_funcs[call.function.section_index].push_back(target);
            break;
        case CallTargetResult::Ambiguous:
            // With lookup_all_calls the lookup is intended, so the notice is left out.
            if (!call.context.lookup_all_calls)
                fmt::print(stderr, "[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup\n",
                           target, call.function.name);
            kind = Kind::Lookup;
            break;
        case CallTargetResult::Error:
        default:
            fmt::print(stderr, "Internal error when resolving jal to address 0x{:08X} in function {}. Please report this issue.\n",
                       target, call.function.name);
            return false;
        }
    }

    // Set before the delay slot is emitted and readable by the caller afterwards.
    call.needs_link_goto = !tail_call;
    if (!delay_slot()) return false;
    switch (kind) {
    case Kind::Reference:
        g.emit_call_reference_symbol(call.context, reloc.section, reloc.reference_symbol,
                                     reloc.target_section_offset);
        break;
    case Kind::Lookup: g.emit_call_by_lookup(target); break;
    case Kind::Name: g.emit_call_by_name(name); break;
    case Kind::Function: g.emit_call_function(call.context, function_index); break;
    }
    link_goto();
    return true;
}

}  // namespace Zovigen
