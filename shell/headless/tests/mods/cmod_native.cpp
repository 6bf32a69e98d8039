// The C mod's native library: one function the mod imports through ".".
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) std::uint32_t zovi_api_version = 1;
// v0 = a0 * a1 + 1, sign-extended.
__attribute__((visibility("default"))) void cmod_native_mix(std::uint8_t*, std::uint64_t* ctx) {
    const auto r = static_cast<std::int32_t>(static_cast<std::uint32_t>(ctx[4]) * static_cast<std::uint32_t>(ctx[5]) + 1u);
    ctx[2] = static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
}
}
