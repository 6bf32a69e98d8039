#include "translator/jit/jit_code.h"

#include <cstring>
#include <span>
#include <utility>

#include "platform/vmem.h"
#include "translator/jit/unwind.h"

namespace Zovigen::jit {

namespace x86 = asmjit::x86;

namespace {

// The registers a generated function's prologue pushes, in order, with the bytes of each push and
// their DWARF numbers: rbx, rbp and r12-r15, and on Win64 also rsi and rdi (callee-saved there).
struct SavedRegister {
    x86::Gp reg;
    std::uint8_t push_size;
    std::uint8_t dwarf;
};
const SavedRegister kSysVSaved[] = {{x86::rbx, 1, 3},   {x86::rbp, 1, 6},   {x86::r12, 2, 12},
                                    {x86::r13, 2, 13}, {x86::r14, 2, 14}, {x86::r15, 2, 15}};
const SavedRegister kWin64Saved[] = {{x86::rbx, 1, 3},   {x86::rbp, 1, 6},   {x86::r12, 2, 12}, {x86::r13, 2, 13},
                                     {x86::r14, 2, 14}, {x86::r15, 2, 15}, {x86::rsi, 1, 4},   {x86::rdi, 1, 5}};
// After the pushes, sub rsp (4 bytes) keeps calls 16-byte aligned; Win64 adds its 32-byte call area.
constexpr std::uint32_t kSysVFrameAdjust = 8;
constexpr std::uint32_t kWin64FrameAdjust = 40;

std::span<const SavedRegister> saved_registers(Abi abi) {
    if (abi == Abi::Win64) return kWin64Saved;
    return kSysVSaved;
}
std::uint32_t frame_adjust(Abi abi) { return abi == Abi::Win64 ? kWin64FrameAdjust : kSysVFrameAdjust; }

void uleb(std::vector<std::uint8_t>& out, std::uint64_t v) {
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(b);
    } while (v);
}
void u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void pad_entry(std::vector<std::uint8_t>& out, std::size_t entry_start) {
    while ((out.size() - entry_start) % 8 != 0) out.push_back(0);  // DW_CFA_nop
    const auto length = static_cast<std::uint32_t>(out.size() - entry_start - 4);
    std::memcpy(out.data() + entry_start, &length, 4);
}

}  // namespace

ExecutableMemory::~ExecutableMemory() { reset(); }

ExecutableMemory::ExecutableMemory(ExecutableMemory&& other) noexcept { *this = std::move(other); }

ExecutableMemory& ExecutableMemory::operator=(ExecutableMemory&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        reserved_ = std::exchange(other.reserved_, 0);
        unwind_ = std::move(other.unwind_);
        other.unwind_.clear();
    }
    return *this;
}

void ExecutableMemory::reset() {
    if (!data_) return;
    if (!unwind_.empty()) deregister_unwind_info(unwind_.data());
    unwind_.clear();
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
    for (const auto& saved : saved_registers(abi_)) as.push(saved.reg);
    as.sub(x86::rsp, frame_adjust(abi_));
}

void Emitter::leave_frame_and_return() {
    auto& as = a();
    as.add(x86::rsp, frame_adjust(abi_));
    const auto saved = saved_registers(abi_);
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) as.pop(it->reg);
    as.ret();
}

void Emitter::add_frame_range(const asmjit::Label& start, bool with_prologue) {
    ranges_.push_back(FrameRange{start, with_prologue});
}

void Emitter::call_absolute(const void* routine) {
    a().mov(x86::rax, reinterpret_cast<std::uint64_t>(routine));
    a().call(x86::rax);
}

void Emitter::call_through(const std::uint64_t* target) {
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
    const std::size_t page = platform::page_size();
    const std::size_t reserved = (size + page - 1) / page * page;
    if (reserved == 0) return memory;
    void* block = platform::reserve_address_space(reserved);
    if (!block) return memory;
    if (!platform::protect_memory(block, reserved, platform::Protection::ReadWrite)) {
        platform::release_address_space(block, reserved);
        return memory;
    }
    auto* data = static_cast<std::uint8_t*>(block);
    if (code_.relocateToBase(reinterpret_cast<std::uint64_t>(data)) != asmjit::kErrorOk ||
        code_.copyFlattenedData(data, size, asmjit::CopySectionFlags::kPadSectionBuffer) != asmjit::kErrorOk ||
        !platform::protect_memory(block, reserved, platform::Protection::ReadExecute)) {
        platform::release_address_space(block, reserved);
        return memory;
    }
    memory.data_ = data;
    memory.size_ = size;
    memory.reserved_ = reserved;

    if (ranges_.empty()) return memory;
    // One CIE for the state at entry, one FDE per range describing the frame of enter_frame.
    std::vector<std::uint8_t>& eh = memory.unwind_;
    const std::size_t cie = eh.size();
    u32(eh, 0);
    u32(eh, 0);            // CIE id
    eh.push_back(1);       // version
    eh.insert(eh.end(), {'z', 'R', 0});
    uleb(eh, 1);           // code alignment
    eh.push_back(0x78);    // data alignment -8
    eh.push_back(16);      // return address: rip
    uleb(eh, 1);
    eh.push_back(0x00);    // absolute 8-byte pointers
    eh.insert(eh.end(), {0x0C, 7, 8});  // CFA = rsp + 8
    eh.insert(eh.end(), {0x90, 1});     // rip at CFA - 8
    pad_entry(eh, cie);

    const auto saved = saved_registers(abi_);
    for (std::size_t r = 0; r < ranges_.size(); ++r) {
        const std::uint64_t begin = code_.labelOffsetFromBase(ranges_[r].start);
        const std::uint64_t end = r + 1 < ranges_.size() ? code_.labelOffsetFromBase(ranges_[r + 1].start) : size;
        if (end <= begin) continue;
        const std::size_t fde = eh.size();
        u32(eh, 0);
        u32(eh, static_cast<std::uint32_t>(eh.size() - cie));  // back to the CIE
        u64(eh, reinterpret_cast<std::uint64_t>(data) + begin);
        u64(eh, end - begin);
        uleb(eh, 0);
        std::uint32_t cfa = 8;
        for (const auto& push : saved) {
            if (ranges_[r].with_prologue) eh.push_back(static_cast<std::uint8_t>(0x40 | push.push_size));
            cfa += 8;
            eh.push_back(0x0E);  // def_cfa_offset
            uleb(eh, cfa);
            eh.push_back(static_cast<std::uint8_t>(0x80 | push.dwarf));
            uleb(eh, cfa / 8);
        }
        if (ranges_[r].with_prologue) eh.push_back(0x40 | 4);
        eh.push_back(0x0E);
        uleb(eh, cfa + frame_adjust(abi_));
        pad_entry(eh, fde);
    }
    u32(eh, 0);  // end of the list
    register_unwind_info(eh.data());
    return memory;
}

}  // namespace Zovigen::jit
