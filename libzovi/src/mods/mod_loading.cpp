// Loading the enabled mods' code: selection and checks, the two code-loading passes, linking,
// function patching and undoing a load.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "libzovi/src/base/rom_image.h"
#include "libzovi/src/errors/errors.h"
#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/mod_exports.h"
#include "libzovi/src/mods/mod_heap.h"
#include "libzovi/src/mods/mods.h"
#include "platform/vmem.h"

namespace zovi::mods {

namespace {

// One past the last usable guest address, 0x80000000 + kUsableGuestMemory. It is 64 bits wide like
// the cursor it is compared with, so a section's end cannot wrap round below it.
constexpr std::uint64_t kModAreaEnd = 0xA0000000u;

bool version_below(const Version& a, const Version& b) {
    // A lower field counts only when the ones before it are equal, and fields compare as numbers:
    // 1.9.5 is below 1.10.0. Equal versions are not below each other, so a minimum is met by the
    // same version.
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    return a.patch < b.patch;
}

std::string function_text(std::uint32_t section_rom, std::uint32_t vram) {
    return fmt::format("section: 0x{:x} func: 0x{:08x}", section_rom, vram);
}

// The API version rule of offline and native libraries.
CodeModLoadError check_api_version(std::uint32_t version, std::string& rule_detail) {
    // Version 1 is accepted, and all bits set stands for a library without a version. rule_detail
    // is filled for an unsupported version alone; callers add it after the file name and a colon.
    if (version == 1) return CodeModLoadError::Good;
    if (version == 0xFFFFFFFFu) return CodeModLoadError::ApiVersionMissing;
    rule_detail = std::to_string(version);
    return CodeModLoadError::ApiVersionUnsupported;
}

// Pages holding [function, function + 16), which may span two.
struct PageSpan {
    std::uint8_t* start;
    std::size_t size;
};
PageSpan pages_of(void* function) {
    // With 4096-byte pages, a function at 0x1FF8 ends its 16 bytes at 0x2007, so the span is
    // 0x1000 to 0x2FFF, two pages; at 0x1000 it is one. write_code must not be given more than 16
    // bytes, since the span is sized for that many.
    const std::size_t page = platform::page_size();
    const auto at = reinterpret_cast<std::uintptr_t>(function);
    const std::uintptr_t first = at / page * page;
    const std::uintptr_t last = (at + 15) / page * page;
    return {reinterpret_cast<std::uint8_t*>(first), last - first + page};
}

// The bytes may go over the program's own machine code, whose ThreadSanitizer shadow Clang's runtime
// backs with read-only pages (it takes a loaded file's executable segments to be read-only), so a
// store compiled with the sanitizer's checks faults there. None is compiled in here: the copy is the
// runtime's memcpy, which passes over such memory, and the function is not inlined into a checked
// caller, where the fixed-size copies would become checked stores.
__attribute__((no_sanitize("thread"))) bool write_code(void* function, const std::uint8_t* bytes, std::size_t size) {
    const PageSpan span = pages_of(function);
    // Executable all along: another thread may be running code on the same pages.
    if (!platform::protect_memory(span.start, span.size, platform::Protection::ReadWriteExecute)) return false;
    std::memcpy(function, bytes, size);
    platform::protect_memory(span.start, span.size, platform::Protection::ReadExecute);
    __builtin___clear_cache(static_cast<char*>(function), static_cast<char*>(function) + size);
    return true;
}

void free_shim(Zovigen::ExecutableCode* shim) {
    shim->free();
    delete shim;
}

}  // namespace

std::string load_error_to_string(ModLoadError error) {
    switch (error) {
    case ModLoadError::Good: return "Good";
    case ModLoadError::InvalidGame: return "Invalid game";
    case ModLoadError::MinimumVersionNotMet: return "Mod requires a newer version of this project";
    case ModLoadError::MissingDependency: return "Missing dependency";
    case ModLoadError::WrongDependencyVersion: return "Wrong dependency version";
    case ModLoadError::FailedToLoadCode: return "Failed to load mod code";
    case ModLoadError::RomPatchConflict: return "ROM patch mod conflict";
    case ModLoadError::FailedToLoadPatch: return "Invalid ROM patch";
    }
    return "Unknown mod loading error " + std::to_string(static_cast<std::int32_t>(error));
}

bool write_function_jump(void* function, const void* target, std::array<std::uint8_t, 16>* original) {
    // Saved before the write, and 16 bytes although the jump takes 12, so that
    // restore_function_bytes puts back more than what changed. The function must have 16 readable
    // bytes.
    if (original) std::memcpy(original->data(), function, 16);
    std::uint8_t jump[12] = {0x48, 0xB8};
    const auto address = reinterpret_cast<std::uint64_t>(target);
    // The target goes in as a full 64-bit address in bytes 2 to 9, so it may lie at any distance
    // from the function.
    std::memcpy(jump + 2, &address, 8);
    jump[10] = 0xFF;
    jump[11] = 0xE0;
    return write_code(function, jump, sizeof jump);
}

bool restore_function_bytes(void* function, const std::array<std::uint8_t, 16>& original) {
    return write_code(function, original.data(), original.size());
}

void unmet_dependency_handler(std::uint8_t*, GuestContext*, std::uint64_t value) {
    // Unpacks what link_mod put in: the mod's handle index in the low half, the import's index in
    // the high half. 0x0000000300000002 is import 3 of mod 2.
    const auto mod_index = static_cast<std::size_t>(value & 0xFFFFFFFFu);
    const auto import_index = static_cast<std::size_t>(value >> 32);
    std::string display_name;
    std::pair<std::string, std::string> import;
    {
        // The names are copied out under the lock, which is released before the error is shown.
        std::lock_guard lock(get_mod_mutex());
        display_name = get_mod_context().get_mod_display_name(mod_index);
        import = get_mod_context().get_mod_import_info(mod_index, import_index);
    }
    show_error_message("Fatal error in mod \"" + display_name + "\": Called function \"" + import.second +
                       "\" in unmet optional dependency \"" + import.first + "\".\n");
    fatal_exit("libzovi/src/mods", __LINE__, "unmet_dependency_handler", 1);
}

std::pair<std::string, std::string> ModContext::get_mod_import_info(std::size_t mod_index, std::size_t import_index) const {
    const Zovigen::Context& context = *opened_mods[mod_index].symbol_context;
    const auto& import = context.import_symbols[import_index];
    return {context.dependencies[import.dependency_index], import.base.name};
}

void ModContext::on_code_mod_enabled(const ModHandle& mod) {
    // Adds nothing for a mod that is not in loaded_mod_indices, so the id must be entered there
    // before this runs; load_mods does that ahead of prepare_mod. The order of code_mods is the
    // order in which code is placed and linked.
    if (auto found = loaded_mod_indices.find(mod.manifest.mod_id); found != loaded_mod_indices.end())
        code_mods.push_back(found->second);
}

bool ModHandle::get_export_function(const std::string& name, FunctionReference& out) const {
    // Translated exports come before native ones of the same name. They count only once a code
    // handle exists, so pass 2 must be through for the exporting mod before another mod links to
    // it.
    if (auto found = exported_functions.find(name); found != exported_functions.end() && code_handle) {
        out = code_handle->get_function_handle(found->second);
        return true;
    }
    if (auto found = native_library_exports.find(name); found != native_library_exports.end()) {
        out = FunctionReference(found->second);
        return true;
    }
    return false;
}

CodeModLoadError ModHandle::load_native_library(const NativeLibraryManifest& library, std::string& detail) {
    const std::string file_name = library.name + platform::DynamicLibrary::extension();
    // Only a plain file name beside the package: a name with folders or an absolute path would
    // load a library from anywhere.
    if (!config::is_plain_file_name(library.name)) {
        detail = library.name;
        return CodeModLoadError::NativeLibraryLoadFailed;
    }
    auto record = std::make_unique<DynamicLibrary>(manifest.mod_root_path.parent_path() / file_name);
    DynamicLibrary& loaded = *record;
    // Stored before the checks, so the mod owns the library even when one fails. The reference
    // stays good as the list grows, because the list holds pointers to the records.
    loaded_native_libraries.push_back(std::move(record));
    if (!loaded.library.is_open()) {
        detail = file_name;
        return CodeModLoadError::NativeLibraryLoadFailed;
    }
    std::string rule_detail;
    if (auto e = check_api_version(loaded.api_version, rule_detail); e != CodeModLoadError::Good) {
        detail = rule_detail.empty() ? file_name : file_name + ":" + rule_detail;
        return e;
    }
    for (const auto& name : library.exports) {
        if (native_library_exports.contains(name)) {
            detail = name;
            return CodeModLoadError::DuplicateExport;
        }
        auto* function = reinterpret_cast<TranslatedFunction*>(loaded.library.symbol(name.c_str()));
        if (!function) {
            detail = library.name + ":" + name;
            return CodeModLoadError::NativeExportMissing;
        }
        native_library_exports.emplace(name, function);
    }
    return CodeModLoadError::Good;
}

// ---- pass 1 ----

CodeModLoadError ModContext::load_mod_symbols_and_binary(
    std::uint8_t* rdram, const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom, ModHandle& mod,
    std::uint32_t load_address, bool hooks_available, std::uint32_t& used_size, std::string* detail) {
    // A refused package names the check that refused it.
    auto refuse = [&](std::string reason) {
        if (detail) *detail = std::move(reason);
        return CodeModLoadError::SymbolsParseFailed;
    };
    if (!mod.manifest.file_handle) return CodeModLoadError::InternalError;
    bool has_syms = false, has_binary = false;
    const auto syms = mod.manifest.file_handle->read_file("mod_syms.bin", has_syms);
    auto binary = mod.manifest.file_handle->read_file("mod_binary.bin", has_binary);
    if (has_syms && !has_binary) return CodeModLoadError::SymbolsWithoutBinary;
    if (has_binary && !has_syms) return CodeModLoadError::BinaryWithoutSymbols;
    Zovigen::Context& context = *mod.symbol_context;
    switch (Zovigen::parse_mod_symbols(syms, binary, sections_by_rom, context)) {
    case Zovigen::ModSymbolsError::Good: break;
    case Zovigen::ModSymbolsError::NotASymbolFile: return refuse("mod_syms.bin is not a symbol file");
    case Zovigen::ModSymbolsError::UnsupportedSymbolFileVersion: return refuse("unsupported symbol file version");
    case Zovigen::ModSymbolsError::FunctionOutOfBounds: return refuse("a function lies past the end of mod_binary.bin");
    case Zovigen::ModSymbolsError::CorruptSymbolFile:
        return refuse(Zovigen::last_mod_symbols_fault().empty() ? "mod_syms.bin is truncated or corrupt"
                                                                : Zovigen::last_mod_symbols_fault());
    }
    // load_mods sets this from whether a ROM image is at hand, since
    // translate_hooked_game_functions takes that image.
    if (!hooks_available && !context.hooks.empty()) return CodeModLoadError::HooksUnavailable;
    context.every_section_relocatable = true;
    context.skip_reference_validation = true;
    for (std::size_t index : context.exported_functions) mod.exported_functions.try_emplace(context.functions[index].name, index);
    for (std::size_t i = 0; i < context.event_symbols.size(); ++i) mod.events_by_name.try_emplace(context.event_symbols[i].name, i);
    for (const auto& dependency : context.dependencies) {
        // "*" stands for the program's own exports and events and "." for the mod itself, as
        // link_mod reads them, so neither needs a manifest entry.
        if (dependency == "*" || dependency == ".") continue;
        if (!mod.manifest.dependencies_by_id.contains(dependency)) return CodeModLoadError::DependencyNotInManifest;
    }
    mod.section_load_addresses.assign(context.sections.size(), 0);
    // Held in 64 bits so that adding section sizes cannot wrap before the range check.
    std::uint64_t cursor = load_address;
    for (std::size_t i = 0; i < context.sections.size(); ++i) {
        const Zovigen::Section& section = context.sections[i];
        // A fixed section keeps its link address: nothing is copied for it and it takes no room in
        // the mod area.
        if (section.fixed_address) {
            mod.section_load_addresses[i] = section.link_address;
            continue;
        }
        // The bytes copied must come from the code image and the section must fit in the mod area.
        const std::uint64_t end = cursor + section.size + section.bss_size;
        if (std::uint64_t{section.image_offset} + section.size > binary.size())
            return refuse(fmt::format("section {} lies past the end of mod_binary.bin", i));
        if (end > kModAreaEnd || cursor < zovi::kModAreaStart)
            return refuse(fmt::format("section {} does not fit in the mod area", i));
        const auto at = static_cast<std::uint32_t>(cursor);
        mod.section_load_addresses[i] = at;
        for (std::uint32_t b = 0; b < section.size; ++b)
            guest::write_u8_at(rdram, at - 0x80000000u + b, binary[section.image_offset + b]);
        // bss has no bytes in the image, and the memory may hold older data, so it is cleared
        // here.
        for (std::uint32_t b = 0; b < section.bss_size; ++b) guest::write_u8_at(rdram, at - 0x80000000u + section.size + b, 0);
        // Rounds up to 16 and leaves a gap of 0x400: a section at 0x81000000 with 0x104 bytes and
        // 0x10 of bss ends at 0x81000114, and the next starts at 0x81000520. The last gap counts
        // in used_size too, so it also parts this mod from the next.
        cursor = ((end + 15) & ~std::uint64_t{15}) + 0x400;
    }
    // A second pass over the sections, because a word may point into a section further on, whose
    // load address has to be known first.
    for (std::size_t i = 0; i < context.sections.size(); ++i) {
        const Zovigen::Section& section = context.sections[i];
        for (std::size_t k = 0; k < section.relocs.size(); ++k) {
            const auto& reloc = section.relocs[k];
            // What is settled here are whole words that point into the mod's own sections; other
            // types and relocations against reference symbols are passed over.
            if (reloc.type != 2 || reloc.reference_symbol) continue;
            if (reloc.target_section >= context.sections.size())
                return refuse(fmt::format("data relocation {} of section {} names section {}, but only {} exist", k, i,
                                          reloc.target_section, context.sections.size()));
            // The word must lie inside its own section.
            if (reloc.address < section.link_address ||
                std::uint64_t{reloc.address} + 4 > std::uint64_t{section.link_address} + section.size)
                return refuse(fmt::format("data relocation {} of section {} lies outside its section", k, i));
            const std::uint32_t address = reloc.address - section.link_address + mod.section_load_addresses[i];
            const std::uint32_t offset = mod_guest_offset(rdram, address);
            const Zovigen::Section& target = context.sections[reloc.target_section];
            // The word moves by as much as its target section moved: linked at 0x80100000 and
            // loaded at 0x81000000, the shift is 0x00F00000, and 0x80100040 becomes 0x81000040.
            // Unsigned wrap makes a move downwards work the same way.
            const std::uint32_t value = guest::read_u32_at(rdram, offset) +
                                        (mod.section_load_addresses[reloc.target_section] - target.link_address);
            guest::write_u32_at(rdram, offset, value);
        }
    }
    used_size = static_cast<std::uint32_t>(cursor - load_address);
    // Counted after the last check, so a refused mod adds neither events nor hook slots. load_mods
    // noted the count before the call as this mod's base event index.
    num_events += context.event_symbols.size();
    for (const auto& hook : context.hooks) {
        const HookDefinition definition{hook.section_rom, hook.function_vram, (hook.flags & 1u) != 0};
        // The next slot number is the map's size, which keeps numbers dense from 0. Mods that hook
        // the same function at the same point share a slot, since try_emplace leaves an existing
        // one alone.
        hook_slots.try_emplace(definition, hook_slots.size());
    }
    context.code_image = std::move(binary);
    return CodeModLoadError::Good;
}

// ---- pass 2 ----

CodeModLoadError ModContext::load_mod_code(std::uint8_t*, ModHandle& mod, std::uint32_t base_event_index,
                                           std::string& detail) {
    Zovigen::Context& context = *mod.symbol_context;
    std::unordered_map<std::size_t, std::size_t> entry_hooks, return_hooks;
    // A hook on a function that this mod replaces must run in the replacement, so the slot is
    // keyed by the replacement's function index. Marking it in hooks_in_patches keeps load_mods
    // from also asking for a translation of the game's own function.
    for (const auto& replacement : context.replacements) {
        for (bool at_return : {false, true}) {
            auto slot = hook_slots.find({replacement.section_rom, replacement.function_vram, at_return});
            if (slot == hook_slots.end()) continue;
            (at_return ? return_hooks : entry_hooks).try_emplace(replacement.function_index, slot->second);
            if (slot->second < hooks_in_patches.size()) hooks_in_patches[slot->second] = true;
        }
    }
    const ModCodeHandleInputs inputs = runtime_code_inputs(base_event_index);
    const std::string file_name = mod.manifest.mod_root_path.filename().string();
    const bool offline = file_name.size() >= 12 && file_name.ends_with(".offline.zvk");
    if (!offline) {
        mod.code_handle = std::make_unique<LiveTranslatorCodeHandle>(context, inputs, entry_hooks, return_hooks,
                                                                     std::vector<std::uint64_t>{}, false);
        if (!mod.code_handle->good()) {
            // A handle that failed is dropped, so get_export_function does not take the mod for
            // one with code.
            mod.code_handle.reset();
            detail.clear();
            return CodeModLoadError::TranslationFailed;
        }
    } else {
        // An offline library comes with its code finished: the handle below takes no hook maps, so
        // a hook inside a replacement cannot be served.
        if (!entry_hooks.empty() || !return_hooks.empty()) return CodeModLoadError::OfflineModHooked;
        std::filesystem::path library = mod.manifest.mod_root_path;
        // Just the last extension is exchanged: name.offline.zvk looks for name.offline plus the
        // platform's library extension, in the same folder.
        library.replace_extension(platform::DynamicLibrary::extension());
        mod.code_handle = std::make_unique<DynamicLibraryCodeHandle>(library, context, inputs);
        if (!mod.code_handle->good()) {
            mod.code_handle.reset();
            detail = library.string();
            return CodeModLoadError::OfflineLibraryLoadFailed;
        }
        std::string rule_detail;
        if (auto e = check_api_version(mod.code_handle->get_api_version(), rule_detail); e != CodeModLoadError::Good) {
            detail = library.filename().string() + (rule_detail.empty() ? "" : ":" + rule_detail);
            return e;
        }
    }
    // Names left from an earlier load would look like duplicates to load_native_library.
    mod.native_library_exports.clear();
    for (const auto& library : mod.manifest.native_libraries)
        if (auto e = mod.load_native_library(library, detail); e != CodeModLoadError::Good) return e;
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        const auto& function = context.functions[i];
        if (function.section_index >= context.sections.size()) {
            detail = fmt::format("function {} names section {}, but only {} exist", i, function.section_index,
                                 context.sections.size());
            return CodeModLoadError::SymbolsParseFailed;
        }
        // Load address plus the function's distance from its section's start: 0x81000000 +
        // (0x80100040 - 0x80100000) = 0x81000040. The host function is registered under that
        // address.
        const std::uint32_t address = mod.section_load_addresses[function.section_index] + function.address -
                                      context.sections[function.section_index].link_address;
        register_guest_function(address, std::get<TranslatedFunction*>(mod.code_handle->get_function_handle(i)));
    }
    return CodeModLoadError::Good;
}

// ---- linking ----

CodeModLoadError ModContext::link_mod(ModHandle& mod, std::size_t handle_index, std::string& detail) {
    // Needs pass 2 done for the whole set of code mods, as imports and events are looked up in
    // other mods' code handles. load_mods links nothing when one of them failed.
    Zovigen::Context& context = *mod.symbol_context;
    ModCodeHandle& code = *mod.code_handle;
    if (auto e = code.populate_reference_symbols(context, detail); e != CodeModLoadError::Good) return e;

    for (std::size_t i = 0; i < context.import_symbols.size(); ++i) {
        const auto& import = context.import_symbols[i];
        const std::string& dependency = context.dependencies[import.dependency_index];
        const std::string& name = import.base.name;
        FunctionReference function;
        // A shim that got no executable memory has no entry: the import cannot be bound.
        auto make_shim = [&](Zovigen::ExecutableCode::Routine* routine, std::uint64_t value) {
            // The shim binds a value to a routine that takes it as third argument. It is kept in
            // shims until unload_mods, because the mod's code is given its entry address.
            shims.emplace_back(new Zovigen::ExecutableCode(routine, value), free_shim);
            if (shims.back()->entry == nullptr) {
                detail = "No executable memory for the import " + dependency + ":" + name;
                return false;
            }
            function = FunctionReference(shims.back()->entry);
            return true;
        };
        if (dependency == "*") {
            // A plain export is bound directly; one that wants to know its caller goes through a
            // shim carrying this mod's handle index. The plain one wins if a name is in both
            // tables.
            if (void* plain = find_base_export(name)) function = FunctionReference(reinterpret_cast<TranslatedFunction*>(plain));
            else if (auto* aware = find_base_export_with_mod(name)) {
                if (!make_shim(aware, handle_index)) return CodeModLoadError::InternalError;
            } else {
                detail = dependency + ":" + name;
                return CodeModLoadError::ImportMissing;
            }
        } else if (dependency == ".") {
            if (!mod.get_export_function(name, function)) {
                detail = dependency + ":" + name;
                return CodeModLoadError::ImportMissing;
            }
        } else if (auto loaded = loaded_mod_indices.find(dependency); loaded != loaded_mod_indices.end()) {
            if (!opened_mods[loaded->second].get_export_function(name, function)) {
                detail = dependency + ":" + name;
                return CodeModLoadError::ImportMissing;
            }
        } else if (mod.manifest.dependencies_by_id.contains(dependency)) {
            // The dependency is declared but not loaded, and check_dependencies has let through
            // optional ones alone. Linking goes on, and the shim reports the error if the function
            // is ever called.
            if (!make_shim(unmet_dependency_handler, (std::uint64_t{i} << 32) | handle_index))
                return CodeModLoadError::InternalError;
        } else {
            detail = "Failed to find import dependency while loading code: " + dependency;
            return CodeModLoadError::InternalError;
        }
        code.set_imported_function(i, function);
    }

    for (const auto& callback : context.callbacks) {
        const auto& event = context.dependency_events[callback.dependency_event_index];
        const std::string& dependency = context.dependencies[event.dependency_index];
        std::int64_t index = -1;
        if (dependency == "*") {
            index = find_base_event_index(event.event_name);
        } else {
            const ModHandle* owner = nullptr;
            if (dependency == ".") owner = &mod;
            else if (auto loaded = loaded_mod_indices.find(dependency); loaded != loaded_mod_indices.end())
                owner = &opened_mods[loaded->second];
            if (!owner) {
                // A callback on an optional dependency that is not loaded is left out, and the
                // load goes on.
                auto declared = mod.manifest.dependencies_by_id.find(dependency);
                if (declared != mod.manifest.dependencies_by_id.end() && mod.manifest.dependencies[declared->second].optional)
                    continue;
                detail = "Failed to find callback dependency while loading code: " + dependency;
                return CodeModLoadError::InternalError;
            }
            // An event's own number in its mod plus the mod's base gives the global index: event 2
            // of a mod with base 10 is 12.
            if (auto found = owner->events_by_name.find(event.event_name); found != owner->events_by_name.end())
                index = static_cast<std::int64_t>(found->second + owner->code_handle->get_base_event_index());
        }
        // Catches the -1 of a lookup that found nothing as well as an index past the table, which
        // load_mods has sized before linking.
        if (index < 0 || static_cast<std::size_t>(index) >= event_count()) {
            detail = dependency + ":" + event.event_name;
            return CodeModLoadError::CallbackEventMissing;
        }
        add_event_callback(static_cast<std::size_t>(index), handle_index, code.get_function_handle(callback.function_index));
    }

    for (const auto& hook : context.hooks) {
        auto slot = hook_slots.find({hook.section_rom, hook.function_vram, (hook.flags & 1u) != 0});
        if (slot == hook_slots.end()) {
            detail = "Failed to register hook";
            return CodeModLoadError::InternalError;
        }
        add_hook_callback(slot->second, handle_index, code.get_function_handle(hook.function_index));
    }

    for (std::size_t i = 0; i < mod.section_load_addresses.size(); ++i) code.set_local_section_address(i, mod.section_load_addresses[i]);

    const auto static_functions = build_static_function_map();
    for (const auto& replacement : context.replacements) {
        TranslatedFunction* host = get_function_by_section_rom(replacement.section_rom, replacement.function_vram);
        if (!host) {
            detail = function_text(replacement.section_rom, replacement.function_vram);
            return CodeModLoadError::ReplacedFunctionMissing;
        }
        // Functions in the static map may be replaced only by a replacement that sets flag bit 0;
        // without it the load is refused.
        if ((replacement.flags & 1u) == 0 && static_functions.contains(host)) {
            detail = function_text(replacement.section_rom, replacement.function_vram);
            return CodeModLoadError::ReplacesPatchedFunction;
        }
        const auto key = reinterpret_cast<std::uintptr_t>(host);
        // Keyed by host address, so a second replacement of the same function is refused whether
        // it comes from another mod or this one. The detail names the mod that got there first.
        if (auto patched = patched_functions.find(key); patched != patched_functions.end()) {
            detail = patched->second.mod_id;
            return CodeModLoadError::ModConflict;
        }
        PatchedFunction record;
        record.mod_id = mod.manifest.mod_id;
        TranslatedFunction* target = std::get<TranslatedFunction*>(code.get_function_handle(replacement.function_index));
        // Fills record.original before the jump is written. The record is entered just after
        // success, so unload_mods restores exactly the functions that were changed.
        if (!write_function_jump(reinterpret_cast<void*>(host), reinterpret_cast<const void*>(target), &record.original)) {
            detail = "Failed to patch " + function_text(replacement.section_rom, replacement.function_vram);
            return CodeModLoadError::InternalError;
        }
        patched_functions.emplace(key, std::move(record));
    }
    return CodeModLoadError::Good;
}

// ---- the load ----

ModLoadError ModContext::prepare_mod(ModHandle& mod, std::string& detail) {
    // Addresses from an earlier load are dropped here; pass 1 assigns new ones to mods with code.
    mod.section_load_addresses.clear();
    (void)detail;
    for (ModContentTypeId type : mod.content_types)
        if (content_types[type].on_enabled) content_types[type].on_enabled(*this, mod);
    return ModLoadError::Good;
}

void ModContext::check_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadError, std::string>>& errors) {
    // Looks dependencies up in loaded_mod_indices, so selection must be finished first; the order
    // of mods does not matter then.
    errors.clear();
    // A mod that depends on others, and further down a mod that others depend on, is no longer
    // marked as switchable while running.
    if (!mod.manifest.dependencies.empty()) mod.runtime_toggleable = false;
    for (const auto& dependency : mod.manifest.dependencies) {
        if (dependency.optional) continue;
        auto loaded = loaded_mod_indices.find(dependency.mod_id);
        if (loaded == loaded_mod_indices.end()) {
            errors.emplace_back(ModLoadError::MissingDependency, dependency.mod_id);
            continue;
        }
        ModHandle& other = opened_mods[loaded->second];
        if (version_below(other.manifest.version, dependency.version)) {
            errors.emplace_back(ModLoadError::WrongDependencyVersion,
                                fmt::format("requires mod \"{}\" {}.{}.{}, got {}.{}.{}", dependency.mod_id,
                                            dependency.version.major, dependency.version.minor, dependency.version.patch,
                                            other.manifest.version.major, other.manifest.version.minor,
                                            other.manifest.version.patch));
        }
        other.runtime_toggleable = false;
    }
}

std::vector<ModLoadErrorDetails> ModContext::load_mods(const ModLoadGame& game, const std::string& game_mode_id,
                                                       std::uint8_t* rdram, std::uint32_t mod_ram_address,
                                                       std::uint32_t& mod_ram_used) {
    // An empty list is returned for success. Errors are gathered within a stage so that the user
    // sees them together, and the load stops after a stage that had any.
    std::vector<ModLoadErrorDetails> errors;
    mod_ram_used = 0;
    num_events = get_base_event_count();
    code_mods.clear();
    // Usable after whichever stage failed: unload_mods copes with tables that are still empty.
    // errors is captured by reference, so the copy returned holds what was added later.
    auto stop = [&] {
        unload_mods();
        return errors;
    };
    auto found_game = mod_game_indices.find(game.mod_game_id);
    if (found_game == mod_game_indices.end()) return {{game.mod_game_id, ModLoadError::InvalidGame, ""}};
    const auto game_index = static_cast<std::int64_t>(found_game->second);
    if (!patched_functions.empty()) {
        std::printf("Mods already loaded!\n");
        return {};
    }

    // Selection, in opening order.
    std::vector<std::size_t> selection;
    for (std::size_t h = 0; h < opened_mods.size(); ++h) {
        ModHandle& mod = opened_mods[h];
        const std::string& id = mod.manifest.mod_id;
        if (!mod.supports_game(game_index) || !(enabled_mods.contains(id) || auto_enabled_mods.contains(id))) continue;
        if (mod.manifest.custom_gamemode && id != game_mode_id) continue;
        selection.push_back(h);
        // Entered before prepare_mod so that content handlers can find the mod's index; the first
        // opened mod keeps a repeated id.
        loaded_mod_indices.try_emplace(id, h);
        std::printf("Loading mod %s\n", id.c_str());
        std::string detail;
        if (version_below(game.project_version, mod.manifest.minimum_zovi_version)) {
            errors.push_back({id, ModLoadError::MinimumVersionNotMet, mod.manifest.minimum_zovi_version.to_string()});
            continue;
        }
        prepare_mod(mod, detail);
    }
    std::fflush(stdout);
    if (!errors.empty()) return stop();

    // ROM patches: one mod at most.
    std::optional<std::size_t> patch_mod;
    for (std::size_t h : selection) {
        const auto& types = opened_mods[h].content_types;
        if (std::find(types.begin(), types.end(), rom_patch_content_type) == types.end()) continue;
        if (!patch_mod) patch_mod = h;
        else
            errors.push_back({opened_mods[h].manifest.mod_id, ModLoadError::RomPatchConflict,
                              "conflicts with " + opened_mods[*patch_mod].manifest.display_name});
    }
    if (!errors.empty()) return stop();
    if (patch_mod) {
        ModHandle& mod = opened_mods[*patch_mod];
        bool exists = false;
        const auto patch = mod.manifest.file_handle ? mod.manifest.file_handle->read_file("patch.bps", exists)
                                                    : std::vector<std::uint8_t>{};
        if (!exists) {
            errors.push_back({mod.manifest.mod_id, ModLoadError::FailedToLoadPatch, "Internal error"});
            return stop();
        }
        std::vector<std::uint8_t> patched;
        if (apply_bps_patch(get_rom(), patch, patched) != 0) {
            errors.push_back({mod.manifest.mod_id, ModLoadError::FailedToLoadPatch, ""});
            return stop();
        }
        set_rom_contents(std::move(patched));
    }
    // The ROM image is taken after a patch replaced it, so it is never a stale span.
    std::vector<std::uint8_t> transformed;
    // May point into transformed below, which is why that vector is declared at this level and
    // lives until hooks are translated.
    std::span<const std::uint8_t> rom = get_rom();
    if (game.transform_rom) {
        // If a transform is asked for but none is given, rom ends up empty and mods with hooks are
        // refused.
        if (game.rom_transform) transformed = game.rom_transform(rom);
        rom = transformed;
    }

    for (std::size_t h : selection) {
        std::vector<std::pair<ModLoadError, std::string>> found;
        check_dependencies(opened_mods[h], found);
        for (auto& [code, detail] : found) errors.push_back({opened_mods[h].manifest.mod_id, code, detail});
    }
    if (!errors.empty()) return stop();

    auto code_error = [&](ModHandle& mod, CodeModLoadError e, const std::string& detail) {
        std::string text = code_mod_load_error_to_string(e);
        if (!detail.empty()) text += ":" + detail;
        errors.push_back({mod.manifest.mod_id, ModLoadError::FailedToLoadCode, text});
    };
    std::vector<std::uint32_t> base_events(opened_mods.size(), 0);
    std::uint32_t address = mod_ram_address;
    for (std::size_t h : code_mods) {
        ModHandle& mod = opened_mods[h];
        // Taken before the call, which adds the mod's events to num_events. With 10 base events
        // and 3 in the first mod, the second mod's base is 13.
        const auto noted = static_cast<std::uint32_t>(num_events);
        std::uint32_t used = 0;
        std::string detail;
        auto e = load_mod_symbols_and_binary(rdram, get_sections_by_rom(), mod, address, !rom.empty(), used, &detail);
        if (e != CodeModLoadError::Good) {
            code_error(mod, e, detail);
            continue;
        }
        base_events[h] = noted;
        mod_ram_used += used;
        address += used;
    }
    if (!errors.empty()) return stop();

    // Both tables need their final size before linking, as callbacks are added through at().
    // hooks_in_patches starts all false for pass 2 to mark.
    resize_event_table(num_events);
    resize_hook_slots(hook_slots.size());
    hooks_in_patches.assign(hook_slots.size(), false);
    for (std::size_t h : code_mods) {
        std::string detail;
        if (auto e = load_mod_code(rdram, opened_mods[h], base_events[h], detail); e != CodeModLoadError::Good)
            code_error(opened_mods[h], e, detail);
    }
    // Linking would follow missing code handles if pass 2 had failed for some mod.
    if (errors.empty()) {
        for (std::size_t h : code_mods) {
            std::string detail;
            if (auto e = link_mod(opened_mods[h], h, detail); e != CodeModLoadError::Good) code_error(opened_mods[h], e, detail);
        }
    }
    if (!errors.empty()) return stop();

    std::vector<HookRequest> requests;
    for (const auto& [definition, slot] : hook_slots) {
        set_hook_slot_return(slot, definition.at_return);
        // Hooks marked by pass 2 already run inside a replacement; the rest need the game's
        // function translated with the hook in it.
        if (!hooks_in_patches[slot])
            requests.push_back({definition.section_rom, definition.function_vram, definition.at_return, slot});
    }
    if (!requests.empty()) {
        // Brings the entry and return hooks of one function next to each other; the order of those
        // two is left open.
        std::sort(requests.begin(), requests.end(), [](const HookRequest& a, const HookRequest& b) {
            return a.section_rom != b.section_rom ? a.section_rom < b.section_rom : a.function_vram < b.function_vram;
        });
        errors = translate_hooked_game_functions(requests, get_sections_by_rom(), build_static_function_map(), rom);
        if (!errors.empty()) {
            name_mods_of_hook_errors(errors);
            return stop();
        }
    }

    // Sorting waits until linking has added the last callback. The direction for hook slots comes
    // from set_hook_slot_return above.
    sort_event_callbacks(*this);
    sort_hook_callbacks(*this);
    loaded_game_index = game_index;
    return {};
}

// A hook that cannot be translated is named by its game function alone: the line goes to every
// mod that asked for that hook, so that the user sees which mods to switch off.
void ModContext::name_mods_of_hook_errors(std::vector<ModLoadErrorDetails>& errors) const {
    std::vector<ModLoadErrorDetails> named;
    for (ModLoadErrorDetails& error : errors) {
        bool found = false;
        if (error.mod_id.empty()) {
            for (std::size_t h : code_mods) {
                const ModHandle& mod = opened_mods[h];
                const auto& hooks = mod.symbol_context->hooks;
                // The error text must end in this exact form, the one function_text builds with a
                // colon before it; a change to either side breaks the match.
                const bool asked = std::any_of(hooks.begin(), hooks.end(), [&](const auto& hook) {
                    return error.error_param.ends_with(fmt::format(":section: 0x{:x} func: 0x{:08x}", hook.section_rom,
                                                                   hook.function_vram));
                });
                if (!asked) continue;
                // Copied, not moved, because several mods may have asked for the hook. An error
                // that no mod claims is kept unnamed below.
                named.push_back({mod.manifest.mod_id, error.error, error.error_param});
                found = true;
            }
        }
        if (!found) named.push_back(std::move(error));
    }
    errors = std::move(named);
}

void ModContext::unload_mods() {
    // Done while the records still hold the original bytes and before the shims are freed, so that
    // game functions no longer lead into mod code when its imports go.
    for (const auto& [address, record] : patched_functions) restore_function_bytes(reinterpret_cast<void*>(address), record.original);
    release_hook_code();
    patched_functions.clear();
    loaded_mod_indices.clear();
    hook_slots.clear();
    hooks_in_patches.clear();
    shims.clear();
    clear_event_table();
    clear_hook_slots();
    num_events = get_base_event_count();
    loaded_game_index = -1;
}

// ---- ROM patches ----

int apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                    std::vector<std::uint8_t>& target) {
    // The function returns 0 on success, 2 when the source has the wrong size and 1 for a
    // malformed patch. The cap of 256 MiB bounds both the reserve below and the output of the
    // actions. target is written on success alone.
    constexpr std::uint64_t kMaxTarget = 256u << 20;  // console images are at most 64 MiB
    if (patch.size() < 4 || std::memcmp(patch.data(), "BPS1", 4) != 0) return 1;
    std::size_t at = 4;
    bool bad = false;
    auto number = [&]() -> std::uint64_t {
        // Seven bits a byte, lowest first, and a set top bit ends the number. Each continued byte
        // also adds the new shift, so longer forms start where shorter ones end: 0x80 is 0, 0x00
        // 0x80 is 128 and 0x01 0x81 is 1 + 128 + 128 = 257.
        std::uint64_t value = 0, shift = 1;
        for (;;) {
            if (at >= patch.size()) {
                bad = true;
                return 0;
            }
            const std::uint8_t b = patch[at++];
            const std::uint64_t part = (b & 0x7Fu) * shift;
            // Shift 2^56 is the last at which seven bits still fit; the sums are tested for wrap
            // as well.
            if (shift > (std::uint64_t{1} << 56) || value + part < value) {  // past 64 bits
                bad = true;
                return 0;
            }
            value += part;
            if (b & 0x80u) return value;
            shift <<= 7;
            if (value + shift < value) {
                bad = true;
                return 0;
            }
            value += shift;
        }
    };
    const std::uint64_t source_size = number();
    const std::uint64_t target_size = number();
    const std::uint64_t metadata_size = number();
    // at is no larger than the patch size here, so the subtraction cannot wrap. Metadata that
    // would fill the rest of the patch is refused, otherwise it is skipped unread.
    if (bad || metadata_size >= patch.size() - at) return 1;
    at += static_cast<std::size_t>(metadata_size);
    if (source_size != source.size()) return 2;
    if (target_size > kMaxTarget) return 1;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(target_size));
    std::int64_t source_cursor = 0, target_cursor = 0;
    // The last 12 bytes are not actions, so another action needs at least 13 left.
    while (patch.size() - at >= 13) {
        const std::uint64_t action = number();
        if (bad) return 1;
        // The low two bits choose the action and the rest is the length less one: 21 is action 1
        // with length (21 >> 2) + 1 = 6. The length is tested on its own first so that the sum
        // cannot wrap.
        const std::uint64_t length = (action >> 2) + 1;
        if (length > kMaxTarget || out.size() + length > kMaxTarget) return 1;
        switch (action & 3) {
        case 0:  // source read
            if (out.size() + length > source.size()) return 1;
            out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(out.size()),
                       source.begin() + static_cast<std::ptrdiff_t>(out.size() + length));
            break;
        case 1:  // target read
            // The bytes come straight from the patch. An action that eats into the last 12 bytes
            // is caught by the test after the loop.
            if (length > patch.size() - at) return 1;
            out.insert(out.end(), patch.begin() + static_cast<std::ptrdiff_t>(at),
                       patch.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += static_cast<std::size_t>(length);
            break;
        case 2: case 3: {
            const std::uint64_t data = number();
            if (bad || (data >> 1) > kMaxTarget) return 1;
            // Bit 0 is the sign: 9 means -4. The two cursors keep their places between actions, so
            // the offset counts from where the last copy of that kind ended.
            const auto offset = static_cast<std::int64_t>(data >> 1) * ((data & 1) ? -1 : 1);
            std::int64_t& cursor = (action & 3) == 2 ? source_cursor : target_cursor;
            cursor += offset;
            if ((action & 3) == 2) {
                if (cursor < 0 || static_cast<std::uint64_t>(cursor) + length > source.size()) return 1;
                out.insert(out.end(), source.begin() + cursor, source.begin() + cursor + static_cast<std::int64_t>(length));
            } else {
                if (cursor < 0 || static_cast<std::uint64_t>(cursor) >= out.size()) return 1;
                // Byte by byte, because the range may run into what is being written: starting at
                // the last byte with length 5 repeats it five times.
                for (std::uint64_t k = 0; k < length; ++k) {
                    if (static_cast<std::uint64_t>(cursor) >= out.size()) return 1;
                    out.push_back(out[static_cast<std::size_t>(cursor++)]);
                }
                // The loop has moved the cursor already; going on would move it twice.
                break;
            }
            cursor += static_cast<std::int64_t>(length);
            break;
        }
        }
    }
    if (patch.size() - at != 12) return 1;
    target = std::move(out);
    return 0;
}

}  // namespace zovi::mods
