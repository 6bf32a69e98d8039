// Hooked game functions: collected from the code-section tables, translated again from the ROM
// image with their hook calls, and the old host functions redirected to the new code.
#include <fmt/format.h>

#include <algorithm>

#include "libzovi/src/mods/mod_context.h"

namespace zovi::mods {

namespace {

// A relocation entry of a game code section.
struct GameRelocation {
    // The section tables hand their entries over as void pointers that are cast to this type, so
    // field order and widths must match theirs.
    std::uint32_t offset;
    std::uint32_t target_offset;
    std::uint16_t target_section;
    std::uint32_t type;
};
// The fields take 14 bytes, and two bytes of padding before type bring the entry to 16.
static_assert(sizeof(GameRelocation) == 16);

// Names the function by the ROM offset of its section and its address, for example ":section:
// 0x1000 func: 0x80001000" after the error text.
ModLoadErrorDetails hook_error(CodeModLoadError code, std::uint32_t section_rom, std::uint32_t vram) {
    return {"", ModLoadError::FailedToLoadCode,
            code_mod_load_error_to_string(code) + fmt::format(":section: 0x{:x} func: 0x{:08x}", section_rom, vram)};
}

}  // namespace

namespace {

// What a builder asks of its runtime table (code sections or static sections).
struct SectionTable {
    // Lets one builder serve both kinds of table. The maps are held by reference or pointer and
    // must outlive the build.
    const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom;
    std::uint32_t (*address)(std::uint16_t);
    std::pair<void*, std::uint64_t> (*relocs)(std::uint16_t);
    bool (*function_entry)(std::uint16_t, std::uint32_t, FunctionEntry&);
    const StaticFunctionMap* static_functions;  // the code sections' builder only
};

// Turns the requests into translation input in one pass. Requests must be grouped by section and
// ascend by function address within it, since records are opened on change and the relocation
// cursor moves only forward. On an error, out may already be partly filled.
std::vector<ModLoadErrorDetails> build_input(const std::vector<HookRequest>& requests, const SectionTable& table,
                                             ModCodeInput& out) {
    // The current section and function, in plain fields: the section record is copied, not
    // pointed at, as the vector it lives in grows.
    bool have_section = false, have_function = false;
    ModCodeInput::SectionRecord section;
    std::uint32_t function_vram = 0;
    std::size_t function_index = 0;
    const ModCodeInput::StaticHook* served = nullptr;  // the function a static section serves
    ModCodeInput::StaticHook served_by{};
    const GameRelocation* relocs = nullptr;
    std::uint64_t reloc_count = 0, cursor = 0;
    for (const HookRequest& request : requests) {
        if (!have_section || section.rom != request.section_rom) {
            auto found = table.sections_by_rom.find(request.section_rom);
            if (found == table.sections_by_rom.end())
                return {hook_error(CodeModLoadError::HookedFunctionMissing, request.section_rom, request.function_vram)};
            auto [entries, count] = table.relocs(found->second);
            section = {};
            section.rom = request.section_rom;
            section.vram = table.address(found->second);
            section.section_index = found->second;
            // The current sizes mark where this section's ranges begin. No end is stored: a range
            // runs to the start of the next section's, or to the end of the vector.
            section.first_function = out.functions.size();
            section.first_relocation = out.relocations.size();
            section.relocatable = table.static_functions != nullptr && count > 0;
            out.sections.push_back(section);
            relocs = static_cast<const GameRelocation*>(entries);
            reloc_count = count;
            cursor = 0;
            have_section = true;
            // Sections can share addresses, so the first request of a new section must look its
            // function up even if the address equals the previous one.
            have_function = false;
        }
        if (!have_function || function_vram != request.function_vram) {
            FunctionEntry entry;
            const std::uint32_t offset = request.function_vram - section.vram;
            if (!table.function_entry(section.section_index, offset, entry))
                return {hook_error(CodeModLoadError::HookedFunctionMissing, request.section_rom, request.function_vram)};
            // A function of size 0 has no instructions to translate.
            if (entry.size == 0)
                return {hook_error(CodeModLoadError::FunctionNotHookable, request.section_rom, request.function_vram)};
            served = nullptr;
            if (table.static_functions) {
                // The host function found here may belong to a static section. Its hooks are then
                // set aside for a second pass over the static sections, and no function record is
                // made for it in this one.
                if (auto s = table.static_functions->find(entry.function); s != table.static_functions->end()) {
                    served_by = {s->second.first, s->second.second, request.section_rom, request.function_vram, false, 0};
                    served = &served_by;
                }
            }
            if (!served) {
                // The index is kept for further requests on the same function, so an entry hook
                // and a return hook share one translation. host_functions grows in step with
                // functions and is matched to it by index later.
                function_index = out.functions.size();
                out.functions.push_back({offset, entry.size});
                out.host_functions.push_back(entry.function);
            }
            while (cursor < reloc_count && relocs[cursor].offset < offset) ++cursor;
            // Takes the relocations inside the function's half-open range. For offset 0x100 and
            // size 0x20, entries at 0xF8 are skipped, 0x104 is taken, and 0x120 is left for a
            // later function. The entries must therefore be sorted by offset.
            while (cursor < reloc_count && relocs[cursor].offset < offset + entry.size) {
                const GameRelocation& r = relocs[cursor++];
                out.relocations.push_back({r.offset, r.target_section, r.target_offset, r.type});
            }
            function_vram = request.function_vram;
            have_function = true;
        }
        // A static hook is recorded once per request with its own side and slot. Otherwise the
        // slot is filed under the function index, where a later request for the same side replaces
        // an earlier one.
        if (served) {
            ModCodeInput::StaticHook hook = *served;
            hook.at_return = request.at_return;
            hook.slot = request.slot;
            out.static_hooks.push_back(hook);
        } else {
            (request.at_return ? out.return_hooks : out.entry_hooks)[function_index] = static_cast<std::size_t>(request.slot);
        }
    }
    return {};
}

}  // namespace

std::vector<ModLoadErrorDetails> build_hooked_function_input(const std::vector<HookRequest>& requests,
                                                             const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom,
                                                             const StaticFunctionMap& static_functions, ModCodeInput& out) {
    return build_input(requests, {sections_by_rom, get_section_address, get_section_relocs, get_section_function_entry, &static_functions},
                       out);
}

std::vector<ModLoadErrorDetails> build_hooked_static_function_input(
    const std::vector<HookRequest>& requests, const std::unordered_map<std::uint32_t, std::uint16_t>& static_sections_by_rom,
    ModCodeInput& out) {
    // The null map keeps this pass from setting hooks aside again, and it also leaves the sections
    // marked as not relocatable.
    return build_input(requests,
                       {static_sections_by_rom, get_static_section_address, get_static_section_relocs,
                        get_static_section_function_entry, nullptr},
                       out);
}

// Converts the input into the translator's own structures, reading the instructions from image.
// Returns false when a function reaches past the image's end, and out is then incomplete.
bool build_game_function_context(Zovigen::Context& out, const ModCodeInput& input, std::span<const std::uint8_t> image) {
    out = Zovigen::Context{};
    out.code_image.assign(image.begin(), image.end());
    out.sections.resize(input.sections.size());
    out.functions.resize(input.functions.size());
    for (std::size_t k = 0; k < input.sections.size(); ++k) {
        const auto& s = input.sections[k];
        // With sections whose first functions are 0 and 3 and five functions in all, the first
        // section covers 0 to 2 and the second covers 3 and 4.
        const std::uint64_t function_end = k + 1 < input.sections.size() ? input.sections[k + 1].first_function : input.functions.size();
        const std::uint64_t reloc_end = k + 1 < input.sections.size() ? input.sections[k + 1].first_relocation : input.relocations.size();
        Zovigen::Section& section = out.sections[k];
        section.image_offset = s.rom;
        section.link_address = s.vram;
        section.size = 0;
        section.relocatable = s.relocatable;
        section.name = "patch_section_" + std::to_string(k);
        for (std::uint64_t j = s.first_function; j < function_end; ++j) {
            const auto& f = input.functions[j];
            // Functions keep their input index, which the hook maps and host_functions rely on.
            Zovigen::Function& function = out.functions[j];
            function.address = s.vram + f.offset;
            function.image_offset = s.rom + f.offset;
            // Adding in 64 bits keeps a large size from wrapping round and passing the check.
            if (std::uint64_t{function.image_offset} + f.size > image.size()) return false;
            for (std::uint32_t w = 0; w < f.size / 4; ++w) {
                std::uint32_t word;
                // Copies the word as it lies in the image, with no byte swap and no demand on
                // alignment.
                std::memcpy(&word, image.data() + function.image_offset + 4 * w, 4);
                function.words.push_back(word);
            }
            function.name = "patch_function_" + std::to_string(j);
            function.section_index = static_cast<std::uint16_t>(k);
            // Functions of different sections can have the same address, so each address keeps a
            // list of indices.
            out.functions_by_address[function.address].push_back(j);
        }
        for (std::uint64_t r = s.first_relocation; r < reloc_end; ++r) {
            const auto& in = input.relocations[r];
            Zovigen::Reloc reloc;
            reloc.address = s.vram + in.offset;
            reloc.target_section_offset = in.target_offset;
            reloc.target_section = static_cast<std::uint16_t>(in.target_section);
            // For the event section the target offset serves as the symbol index as well.
            reloc.symbol_index = reloc.target_section == Zovigen::event_section_index ? in.target_offset : 0;
            reloc.type = static_cast<std::uint8_t>(in.type);
            reloc.reference_symbol = true;
            section.relocs.push_back(reloc);
        }
    }
    return true;
}

// Translates the functions and redirects the host functions to the result. A null return may leave
// some functions already redirected, so the caller must then call release_hook_code.
std::unique_ptr<ModCodeHandle> ModContext::translate_game_functions(const ModCodeInput& input,
                                                                    std::span<const std::uint8_t> image) {
    Zovigen::Context context;
    if (!build_game_function_context(context, input, image)) return nullptr;
    context.every_section_relocatable = true;
    context.lookup_all_calls = true;
    std::vector<std::uint64_t> section_indices;
    // The context numbers its sections from 0; this list gives, in the same order, their indices
    // in the runtime's table.
    for (const auto& s : input.sections) section_indices.push_back(s.section_index);
    auto handle = std::make_unique<LiveTranslatorCodeHandle>(context, runtime_code_inputs(0), input.entry_hooks,
                                                             input.return_hooks, std::move(section_indices), true);
    if (!handle->good()) return nullptr;
    std::string detail;
    // References are filled in before the first jump is written, so no game function is sent into
    // code that failed this step.
    if (handle->populate_reference_symbols(context, detail) != CodeModLoadError::Good) return nullptr;
    for (std::size_t i = 0; i < input.host_functions.size(); ++i) {
        std::array<std::uint8_t, 16> original{};
        auto* host = reinterpret_cast<void*>(input.host_functions[i]);
        const auto key = reinterpret_cast<std::uintptr_t>(host);
        // A function redirected by an earlier translation keeps the bytes from before that one.
        auto earlier = redirected_functions.find(key);
        if (earlier != redirected_functions.end()) original = earlier->second;
        // The original bytes are requested only on a first redirection. On a second one the
        // function already starts with a jump, and saving that would make a later restore bring
        // back the jump.
        if (!write_function_jump(host, reinterpret_cast<const void*>(std::get<TranslatedFunction*>(handle->get_function_handle(i))),
                                 earlier == redirected_functions.end() ? &original : nullptr))
            return nullptr;
        redirected_functions[key] = original;
    }
    return handle;
}

// Bytes are restored before the handles are dropped, since the jumps lead into code those handles
// own. Calling this with nothing redirected does no harm, so error paths can use it at any stage.
void ModContext::release_hook_code() {
    for (const auto& [address, original] : redirected_functions) restore_function_bytes(reinterpret_cast<void*>(address), original);
    redirected_functions.clear();
    hook_code.reset();
    static_hook_code.reset();
}

std::vector<ModLoadErrorDetails> ModContext::translate_hooked_game_functions(
    const std::vector<HookRequest>& requests, const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom,
    const StaticFunctionMap& static_functions, std::span<const std::uint8_t> rom) {
    const std::vector<ModLoadErrorDetails> failed = {
        {"", ModLoadError::FailedToLoadCode, code_mod_load_error_to_string(CodeModLoadError::InternalError)}};
    ModCodeInput input;
    // Built before the earlier code is released, so a request that cannot be resolved leaves the
    // earlier hooks working.
    if (auto errors = build_hooked_function_input(requests, sections_by_rom, static_functions, input); !errors.empty())
        return errors;
    // The code of an earlier load goes, and every function it redirected gets its bytes back.
    release_hook_code();
    // There may be no functions here when the requests all led to static ones; the first
    // translation is then skipped.
    if (!input.functions.empty()) {
        hook_code = translate_game_functions(input, rom);
        if (!hook_code || !hook_code->good()) {
            release_hook_code();
            return failed;
        }
    }
    if (input.static_hooks.empty()) return {};

    std::vector<HookRequest> static_requests;
    for (const auto& hook : input.static_hooks) {
        // The static function is looked up again by index to get its own section and address,
        // which differ from those of the game function that was requested.
        const FunctionEntry* entry = get_static_section_function_by_index(hook.static_section, hook.function_index);
        if (!entry) {
            release_hook_code();
            return failed;
        }
        static_requests.push_back({get_static_section_rom(hook.static_section),
                                   get_static_section_address(hook.static_section) + entry->offset, hook.at_return, hook.slot});
    }
    // The hooks arrive in the order of the game functions, but the builder needs them grouped by
    // static section and function. Sorting also brings together hooks that reached one static
    // function through different game functions.
    std::sort(static_requests.begin(), static_requests.end(), [](const HookRequest& a, const HookRequest& b) {
        return a.section_rom != b.section_rom ? a.section_rom < b.section_rom : a.function_vram < b.function_vram;
    });
    ModCodeInput static_input;
    const auto static_sections_by_rom = get_static_sections_by_rom();
    // A failure in this second pass also undoes the first, so hooks are installed completely or
    // not at all.
    if (auto errors = build_hooked_static_function_input(static_requests, static_sections_by_rom, static_input); !errors.empty()) {
        release_hook_code();
        return errors;
    }
    // Static functions are translated from the patch data instead of the ROM, so their section
    // offsets count within that data.
    static_hook_code = translate_game_functions(static_input, get_patch_data());
    if (!static_hook_code || !static_hook_code->good()) {
        release_hook_code();
        return failed;
    }
    return {};
}

}  // namespace zovi::mods
