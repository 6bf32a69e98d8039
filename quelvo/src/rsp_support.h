// Non-graphics RSP tasks run as translated microcode on the host. These are the runtime's pair of
// RSP callbacks: building the vector unit's reciprocal tables, and running one task on a data
// memory image loaded from guest memory as the console's boot code would.
#pragma once

#include <array>
#include <cstdint>

#include "libzovi/src/base/rsp_dmem.h"
#include "libzovi/src/base/os_task.h"

namespace zovi {

using GetRspMicrocodeCallback = RspMicrocodeFunction* (*)(const OSTask* task);

// Stores the host's microcode lookup.
void set_rsp_microcode_callback(GetRspMicrocodeCallback callback);

// 512 reciprocal entries followed by 512 inverse-square-root entries.
const std::array<std::uint16_t, 1024>& rsp_reciprocal_tables();
void rsp_init_reciprocal_tables();

// Where the data image of a task's ucode_data is read from (a guest address for the byte copy).
std::uint32_t rsp_data_image_address(std::uint32_t ucode_data);
// Loads DMEM for the task and runs its microcode; false (with one line on standard error) when there
// is no microcode or it exits abnormally.
bool run_rsp_microcode(std::uint8_t* rdram, const OSTask* task);

}  // namespace zovi
