// Unwind information of generated code, in the form the platform's unwinder reads, and its
// registration: C++ exceptions and stack walks pass through the frames of generated functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Zovigen::jit {

// One register the prologue pushes: its x86-64 number (rax 0 ... rdi 7, r8-r15 8-15) and the
// bytes of its push instruction.
struct PushedRegister {
    std::uint8_t number;
    std::uint8_t push_size;
};

// The frame every generated function builds: the pushes in order, then `sub rsp, stack_adjust`
// (a 4-byte instruction). The epilogue undoes them in the reverse order and returns.
struct FrameShape {
    std::span<const PushedRegister> pushes;
    std::uint32_t stack_adjust;
};

// Code running in that frame: [begin, end) as offsets from the start of the code. A range with
// its prologue starts with the pushes; one without it runs after another range built the frame.
struct FrameRange {
    std::uint32_t begin;
    std::uint32_t end;
    bool with_prologue;
};

// The unwind information of one block of code, registered until destroyed.
class UnwindInfo {
public:
    UnwindInfo() = default;
    ~UnwindInfo();
    UnwindInfo(UnwindInfo&& other) noexcept;
    UnwindInfo& operator=(UnwindInfo&& other) noexcept;
    UnwindInfo(const UnwindInfo&) = delete;
    UnwindInfo& operator=(const UnwindInfo&) = delete;

    // Bytes this platform's records take inside the code's own block, after the code: the Windows
    // unwinder finds them by their offset from the code. They must stay readable.
    static std::size_t block_bytes(const FrameShape& shape);
    // Describes the ranges of the code at `code` (ranges sorted, not overlapping) and registers
    // the description. `in_block` points at block_bytes(shape) writable bytes that follow the code
    // in its block, 4-byte aligned. False when the unwinder refused it.
    bool build_and_register(const FrameShape& shape, std::span<const FrameRange> ranges, std::uint8_t* code,
                            std::size_t code_size, std::uint8_t* in_block);
    void deregister();
    bool registered() const { return !records_.empty(); }

private:
    std::vector<std::uint8_t> records_;  // the registered table, kept in place until deregistered
};

}  // namespace Zovigen::jit
