#include <windows.h>

#include <cstring>
#include <utility>

#include "translator/jit/unwind.h"

namespace Zovigen::jit {

namespace {

// The unwinder's records (UNWIND_INFO, UNWIND_CODE): a 4-byte header, then one 2-byte code per
// prologue operation in the reverse order of the operations, padded to an even count.
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kPushNonVolatile = 0;  // UWOP_PUSH_NONVOL
constexpr std::uint8_t kAllocSmall = 2;       // UWOP_ALLOC_SMALL: 8 to 128 bytes
constexpr std::uint8_t kSubRspSize = 4;       // sub rsp, imm8

std::size_t code_count(const FrameShape& shape) { return shape.pushes.size() + 1; }
std::size_t record_bytes(const FrameShape& shape) { return 4 + 2 * ((code_count(shape) + 1) / 2 * 2); }

// One record of the frame. With the prologue, each code names the offset just past its
// instruction, so an exception inside the prologue undoes only what ran; without it, the whole
// frame is in place from the first byte.
void write_record(const FrameShape& shape, bool with_prologue, std::uint8_t* out) {
    std::memset(out, 0, record_bytes(shape));
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> ends;
    for (const PushedRegister& push : shape.pushes) {
        offset += push.push_size;
        ends.push_back(static_cast<std::uint8_t>(offset));
    }
    const std::uint32_t prologue_size = offset + kSubRspSize;
    out[0] = kVersion;  // no handlers
    out[1] = with_prologue ? static_cast<std::uint8_t>(prologue_size) : 0;
    out[2] = static_cast<std::uint8_t>(code_count(shape));
    out[3] = 0;  // no frame register
    std::uint8_t* code = out + 4;
    code[0] = with_prologue ? static_cast<std::uint8_t>(prologue_size) : 0;
    code[1] = static_cast<std::uint8_t>(kAllocSmall | ((shape.stack_adjust / 8 - 1) << 4));
    code += 2;
    for (std::size_t i = shape.pushes.size(); i-- > 0;) {
        code[0] = with_prologue ? ends[i] : 0;
        code[1] = static_cast<std::uint8_t>(kPushNonVolatile | ((shape.pushes[i].number & 15) << 4));
        code += 2;
    }
}

}  // namespace

// Two records, one for ranges that start with the prologue and one for ranges already in the
// frame; every function-table entry of the block names one of them.
std::size_t UnwindInfo::block_bytes(const FrameShape& shape) { return 2 * record_bytes(shape); }

bool UnwindInfo::build_and_register(const FrameShape& shape, std::span<const FrameRange> ranges, std::uint8_t* code,
                                    std::size_t code_size, std::uint8_t* in_block) {
    deregister();
    if (ranges.empty()) return true;
    // The records address everything as 32-bit offsets from the code; the stack adjustment must
    // be one small allocation.
    const std::uintptr_t records_at = reinterpret_cast<std::uintptr_t>(in_block) - reinterpret_cast<std::uintptr_t>(code);
    if (in_block < code || records_at < code_size || records_at % 4 != 0 || records_at + block_bytes(shape) > 0xFFFFFFFFu ||
        shape.stack_adjust < 8 || shape.stack_adjust > 128 || shape.stack_adjust % 8 != 0 || shape.pushes.size() > 200)
        return false;
    write_record(shape, true, in_block);
    write_record(shape, false, in_block + record_bytes(shape));
    const auto with_prologue = static_cast<DWORD>(records_at);
    const auto in_frame = static_cast<DWORD>(records_at + record_bytes(shape));

    std::vector<RUNTIME_FUNCTION> table;
    for (const FrameRange& range : ranges) {
        if (range.end <= range.begin) continue;
        table.push_back(RUNTIME_FUNCTION{range.begin, range.end, range.with_prologue ? with_prologue : in_frame});
    }
    if (table.empty()) return true;
    records_.resize(table.size() * sizeof(RUNTIME_FUNCTION));
    std::memcpy(records_.data(), table.data(), records_.size());
    if (!RtlAddFunctionTable(reinterpret_cast<RUNTIME_FUNCTION*>(records_.data()), static_cast<DWORD>(table.size()),
                             reinterpret_cast<DWORD64>(code))) {
        records_.clear();
        return false;
    }
    return true;
}

void UnwindInfo::deregister() {
    if (records_.empty()) return;
    RtlDeleteFunctionTable(reinterpret_cast<RUNTIME_FUNCTION*>(records_.data()));
    records_.clear();
}

}  // namespace Zovigen::jit
