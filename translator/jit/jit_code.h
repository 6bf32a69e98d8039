// The back end under the live generator: a thin layer over an x86-64 assembler that knows the host
// calling conventions, the frame of a generated function, calls of every kind, and how finished
// code is placed in executable memory with unwind information.
#pragma once

#include <asmjit/x86.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "translator/jit/unwind.h"

namespace Zovigen::jit {

// Calling convention of generated functions and of every host routine they call.
enum class Abi { SysV, Win64 };

#if defined(_WIN32)
inline constexpr Abi kHostAbi = Abi::Win64;
#else
inline constexpr Abi kHostAbi = Abi::SysV;
#endif

// Executable code with its unwind information registered; released by the destructor.
class ExecutableMemory {
public:
    ExecutableMemory() = default;
    ~ExecutableMemory();
    ExecutableMemory(ExecutableMemory&& other) noexcept;
    ExecutableMemory& operator=(ExecutableMemory&& other) noexcept;
    ExecutableMemory(const ExecutableMemory&) = delete;
    ExecutableMemory& operator=(const ExecutableMemory&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    void reset();

private:
    friend class Emitter;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t reserved_ = 0;
    UnwindInfo unwind_;  // registered while the code is in place
};

class Emitter {
public:
    explicit Emitter(Abi abi);
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    asmjit::x86::Assembler& a() { return *assembler_; }
    Abi abi() const { return abi_; }
    // Integer argument register n (0-3) of the convention.
    asmjit::x86::Gp arg(unsigned n) const;
    bool failed() const { return error_handler_.failed; }

    // The frame of a generated function: the convention's callee-saved registers pushed (rbx, rbp,
    // r12-r15, and rsi and rdi on Win64), alignment and the convention's call area. `function_start` must be bound just before; code ranges that need
    // unwinding are registered with `add_frame_range`.
    void enter_frame();
    void leave_frame_and_return();
    // Marks [start, end) as code running in the frame of enter_frame (end unbound = end of code).
    void add_frame_range(const asmjit::Label& start, bool with_prologue);

    void call_absolute(const void* routine);
    // A call through a 64-bit target in data memory, rewritable after generation.
    void call_through(const std::uint64_t* target);

    // Places the code in executable memory and registers its unwind information. Label offsets
    // remain available through label_address.
    ExecutableMemory finish();
    std::uintptr_t label_address(const asmjit::Label& label, const ExecutableMemory& memory) const;
    bool label_bound(const asmjit::Label& label) const { return code_.isLabelBound(label); }

private:
    struct Handler : asmjit::ErrorHandler {
        bool failed = false;
        void handleError(asmjit::Error, const char*, asmjit::BaseEmitter*) override { failed = true; }
    };
    struct RangeStart {
        asmjit::Label start;
        bool with_prologue;
    };

    Abi abi_;
    Handler error_handler_;
    asmjit::CodeHolder code_;
    std::unique_ptr<asmjit::x86::Assembler> assembler_;
    std::vector<RangeStart> ranges_;
};

// Asked by every finish() before it takes executable memory (the bytes it needs); a gate that says
// no makes that finish() give no memory, as when the system has none to give. Null (the default)
// lets every request through. For tests of the callers' failure paths.
using ExecutableMemoryGate = bool (*)(std::size_t bytes);
void set_executable_memory_gate(ExecutableMemoryGate gate);

}  // namespace Zovigen::jit
