// Fakes of the host shell's crash-context recorder and crash report that count their calls, for
// tests that do not link the real crash report.
#include "patches/tests/fake_shell.h"
#include "shell/patch_services.h"

using patches::testing::shell;

void record_guest_crash_context(std::uint8_t*, const GuestContext* ctx, std::uint32_t pc, std::uint32_t) {
    if (ctx == nullptr) return;
    ++shell().crash_records;
    shell().last_crash_pc = pc;
}

void print_guest_crash_report(const char*, std::uint8_t*, const GuestContext* ctx, std::uint32_t pc, std::uint32_t) {
    if (ctx == nullptr) return;
    ++shell().crash_records;
    shell().last_crash_pc = pc;
}
