/*
 * Collects x86-64 code in an asmjit assembler and turns it into memory that can run. An assembler
 * error during emission just sets a flag, which Emitter::finish checks before it lays out the
 * code, reserves a block, relocates and copies the code, registers the unwind records and at last
 * makes the block executable. The block is owned by a move-only ExecutableMemory, and an empty one
 * stands for failure at whichever step. The prologue, the epilogue and the unwind records take
 * their layout from frame_shape, so they must change together.
 */
#include "translator/jit/jit_code.h"

#include <atomic>
#include <cstring>
#include <span>
#include <utility>

#include "platform/vmem.h"
#include "translator/jit/unwind.h"

namespace Zovigen::jit {

namespace x86 = asmjit::x86;

namespace {

// The registers a generated function's prologue pushes, in order, by their x86-64 numbers, with
// the bytes of each push: rbx, rbp and r12-r15, and on Win64 also rsi and rdi (callee-saved there).
const PushedRegister kSysVPushes[] = {{3, 1}, {5, 1}, {12, 2}, {13, 2}, {14, 2}, {15, 2}};
const PushedRegister kWin64Pushes[] = {{3, 1}, {5, 1}, {12, 2}, {13, 2}, {14, 2}, {15, 2}, {6, 1}, {7, 1}};
// After the pushes, sub rsp (4 bytes) keeps calls 16-byte aligned; Win64 adds its 32-byte call area.
constexpr std::uint32_t kSysVFrameAdjust = 8;
// Entry leaves rsp 8 bytes off a 16-byte boundary. SysV takes 8 + 6 * 8 + 8 = 64 bytes and Win64 8
// + 8 * 8 + 40 = 112, both multiples of 16; a changed push list needs a new adjustment.
constexpr std::uint32_t kWin64FrameAdjust = 40;

FrameShape frame_shape(Abi abi) {
    if (abi == Abi::Win64) return {kWin64Pushes, kWin64FrameAdjust};
    return {kSysVPushes, kSysVFrameAdjust};
}

std::atomic<ExecutableMemoryGate> g_memory_gate{nullptr};

}  // namespace

void set_executable_memory_gate(ExecutableMemoryGate gate) { g_memory_gate.store(gate); }

ExecutableMemory::~ExecutableMemory() { reset(); }

ExecutableMemory::ExecutableMemory(ExecutableMemory&& other) noexcept { *this = std::move(other); }

ExecutableMemory& ExecutableMemory::operator=(ExecutableMemory&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        reserved_ = std::exchange(other.reserved_, 0);
        // Moving the record vector keeps its buffer, so the table address the unwinder was given
        // stays valid.
        unwind_ = std::move(other.unwind_);
    }
    return *this;
}

void ExecutableMemory::reset() {
    if (!data_) return;
    // The unwinder may still read records inside the block, so they are withdrawn before the
    // address space goes.
    unwind_.deregister();
    platform::release_address_space(data_, reserved_);
    data_ = nullptr;
    size_ = 0;
    reserved_ = 0;
}

Emitter::Emitter(Abi abi) : abi_(abi) {
    asmjit::Environment env(asmjit::Arch::kX64);
    code_.init(env);
    code_.setErrorHandler(&error_handler_);
    assembler_ = std::make_unique<x86::Assembler>(&code_);
}

x86::Gp Emitter::arg(unsigned n) const {
    static const x86::Gp sysv[4] = {x86::rdi, x86::rsi, x86::rdx, x86::rcx};
    static const x86::Gp win64[4] = {x86::rcx, x86::rdx, x86::r8, x86::r9};
    return abi_ == Abi::SysV ? sysv[n] : win64[n];
}

void Emitter::enter_frame() {
    auto& as = a();
    const FrameShape shape = frame_shape(abi_);
    for (const PushedRegister& push : shape.pushes) as.push(x86::gpq(push.number));
    as.sub(x86::rsp, shape.stack_adjust);
}

void Emitter::leave_frame_and_return() {
    auto& as = a();
    const FrameShape shape = frame_shape(abi_);
    as.add(x86::rsp, shape.stack_adjust);
    for (auto it = shape.pushes.rbegin(); it != shape.pushes.rend(); ++it) as.pop(x86::gpq(it->number));
    as.ret();
}

// Ranges must be added in ascending code order, because finish ends each one where the next
// starts.
void Emitter::add_frame_range(const asmjit::Label& start, bool with_prologue) {
    ranges_.push_back(RangeStart{start, with_prologue});
}

void Emitter::call_absolute(const void* routine) {
    // A 64-bit address in rax reaches a routine at any distance, unlike a 32-bit relative call.
    // rax is lost, so no argument may travel in it.
    a().mov(x86::rax, reinterpret_cast<std::uint64_t>(routine));
    a().call(x86::rax);
}

void Emitter::call_through(const std::uint64_t* target) {
    // The word's address is fixed in the code and its value is read at each call, so the word must
    // stay in place as long as the code does.
    a().mov(x86::rax, reinterpret_cast<std::uint64_t>(target));
    a().call(x86::qword_ptr(x86::rax));
}

std::uintptr_t Emitter::label_address(const asmjit::Label& label, const ExecutableMemory& memory) const {
    return reinterpret_cast<std::uintptr_t>(memory.data()) + code_.labelOffsetFromBase(label);
}

ExecutableMemory Emitter::finish() {
    ExecutableMemory memory;
    if (error_handler_.failed) return memory;
    code_.flatten();
    code_.resolveUnresolvedLinks();
    const std::size_t size = code_.codeSize();
    if (size == 0) return memory;
    // The unwinder's records that must sit beside the code follow it, 4-byte aligned.
    const FrameShape shape = frame_shape(abi_);
    // With 4093 bytes of code, 48 bytes of records and 4096-byte pages, the records start at 4096
    // and 8192 bytes are reserved.
    const std::size_t records_at = (size + 3) / 4 * 4;
    const std::size_t records = ranges_.empty() ? 0 : UnwindInfo::block_bytes(shape);
    const std::size_t page = platform::page_size();
    const std::size_t reserved = (records_at + records + page - 1) / page * page;
    if (const ExecutableMemoryGate gate = g_memory_gate.load(); gate != nullptr && !gate(reserved)) return memory;
    void* block = platform::reserve_address_space(reserved);
    if (!block) return memory;
    if (!platform::protect_memory(block, reserved, platform::Protection::ReadWrite)) {
        platform::release_address_space(block, reserved);
        return memory;
    }
    auto* data = static_cast<std::uint8_t*>(block);
    if (code_.relocateToBase(reinterpret_cast<std::uint64_t>(data)) != asmjit::kErrorOk ||
        code_.copyFlattenedData(data, size, asmjit::CopySectionFlags::kPadSectionBuffer) != asmjit::kErrorOk) {
        platform::release_address_space(block, reserved);
        return memory;
    }
    // From here the block belongs to memory, so later failures go through reset, which also
    // withdraws the unwind records; the earlier ones release it by hand.
    memory.data_ = data;
    memory.size_ = size;
    memory.reserved_ = reserved;

    if (!ranges_.empty()) {
        std::vector<FrameRange> ranges;
        for (std::size_t r = 0; r < ranges_.size(); ++r) {
            const std::uint64_t begin = code_.labelOffsetFromBase(ranges_[r].start);
            const std::uint64_t end = r + 1 < ranges_.size() ? code_.labelOffsetFromBase(ranges_[r + 1].start) : size;
            ranges.push_back(FrameRange{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end),
                                        ranges_[r].with_prologue});
        }
        // Code that cannot be unwound through is not handed out.
        if (!memory.unwind_.build_and_register(shape, ranges, data, size, data + records_at)) {
            memory.reset();
            return memory;
        }
    }
    // This comes last because the code and the records are written into the block while it is
    // writable.
    if (!platform::protect_memory(block, reserved, platform::Protection::ReadExecute)) memory.reset();
    return memory;
}

}  // namespace Zovigen::jit
