/*
 * Runs one RSP task by looking up its translated microcode, filling data memory and calling it.
 * The lookup and the reciprocal tables are process-wide, so both have to be set up before the
 * first task that needs them.
 */
#include "quelvo/src/rsp_support.h"

#include <cstdio>
#include <cstring>

#include "libzovi/src/base/guest_memory.h"

namespace zovi {
namespace {

GetRspMicrocodeCallback microcode_lookup = nullptr;
std::array<std::uint16_t, 1024> tables{};

constexpr std::uint32_t kTaskDmem = 0xFC0;
constexpr std::uint32_t kDataImageSize = 0xF80;

}  // namespace

void set_rsp_microcode_callback(GetRspMicrocodeCallback callback) { microcode_lookup = callback; }

const std::array<std::uint16_t, 1024>& rsp_reciprocal_tables() { return tables; }

void rsp_init_reciprocal_tables() {
    // The formula would give 0x20000 here, which the 16-bit cast would turn into 0.
    tables[0] = 0xFFFF;
    for (std::uint64_t i = 1; i < 512; ++i) {
        // The cast drops the leading 1 bit: i = 1 gives 0x1FF00, stored as 0xFF00.
        tables[i] = static_cast<std::uint16_t>((((std::uint64_t{1} << 34) / (512 + i)) + 1) >> 8);
    }
    for (std::uint64_t i = 0; i < 512; ++i) {
        const std::uint64_t d = (512 + i) >> (i & 1u);
        // Searches upward for the largest a with a * a * d below 2^44. For i = 0, d is 512 and a
        // ends at 185363, stored as 0x6A09.
        std::uint64_t a = 0x20000;
        while ((a + 1) * (a + 1) * d < (std::uint64_t{1} << 44)) ++a;
        tables[512 + i] = static_cast<std::uint16_t>(a >> 1);
    }
}

std::uint32_t rsp_data_image_address(std::uint32_t ucode_data) {
    std::uint32_t e = ucode_data & 0xFFFFF8u;
    // Moves the upper range down by 0x700000: 0xB00000 becomes 0x400000.
    if (e >= 0xB00000u) return e - 0x700000u;
    if ((ucode_data & 0xC00000u) == 0 || e >= 0x700000u) return e + 0x80000000u;
    return e;
}

bool run_rsp_microcode(std::uint8_t* rdram, const OSTask* task) {
    RspMicrocodeFunction* microcode = microcode_lookup != nullptr ? microcode_lookup(task) : nullptr;
    if (microcode == nullptr) {
        std::fprintf(stderr, "No registered RSP ucode for %u (returned `nullptr`)\n", task->type);
        return false;
    }
    // The task record where the console keeps it for the microcode, word for word.
    std::memcpy(rsp_dmem() + kTaskDmem, task, sizeof(OSTask));
    const std::uint32_t image = rsp_data_image_address(task->ucode_data);
    // The image fills bytes 0 to 0xF7F, below the task record at 0xFC0, so neither copy overwrites
    // the other.
    for (std::uint32_t i = 0; i < kDataImageSize; ++i) rsp_dmem_set_byte(i, guest::read_u8(rdram, image + i));

    const RspExitReason reason = microcode(rdram, task->ucode);
    if (reason == kRspExitFinished) return true;
    std::fprintf(stderr, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type, static_cast<int>(reason));
    return false;
}

}  // namespace zovi
