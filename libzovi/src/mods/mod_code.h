// Loaded mod code: the error codes of code loading, the runtime services handed to the code, and
// the code handles (a live translation, or an offline mod's native library) through which the
// loader and the linker reach a mod's functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/mods/mod_hooks.h"
#include "platform/dynlib.h"
#include "translator/context.h"
#include "translator/live_generator.h"

namespace zovi::mods {

enum class CodeModLoadError : std::uint32_t {
    Good = 0,
    InternalError = 1,
    SymbolsWithoutBinary = 2,
    BinaryWithoutSymbols = 3,
    SymbolsParseFailed = 4,
    DependencyNotInManifest = 5,
    OfflineLibraryLoadFailed = 6,
    NativeLibraryLoadFailed = 7,
    NativeExportMissing = 8,
    TranslationFailed = 9,
    ReferenceSymbolMissing = 10,
    ImportMissing = 11,
    CallbackEventMissing = 12,
    ReplacedFunctionMissing = 13,
    HooksUnavailable = 14,
    HookedFunctionMissing = 15,
    FunctionNotHookable = 16,
    ReplacementMissing = 17,
    ReplacesPatchedFunction = 18,
    ModConflict = 19,
    DuplicateExport = 20,
    OfflineModHooked = 21,
    ApiVersionMissing = 22,
    ApiVersionUnsupported = 23,
};
std::string code_mod_load_error_to_string(CodeModLoadError error);

// The runtime services every code handle hands to its code. `idle_loop` is the console-OS
// layer's idle loop, attached by the runtime (the mod loader does not link that layer).
struct ModCodeHandleInputs {
    std::uint32_t base_event_index = 0;
    void (*trigger_event)(std::uint8_t*, GuestContext*, std::uint32_t) = nullptr;
    TranslatedFunction* (*get_function)(std::uint32_t) = nullptr;
    void (*cop0_status_write)(GuestContext*, std::uint32_t) = nullptr;
    std::uint32_t (*cop0_status_read)(GuestContext*) = nullptr;
    void (*switch_error)(const char*, std::uint32_t, std::uint32_t) = nullptr;
    void (*do_break)(std::uint32_t) = nullptr;
    std::uint32_t* reference_section_addresses = nullptr;
    void (*idle_loop)(std::uint8_t*) = nullptr;
};
// The inputs with the runtime's own routines, for a mod whose events start at `base_event_index`.
ModCodeHandleInputs runtime_code_inputs(std::uint32_t base_event_index);
// Attached by the runtime: the console-OS idle loop that a guest jump to itself runs.
void set_guest_idle_loop(void (*idle_loop)(std::uint8_t*));

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    virtual bool good() const = 0;
    virtual std::uint32_t get_api_version() const = 0;
    virtual void set_imported_function(std::size_t import_index, const FunctionReference& function) = 0;
    virtual CodeModLoadError populate_reference_symbols(const Zovigen::Context& context, std::string& detail) = 0;
    virtual std::uint32_t get_base_event_index() const = 0;
    virtual void set_local_section_address(std::size_t section_index, std::uint32_t address) = 0;
    virtual FunctionReference get_function_handle(std::size_t function_index) const = 0;
};

// A library loaded by path (always one with a folder, never searched for), with the API version it
// declares (0xFFFFFFFF when it declares none).
struct DynamicLibrary {
    explicit DynamicLibrary(const std::filesystem::path& path);
    platform::DynamicLibrary library;
    std::uint32_t api_version = 0xFFFFFFFFu;
};

// The code of a mod (or of hooked game functions, in game-function mode) translated by the live
// translator when the handle is built.
class LiveTranslatorCodeHandle final : public ModCodeHandle {
public:
    LiveTranslatorCodeHandle(const Zovigen::Context& context, const ModCodeHandleInputs& inputs,
                             const std::unordered_map<std::size_t, std::size_t>& entry_hooks,
                             const std::unordered_map<std::size_t, std::size_t>& return_hooks,
                             std::vector<std::uint64_t>&& section_index_map, bool game_function_mode);
    bool good() const override { return is_good_; }
    std::uint32_t get_api_version() const override { return 1; }
    void set_imported_function(std::size_t import_index, const FunctionReference& function) override;
    CodeModLoadError populate_reference_symbols(const Zovigen::Context& context, std::string& detail) override;
    std::uint32_t get_base_event_index() const override { return base_event_index_; }
    void set_local_section_address(std::size_t section_index, std::uint32_t address) override;
    FunctionReference get_function_handle(std::size_t function_index) const override;

private:
    std::uint32_t base_event_index_ = 0;
    std::unique_ptr<std::uint32_t[]> local_section_addresses_;
    Zovigen::LiveGeneratorOutput output_;
    bool is_good_ = false;
};

// An offline mod: its functions translated ahead of time into a native library.
class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    DynamicLibraryCodeHandle(const std::filesystem::path& path, const Zovigen::Context& context,
                             const ModCodeHandleInputs& inputs);
    bool good() const override { return library_->library.is_open() && is_good_; }
    std::uint32_t get_api_version() const override { return library_->api_version; }
    void set_imported_function(std::size_t import_index, const FunctionReference& function) override;
    CodeModLoadError populate_reference_symbols(const Zovigen::Context& context, std::string& detail) override;
    std::uint32_t get_base_event_index() const override;
    void set_local_section_address(std::size_t section_index, std::uint32_t address) override;
    FunctionReference get_function_handle(std::size_t function_index) const override;

private:
    bool is_good_ = true;
    std::unique_ptr<DynamicLibrary> library_;
    std::vector<TranslatedFunction*> functions_;
    void** imported_funcs_ = nullptr;
    void** reference_symbol_funcs_ = nullptr;
    std::uint32_t* base_event_index_ = nullptr;
    std::uint32_t* section_addresses_ = nullptr;
};

}  // namespace zovi::mods
