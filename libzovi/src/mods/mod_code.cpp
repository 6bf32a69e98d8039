/*
 * Makes a mod's code callable from two sources: functions translated in memory at load time, or a
 * native library that already holds them. runtime_code_inputs gathers the runtime services, which
 * the live handle gives to its generator and the library handle writes into variables exported by
 * the library. Construction does not throw for a failed translation or lookup but leaves is_good_
 * false, so that has to be checked before a handle is used. Imports, reference symbols and section
 * addresses are then filled in through separate calls.
 */
#include "libzovi/src/mods/mod_code.h"

#include <fmt/format.h>

#include <sstream>

#include "translator/translate.h"

namespace zovi::mods {

namespace {

// Copied by runtime_code_inputs at the time of its call, so the loop has to be set earlier; inputs
// already built keep the old pointer.
void (*g_idle_loop)(std::uint8_t*) = nullptr;

// The runtime's Status routines in the width the generated code calls them with.
void status_write(GuestContext* ctx, std::uint32_t value) { ::cop0_status_write(ctx, value); }
std::uint32_t status_read(GuestContext* ctx) { return static_cast<std::uint32_t>(::cop0_status_read(ctx)); }

// Both numbers are in hexadecimal, though only the offset carries a prefix: section 10 with offset
// 496 reads "section: a func offset: 0x1f0".
std::string missing_reference_detail(std::uint16_t section, std::uint32_t offset) {
    return fmt::format("section: {:x} func offset: 0x{:x}", section, offset);
}

}  // namespace

std::string code_mod_load_error_to_string(CodeModLoadError error) {
    switch (error) {
    case CodeModLoadError::Good: return "Good";
    case CodeModLoadError::InternalError: return "Code mod loading internal error";
    case CodeModLoadError::SymbolsWithoutBinary: return "Mod has a symbol file but no binary file";
    case CodeModLoadError::BinaryWithoutSymbols: return "Mod has a binary file but no symbol file";
    case CodeModLoadError::SymbolsParseFailed: return "Failed to parse mod symbol file";
    case CodeModLoadError::DependencyNotInManifest: return "Dependency is present in mod symbols but not in the manifest";
    case CodeModLoadError::OfflineLibraryLoadFailed: return "Failed to load offline mod library";
    case CodeModLoadError::NativeLibraryLoadFailed: return "Failed to load mod library";
    case CodeModLoadError::NativeExportMissing: return "Failed to find native export";
    case CodeModLoadError::TranslationFailed: return "Failed to translate mod";
    case CodeModLoadError::ReferenceSymbolMissing: return "Reference symbol does not exist";
    case CodeModLoadError::ImportMissing: return "Imported function not found";
    case CodeModLoadError::CallbackEventMissing: return "Event for callback not found";
    case CodeModLoadError::ReplacedFunctionMissing: return "Function to be replaced does not exist";
    case CodeModLoadError::HooksUnavailable: return "Function hooks are currently unavailable in this project";
    case CodeModLoadError::HookedFunctionMissing: return "Function to be hooked does not exist";
    case CodeModLoadError::FunctionNotHookable: return "Function is not hookable";
    case CodeModLoadError::ReplacementMissing: return "Failed to find replacement function";
    case CodeModLoadError::ReplacesPatchedFunction: return "Attempted to replace a function that's been patched by the base zovi";
    case CodeModLoadError::ModConflict: return "Conflicts with other mod";
    case CodeModLoadError::DuplicateExport: return "Duplicate exports in mod";
    case CodeModLoadError::OfflineModHooked: return "Offline translated mod has a function hooked by another mod";
    case CodeModLoadError::ApiVersionMissing: return "Mod DLL does not specify an API version";
    case CodeModLoadError::ApiVersionUnsupported: return "Mod DLL has an unsupported API version";
    }
    // A value outside the enumeration gets the same text as InternalError.
    return "Code mod loading internal error";
}

void set_guest_idle_loop(void (*idle_loop)(std::uint8_t*)) { g_idle_loop = idle_loop; }

ModCodeHandleInputs runtime_code_inputs(std::uint32_t base_event_index) {
    ModCodeHandleInputs in;
    in.base_event_index = base_event_index;
    in.trigger_event = zovi_trigger_event;
    in.get_function = ::get_function;
    in.cop0_status_write = status_write;
    in.cop0_status_read = status_read;
    in.switch_error = ::switch_error;
    in.do_break = ::do_break;
    in.reference_section_addresses = get_section_addresses_by_position();
    in.idle_loop = g_idle_loop;
    return in;
}

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    // When the library cannot be opened the object still exists; callers find out through
    // library.is_open().
    if (!library.open(path)) return;
    // The symbol is a variable, not a function, so its value is read through the pointer. Without
    // it, api_version keeps its initial value.
    if (auto* version = static_cast<const std::uint32_t*>(library.symbol("zovi_api_version"))) api_version = *version;
}

// ---- live translation ----

LiveTranslatorCodeHandle::LiveTranslatorCodeHandle(const Zovigen::Context& context, const ModCodeHandleInputs& inputs,
                                                   const std::unordered_map<std::size_t, std::size_t>& entry_hooks,
                                                   const std::unordered_map<std::size_t, std::size_t>& return_hooks,
                                                   std::vector<std::uint64_t>&& section_index_map,
                                                   bool game_function_mode) {
    // In game function mode the code uses the game's own section addresses, so no local table is
    // made. Otherwise the table has one entry for each section, all zero until
    // set_local_section_address fills them.
    if (!game_function_mode) {
        local_section_addresses_ = std::make_unique<std::uint32_t[]>(context.sections.size());
    }
    base_event_index_ = inputs.base_event_index;
    Zovigen::LiveGeneratorInputs in;
    in.base_event_index = inputs.base_event_index;
    in.cop0_status_write = inputs.cop0_status_write;
    in.cop0_status_read = inputs.cop0_status_read;
    in.switch_error = inputs.switch_error;
    in.do_break = inputs.do_break;
    in.get_function = inputs.get_function;
    in.trigger_event = inputs.trigger_event;
    in.idle_loop = inputs.idle_loop;
    in.reference_section_addresses = inputs.reference_section_addresses;
    // The generator gets the bare pointer to the table, so addresses stored later land in the same
    // memory. The table must not be reallocated after this.
    in.section_addresses = game_function_mode ? inputs.reference_section_addresses : local_section_addresses_.get();
    in.run_hook = zovi::run_hook;
    in.entry_hooks = entry_hooks;
    in.return_hooks = return_hooks;
    in.section_index_map = std::move(section_index_map);
    Zovigen::LiveGenerator generator(context.functions.size(), in);
    bool translated = true;
    // Stops at the first function that fails, as one failure makes the whole handle unusable. The
    // messages live for one turn and are dropped.
    for (std::size_t i = 0; i < context.functions.size() && translated; ++i) {
        std::ostringstream messages;
        translated = Zovigen::translate_function_live(generator, context, i, messages, {}, true);
    }
    // finish runs even after a failed translation, so output_ is always assigned; is_good_ needs
    // both the translation and the generator's own result to be good.
    output_ = generator.finish();
    is_good_ = translated && output_.good;
}

void LiveTranslatorCodeHandle::set_imported_function(std::size_t import_index, const FunctionReference& function) {
    // The reference must hold a TranslatedFunction pointer, the kind that get_function_handle
    // returns.
    output_.set_imported_function(import_index, std::get<TranslatedFunction*>(function));
}

// The output keeps its own list of the symbols it needs, so the context is not used. The first
// symbol without a function ends the loop and is named in detail; pointers set before it stay set.
CodeModLoadError LiveTranslatorCodeHandle::populate_reference_symbols(const Zovigen::Context&, std::string& detail) {
    for (std::size_t i = 0; i < output_.num_reference_symbols(); ++i) {
        const auto [section, offset] = output_.get_reference_symbol(i);
        TranslatedFunction* function = get_section_function(section, offset);
        if (!function) {
            detail = missing_reference_detail(section, offset);
            return CodeModLoadError::ReferenceSymbolMissing;
        }
        output_.set_reference_symbol_pointer(i, function);
    }
    return CodeModLoadError::Good;
}

void LiveTranslatorCodeHandle::set_local_section_address(std::size_t section_index, std::uint32_t address) {
    // Does nothing in game function mode, where there is no local table and the shared addresses
    // are not this handle's to change.
    if (local_section_addresses_) local_section_addresses_[section_index] = address;
}

FunctionReference LiveTranslatorCodeHandle::get_function_handle(std::size_t function_index) const {
    return FunctionReference(output_.functions[function_index]);
}

// ---- native library ----

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& path, const Zovigen::Context& context,
                                                   const ModCodeHandleInputs& inputs)
    : library_(std::make_unique<DynamicLibrary>(path)) {
    // Each failure in this constructor returns early and leaves the pointers to the library's
    // variables unassigned, so the other methods need a handle that is good.
    if (!library_->library.is_open()) {
        is_good_ = false;
        return;
    }
    const auto& lib = library_->library;
    functions_.assign(context.functions.size(), nullptr);
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        const std::string& name = context.functions[i].name;
        // A function without a name is looked up by its position: index 7 becomes "mod_func_7".
        // The library has to export its functions under the same scheme.
        const std::string symbol = name.empty() ? "mod_func_" + std::to_string(i) : name;
        functions_[i] = reinterpret_cast<TranslatedFunction*>(lib.symbol(symbol.c_str()));
        if (!functions_[i]) {
            is_good_ = false;
            return;
        }
    }
    // Every variable is looked up, and nothing is written unless all are there.
    const char* names[] = {"imported_funcs", "reference_symbol_funcs", "base_event_index", "zovi_trigger_event",
                           "get_function", "cop0_status_write", "cop0_status_read", "switch_error", "do_break",
                           "reference_section_addresses", "section_addresses"};
    void* found[std::size(names)];
    for (std::size_t v = 0; v < std::size(names); ++v) {
        found[v] = lib.symbol(names[v]);
        if (!found[v]) is_good_ = false;
    }
    if (!is_good_) return;
    // The positions follow the names array: 0 to 2 and 10 are kept as members, and 3 to 9 receive
    // the services below. A name added or moved there changes these numbers too.
    imported_funcs_ = static_cast<void**>(found[0]);
    reference_symbol_funcs_ = static_cast<void**>(found[1]);
    base_event_index_ = static_cast<std::uint32_t*>(found[2]);
    section_addresses_ = static_cast<std::uint32_t*>(found[10]);
    *base_event_index_ = inputs.base_event_index;
    // The order must match names from index 3 on, since the loop below pairs them by position
    // alone: services[0] goes to "zovi_trigger_event" and services[6], through found[9], to
    // "reference_section_addresses". The casts to void pointers hide a mismatch from the compiler.
    const void* services[] = {reinterpret_cast<const void*>(inputs.trigger_event),
                              reinterpret_cast<const void*>(inputs.get_function),
                              reinterpret_cast<const void*>(inputs.cop0_status_write),
                              reinterpret_cast<const void*>(inputs.cop0_status_read),
                              reinterpret_cast<const void*>(inputs.switch_error),
                              reinterpret_cast<const void*>(inputs.do_break),
                              static_cast<const void*>(inputs.reference_section_addresses)};
    for (std::size_t v = 0; v < std::size(services); ++v) *static_cast<const void**>(found[3 + v]) = services[v];
}

void DynamicLibraryCodeHandle::set_imported_function(std::size_t import_index, const FunctionReference& function) {
    // Writes straight into the library's own array; the index is not checked, so it must be within
    // the imports the library was built with.
    imported_funcs_[import_index] = reinterpret_cast<void*>(std::get<TranslatedFunction*>(function));
}

CodeModLoadError DynamicLibraryCodeHandle::populate_reference_symbols(const Zovigen::Context& context, std::string& detail) {
    // The slot number k is stored nowhere: it counts the relocations that pass the filter, in
    // section order and then in relocation order. If the second of three is an import, the first
    // gets slot 0 and the third slot 1. The library's array must be laid out by the same walk, so
    // a change to the filter or the order here would shift later pointers to the wrong functions.
    std::size_t k = 0;
    for (const auto& section : context.sections) {
        for (const auto& reloc : section.relocs) {
            if (reloc.type != 4 || !reloc.reference_symbol || reloc.target_section == Zovigen::import_section_index ||
                reloc.target_section == Zovigen::event_section_index)
                continue;
            TranslatedFunction* function = get_section_function(reloc.target_section, reloc.target_section_offset);
            if (!function) {
                detail = missing_reference_detail(reloc.target_section, reloc.target_section_offset);
                return CodeModLoadError::ReferenceSymbolMissing;
            }
            reference_symbol_funcs_[k++] = reinterpret_cast<void*>(function);
        }
    }
    return CodeModLoadError::Good;
}

// Reads the library's variable, which the constructor sets only after all lookups have succeeded.
std::uint32_t DynamicLibraryCodeHandle::get_base_event_index() const { return *base_event_index_; }

void DynamicLibraryCodeHandle::set_local_section_address(std::size_t section_index, std::uint32_t address) {
    // The table lives inside the library, so its code sees the new address at once.
    section_addresses_[section_index] = address;
}

FunctionReference DynamicLibraryCodeHandle::get_function_handle(std::size_t function_index) const {
    // The index is the function's position in context.functions, the order in which the
    // constructor resolved the symbols.
    return FunctionReference(functions_[function_index]);
}

}  // namespace zovi::mods
