// Test libraries for mod loading, built five ways: an offline mod (its one function and the
// variables the loader fills), the same lacking its "section_addresses" variable, a native library
// of version 1 with one export, one that declares version 2, and one whose export calls a library
// of its own (found through its $ORIGIN run path).
#include <cstdint>

struct GuestContext;

extern "C" {
#if defined(ZOVI_TEST_OFFLINE_MOD) || defined(ZOVI_TEST_OFFLINE_PARTIAL)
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
#if !defined(ZOVI_TEST_OFFLINE_PARTIAL)
__attribute__((visibility("default"))) std::uint32_t section_addresses[1];
#endif
// v0 = 4000 + the base event index the loader wrote; v1 = 1 when every service was filled in.
__attribute__((visibility("default"))) void mod_func_0(std::uint8_t*, std::uint64_t* ctx) {
    ctx[2] = 4000 + base_event_index;
    ctx[3] = zovi_trigger_event && get_function && cop0_status_write && cop0_status_read && switch_error && do_break;
}
#elif defined(ZOVI_TEST_NATIVE_DEPS)
int zovi_test_dependency_value();
__attribute__((visibility("default"))) std::uint32_t zovi_api_version = 1;
__attribute__((visibility("default"))) void native_dependency(std::uint8_t*, std::uint64_t* ctx) {
    ctx[2] = static_cast<std::uint64_t>(zovi_test_dependency_value());
}
#elif defined(ZOVI_TEST_NATIVE_V1)
__attribute__((visibility("default"))) std::uint32_t zovi_api_version = 1;
__attribute__((visibility("default"))) void native_add(std::uint8_t*, std::uint64_t* ctx) { ctx[2] = ctx[4] + ctx[5]; }
#else
__attribute__((visibility("default"))) std::uint32_t zovi_api_version = 2;
#endif
}
