// Routines that generated code calls, in both x86-64 calling conventions.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "translator/live_generator_impl.h"

namespace Zovigen {

// The result uses the MIPS FCSR encoding of the rounding mode: 0 nearest, 1 toward zero, 2 up, 3
// down. The FE_ macros differ in value between hosts, so they are matched by name. The default
// takes FE_TONEAREST as well as the negative value fegetround gives when it cannot tell the mode.
std::uint32_t read_rounding_mode() {
    switch (std::fegetround()) {
    case FE_TOWARDZERO: return 1;
    case FE_UPWARD: return 2;
    case FE_DOWNWARD: return 3;
    default: return 0;
    }
}

void write_rounding_mode(std::uint32_t mode) {
    // The table is the inverse of the switch in read_rounding_mode and must keep its order. The
    // mask holds the index within the four entries whatever the guest wrote: 0x01000002 & 3 is 2,
    // which selects FE_UPWARD.
    static constexpr int kModes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    // This changes the calling thread's floating-point environment, and the llrint conversions
    // below follow it until the next change.
    std::fesetround(kModes[mode & 3u]);
}

namespace {

// Results with 32-bit destinations are fixed to 32 bits whatever the host's long is.
#define ZOVIGEN_CONVERSIONS(X)                                                                       \
    X(cvt_w_s, CvtWFromS, std::int32_t, float, static_cast<std::int32_t>(std::llrint(v)))                     \
    X(cvt_w_d, CvtWFromD, std::int32_t, double, static_cast<std::int32_t>(std::llrint(v)))                    \
    X(cvt_l_s, CvtLFromS, std::int64_t, float, static_cast<std::int64_t>(std::llrint(v)))                     \
    X(cvt_l_d, CvtLFromD, std::int64_t, double, static_cast<std::int64_t>(std::llrint(v)))                    \
    X(round_w_s, RoundWFromS, std::int32_t, float, static_cast<std::int32_t>(std::llround(v)))                  \
    X(round_w_d, RoundWFromD, std::int32_t, double, static_cast<std::int32_t>(std::llround(v)))                 \
    X(round_l_s, RoundLFromS, std::int64_t, float, static_cast<std::int64_t>(std::llround(v)))                  \
    X(round_l_d, RoundLFromD, std::int64_t, double, static_cast<std::int64_t>(std::llround(v)))                 \
    X(ceil_w_s, CeilWFromS, std::int32_t, float, static_cast<std::int32_t>(static_cast<std::int64_t>(std::ceil(v))))   \
    X(ceil_w_d, CeilWFromD, std::int32_t, double, static_cast<std::int32_t>(static_cast<std::int64_t>(std::ceil(v))))  \
    X(ceil_l_s, CeilLFromS, std::int64_t, float, static_cast<std::int64_t>(std::ceil(v)))                      \
    X(ceil_l_d, CeilLFromD, std::int64_t, double, static_cast<std::int64_t>(std::ceil(v)))                     \
    X(floor_w_s, FloorWFromS, std::int32_t, float, static_cast<std::int32_t>(static_cast<std::int64_t>(std::floor(v)))) \
    X(floor_w_d, FloorWFromD, std::int32_t, double, static_cast<std::int32_t>(static_cast<std::int64_t>(std::floor(v))))\
    X(floor_l_s, FloorLFromS, std::int64_t, float, static_cast<std::int64_t>(std::floor(v)))                    \
    X(floor_l_d, FloorLFromD, std::int64_t, double, static_cast<std::int64_t>(std::floor(v)))

// One row becomes two functions with the same body that differ in where the caller puts v. The
// attribute makes the compiler build the second in the Windows convention on a host that uses the
// other one.
#define ZOVIGEN_DEFINE(name, kind, ret, arg, expr)                                        \
    ret name##_sysv(arg v) { return expr; }                                         \
    __attribute__((ms_abi)) ret name##_win64(arg v) { return expr; }
// Sixteen rows give 32 functions here, and make_routines expands the same list into the table of
// their addresses, so a new row reaches both.
ZOVIGEN_CONVERSIONS(ZOVIGEN_DEFINE)
#undef ZOVIGEN_DEFINE

[[noreturn]] void report_missing_syscall(std::uint32_t address) {
    std::fprintf(stderr, "syscall at 0x%08X has no handler\n", address);
    // Returning would let the generated code run on as if the syscall had been served.
    std::abort();
}
[[noreturn]] void report_unresolved_call() {
    std::fprintf(stderr, "Call through a mod call site that was never linked\n");
    std::abort();
}

std::uint32_t read_rounding_mode_sysv() { return read_rounding_mode(); }
__attribute__((ms_abi)) std::uint32_t read_rounding_mode_win64() { return read_rounding_mode(); }
void write_rounding_mode_sysv(std::uint32_t mode) { write_rounding_mode(mode); }
__attribute__((ms_abi)) void write_rounding_mode_win64(std::uint32_t mode) { write_rounding_mode(mode); }
[[noreturn]] void missing_syscall_sysv(std::uint32_t address) { report_missing_syscall(address); }
[[noreturn]] __attribute__((ms_abi)) void missing_syscall_win64(std::uint32_t address) { report_missing_syscall(address); }
[[noreturn]] void unresolved_sysv() { report_unresolved_call(); }
[[noreturn]] __attribute__((ms_abi)) void unresolved_win64() { report_unresolved_call(); }

// All pointers of one table must belong to one convention, since generated code loads arguments
// through Emitter::arg for its own Abi. The choice is a parameter and not the host's Abi, so code
// for either convention can be generated on one machine.
HostRoutines make_routines(bool win64) {
    HostRoutines r;
    r.read_rounding_mode = win64 ? reinterpret_cast<const void*>(&read_rounding_mode_win64)
                                 : reinterpret_cast<const void*>(&read_rounding_mode_sysv);
    r.write_rounding_mode = win64 ? reinterpret_cast<const void*>(&write_rounding_mode_win64)
                                  : reinterpret_cast<const void*>(&write_rounding_mode_sysv);
    r.missing_syscall_handler = win64 ? reinterpret_cast<const void*>(&missing_syscall_win64)
                                      : reinterpret_cast<const void*>(&missing_syscall_sysv);
    r.unresolved_call = win64 ? reinterpret_cast<const void*>(&unresolved_win64)
                              : reinterpret_cast<const void*>(&unresolved_sysv);
    using U = UnaryKind;
    const std::pair<U, std::pair<const void*, const void*>> conversions[] = {
#define ZOVIGEN_ENTRY(name, kind, ret, arg, expr) \
    {U::kind, {reinterpret_cast<const void*>(&name##_sysv), reinterpret_cast<const void*>(&name##_win64)}},
        ZOVIGEN_CONVERSIONS(ZOVIGEN_ENTRY)
#undef ZOVIGEN_ENTRY
    };
    for (const auto& [kind, routines] : conversions) r.conversions[kind] = win64 ? routines.second : routines.first;
    return r;
}

}  // namespace

const HostRoutines& host_routines(jit::Abi abi) {
    // Both tables are built on the first call; concurrent first calls wait for one initialisation,
    // as the language guarantees for local statics. The reference returned stays valid until the
    // program ends.
    static const HostRoutines sysv = make_routines(false);
    static const HostRoutines win64 = make_routines(true);
    return abi == jit::Abi::Win64 ? win64 : sysv;
}

}  // namespace Zovigen
