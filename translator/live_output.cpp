// Finishing a live translation: binding local calls, the switch-error code, placing the code in
// executable memory, and the output handed to the mod loader.
#include "translator/live_generator_impl.h"

namespace Zovigen {

LiveGeneratorOutput::LiveGeneratorOutput(LiveGeneratorOutput&& other) noexcept { *this = std::move(other); }

LiveGeneratorOutput& LiveGeneratorOutput::operator=(LiveGeneratorOutput&& other) noexcept {
    // Without this guard a self-move would run into the clears below and empty the object.
    if (this == &other) return *this;
    good = std::exchange(other.good, false);
    // Generated code holds raw pointers to these strings, so their storage is taken over rather
    // than copied.
    name_copies = std::move(other.name_copies);
    jump_tables = std::move(other.jump_tables);
    code = std::exchange(other.code, nullptr);
    code_size = std::exchange(other.code_size, 0);
    functions = std::move(other.functions);
    reference_symbols = std::move(other.reference_symbols);
    import_sites = std::move(other.import_sites);
    executable_offset = std::exchange(other.executable_offset, 0);
    memory_ = std::move(other.memory_);
    call_targets_ = std::move(other.call_targets_);
    // A moved-from container has unspecified contents; clearing leaves the source consistently
    // empty.
    other.name_copies.clear();
    other.jump_tables.clear();
    other.functions.clear();
    other.reference_symbols.clear();
    other.import_sites.clear();
    return *this;
}

// Patches the 64-bit slot behind the symbol. An index out of range is ignored.
void LiveGeneratorOutput::set_reference_symbol_pointer(std::size_t i, TranslatedFunction* function) {
    if (i < reference_symbols.size()) *reference_symbols[i].target = reinterpret_cast<std::uint64_t>(function);
}

// One import may have several sites, and all of them are patched. An index without sites does
// nothing.
void LiveGeneratorOutput::set_imported_function(std::size_t import_index, TranslatedFunction* function) {
    auto [first, last] = import_sites.equal_range(import_index);
    for (auto it = first; it != last; ++it) *it->second = reinterpret_cast<std::uint64_t>(function);
}

// Turns the accumulated code into a finished output. Failures return an output that isn't good,
// and the generator is reset on success and failure alike.
LiveGeneratorOutput LiveGenerator::finish() {
    LiveGeneratorOutput out;
    Impl& s = *impl_;
    auto reset = [&] {
        failed_ = false;
        // The new Impl is built from the old one's inputs before replacing it. Afterwards s
        // dangles, so nothing may use it once reset() has run.
        impl_ = std::make_unique<Impl>(0, s.inputs, s.emitter.abi());
    };
    if (failed_ || s.in_function) {
        reset();
        return out;
    }
    for (std::size_t index : s.local_calls) {
        // A local call to a function that never started would jump to an unbound label.
        if (!s.started[index]) {
            reset();
            return out;
        }
    }
    auto& a = s.a();
    if (!s.switch_errors.empty()) {
        if (!s.inputs.switch_error) {
            reset();
            return out;
        }
        // The stubs run in the frame of the function that jumped to them.
        s.emitter.add_frame_range(s.switch_errors.front().label, false);
        asmjit::Label common_return = a.newLabel();
        for (auto& site : s.switch_errors) {
            a.bind(site.label);
            out.name_copies.push_back(site.function_name);
            // The code embeds this pointer, so the string must keep its address for as long as the
            // code can run.
            a.mov(s.emitter.arg(0), reinterpret_cast<std::uint64_t>(out.name_copies.back().c_str()));
            a.mov(s.emitter.arg(1).r32(), site.jump_address);
            a.mov(s.emitter.arg(2).r32(), site.table_address);
            s.emitter.call_absolute(reinterpret_cast<const void*>(s.inputs.switch_error));
            a.jmp(common_return);
        }
        a.bind(common_return);
        s.emitter.leave_frame_and_return();
    }

    jit::ExecutableMemory memory = s.emitter.finish();
    if (!memory) {
        reset();
        return LiveGeneratorOutput{};
    }
    out.code = memory.data();
    out.code_size = memory.size();
    // Functions that were never started keep a null entry.
    out.functions.resize(s.start_labels.size(), nullptr);
    for (std::size_t i = 0; i < s.start_labels.size(); ++i)
        if (s.started[i])
            out.functions[i] = reinterpret_cast<TranslatedFunction*>(s.emitter.label_address(s.start_labels[i], memory));
    for (const auto& site : s.reference_sites) out.reference_symbols.push_back({site.section, site.offset, site.target});
    out.import_sites = std::move(s.import_sites);
    // Jump tables need absolute addresses, which exist only once the code has its final place.
    for (auto& sw : s.switches)
        for (std::size_t e = 0; e < sw.labels.size(); ++e) sw.table[e] = s.emitter.label_address(sw.labels[e], memory);
    out.jump_tables = std::move(s.tables);
    out.executable_offset = 0;
    out.call_targets_ = std::move(s.call_targets);
    out.memory_ = std::move(memory);
    out.good = true;
    reset();
    return out;
}

// Builds a shim that supplies value as the third argument and leaves the first two as the caller
// passed them.
ExecutableCode::ExecutableCode(Routine* routine, std::uint64_t value, jit::Abi abi) {
    jit::Emitter emitter(abi);
    auto& a = emitter.a();
    asmjit::Label entry_label = a.newLabel();
    a.bind(entry_label);
    a.mov(emitter.arg(2), value);
    a.mov(x86::rax, reinterpret_cast<std::uint64_t>(routine));
    a.jmp(x86::rax);  // tail call: the routine returns straight to the shim's caller
    memory_ = emitter.finish();
    // On failure code and entry are left unassigned.
    if (!memory_) return;
    code = memory_.data();
    entry = reinterpret_cast<TranslatedFunction*>(emitter.label_address(entry_label, memory_));
}

// Both pointers refer into the released memory, so they are cleared with it.
void ExecutableCode::free() {
    memory_.reset();
    code = nullptr;
    entry = nullptr;
}

}  // namespace Zovigen
