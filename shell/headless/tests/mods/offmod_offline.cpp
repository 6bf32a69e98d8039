// The offline mod's library: offmod.c translated ahead of time, with the variables the loader
// fills in.
#include <cstdint>
#include <cstring>

#include "mod_results.h"

namespace {

// Guest words live at their offset from the start of guest memory, whole.
void add_to(std::uint8_t* rdram, unsigned word, std::uint32_t amount) {
    std::uint32_t v;
    std::uint8_t* at = rdram + (MOD_RESULTS_ADDRESS - 0x80000000u) + 4 * word;
    std::memcpy(&v, at, 4);
    v += amount;
    std::memcpy(at, &v, 4);
}
void set(std::uint8_t* rdram, unsigned word, std::uint32_t value) {
    std::memcpy(rdram + (MOD_RESULTS_ADDRESS - 0x80000000u) + 4 * word, &value, 4);
}
std::uint32_t get(const std::uint8_t* rdram, unsigned word) {
    std::uint32_t v;
    std::memcpy(&v, rdram + (MOD_RESULTS_ADDRESS - 0x80000000u) + 4 * word, 4);
    return v;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) std::uint32_t zovi_api_version = 1;
__attribute__((visibility("default"))) void* imported_funcs[1];
__attribute__((visibility("default"))) void* reference_symbol_funcs[1];
__attribute__((visibility("default"))) std::uint32_t base_event_index = 0;
__attribute__((visibility("default"))) void* zovi_trigger_event = nullptr;
__attribute__((visibility("default"))) void* get_function = nullptr;
__attribute__((visibility("default"))) void* cop0_status_write = nullptr;
__attribute__((visibility("default"))) void* cop0_status_read = nullptr;
__attribute__((visibility("default"))) void* switch_error = nullptr;
__attribute__((visibility("default"))) void* do_break = nullptr;
__attribute__((visibility("default"))) void* reference_section_addresses = nullptr;
__attribute__((visibility("default"))) std::uint32_t section_addresses[8];

// The register record begins with the 64-bit general registers r0..r31.
__attribute__((visibility("default"))) void offmod_on_tick(std::uint8_t* rdram, std::uint64_t* ctx) {
    set(rdram, RESULT_EVENT_LOG, (get(rdram, RESULT_EVENT_LOG) << 4) | 2);
    add_to(rdram, RESULT_OFFLINE_CALLS, 1);
    set(rdram, RESULT_OFFLINE_FRAME, static_cast<std::uint32_t>(ctx[4]));
}
}
