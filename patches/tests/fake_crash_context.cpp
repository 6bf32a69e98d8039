// Fakes of the crash-context recorder and crash report that count their calls, installed over the
// real report's for the tests that link this file.
#include "patches/shell_services.h"
#include "patches/tests/fake_shell.h"

namespace patches::testing {
namespace {

void fake_record(std::uint8_t*, const GuestContext* ctx, std::uint32_t pc, std::uint32_t) {
    if (ctx == nullptr) return;
    ++shell().crash_records;
    shell().last_crash_pc = pc;
}

void fake_report(const char*, std::uint8_t*, const GuestContext* ctx, std::uint32_t pc, std::uint32_t) {
    if (ctx == nullptr) return;
    ++shell().crash_records;
    shell().last_crash_pc = pc;
}

[[maybe_unused]] const bool crash_fakes_installed = [] {
    ShellServices fakes;
    fakes.record_crash_context = fake_record;
    fakes.print_crash_report = fake_report;
    install_shell_services(fakes);
    return true;
}();

}  // namespace
}  // namespace patches::testing
