/*
 * Turns the operations of translated MIPS functions into x86-64 code. plan_registers picks the
 * guest registers worth holding in host registers, translate_function_live leaves that plan for
 * begin_function, and OperandAccess then finds each operand in a host register, the context or an
 * immediate. A held register's context slot may be stale, so code that leaves the function spills
 * before the call and reloads after it. Labels and switches are gathered per function and resolved
 * in end_function, while call targets, jump tables and error sites stay in the shared Impl. A
 * failure sets failed_ and is not reported to the driver.
 */
#include "translator/live_generator.h"

#include <fmt/format.h>

#include "translator/live_generator_impl.h"
#include "translator/translate.h"

namespace Zovigen {

// ---- operand access ----

int OperandAccess::reg_of(OperandKind kind) const {
    // The float kinds of one field share its register number, since the kind says how the register
    // is read and not which one it is. Kinds without a register, such as immediates, Hi and Lo,
    // give -1, which must not be used as an index.
    switch (kind) {
    case OperandKind::Rd: return o_.rd;
    case OperandKind::Rs: return o_.rs;
    case OperandKind::Rt: return o_.rt;
    case OperandKind::Fd: case OperandKind::FdDouble: case OperandKind::FdWord: case OperandKind::FdHighWord:
    case OperandKind::FdRaw64:
        return o_.fd;
    case OperandKind::Fs: case OperandKind::FsDouble: case OperandKind::FsWord: case OperandKind::FsHighWord:
    case OperandKind::FsRaw64:
        return o_.fs;
    case OperandKind::Ft: case OperandKind::FtDouble: case OperandKind::FtWord: case OperandKind::FtHighWord:
    case OperandKind::FtRaw64:
        return o_.ft;
    default:
        return -1;
    }
}

bool OperandAccess::writes_zero_register(OperandKind kind) const {
    // Float register 0 is an ordinary register, so the number 0 has this meaning for the general
    // kinds alone.
    return (kind == OperandKind::Rd || kind == OperandKind::Rs || kind == OperandKind::Rt) && reg_of(kind) == 0;
}

x86::Mem OperandAccess::word_mem(int fpr) {
    // An even register is the low word of its own 8-byte slot: register 4 is at kFprOffset + 32.
    // For an odd one the context holds a base pointer that is read at run time, so register 5 is
    // at that base + 32.
    if ((fpr & 1) == 0) return x86::dword_ptr(kContext, kFprOffset + fpr * 8);
    // This emits an instruction and overwrites kOddBase. The operand must therefore be requested
    // before the instruction that uses it is emitted.
    a_.mov(kOddBase, x86::qword_ptr(kContext, kOddFloatBaseOffset));
    return x86::dword_ptr(kOddBase, (fpr - 1) * 8);
}

bool OperandAccess::float_mem(OperandKind kind, x86::Mem& out) {
    // Word kinds may emit the load of the odd base, while the other kinds here emit nothing.
    if (is_word_kind(kind)) {
        out = word_mem(reg_of(kind));
        return true;
    }
    switch (kind) {
    case OperandKind::Fd: case OperandKind::Fs: case OperandKind::Ft:
        out = x86::dword_ptr(kContext, kFprOffset + reg_of(kind) * 8);
        return true;
    case OperandKind::FdDouble: case OperandKind::FsDouble: case OperandKind::FtDouble:
    case OperandKind::FdRaw64: case OperandKind::FsRaw64: case OperandKind::FtRaw64:
        out = x86::qword_ptr(kContext, kFprOffset + reg_of(kind) * 8);
        return true;
    default:
        return false;
    }
}

bool OperandAccess::load(const x86::Gp& dst, OperandKind kind) {
    // A 32-bit move clears the upper half of dst, so float words, ImmU16 and shift amounts arrive
    // zero-extended. ImmS16 is widened to 64 bits: 0xFFFF loads as -1, while as ImmU16 it loads as
    // 65535.
    switch (kind) {
    case OperandKind::Rd: case OperandKind::Rs: case OperandKind::Rt: {
        const int r = reg_of(kind);
        // Register 0 reads as zero without a look at the context. The xor changes the flags, so a
        // load must not come between a comparison and the jump that depends on it.
        if (r == 0) a_.xor_(dst.r32(), dst.r32());
        else if (auto h = plan_.host_of(r)) {
            if (*h != dst) a_.mov(dst, *h);
        } else {
            a_.mov(dst, x86::qword_ptr(kContext, kGprOffset + r * 8));
        }
        return true;
    }
    case OperandKind::Fd: case OperandKind::Fs: case OperandKind::Ft:
        a_.mov(dst.r32(), x86::dword_ptr(kContext, kFprOffset + reg_of(kind) * 8));
        return true;
    case OperandKind::FdDouble: case OperandKind::FsDouble: case OperandKind::FtDouble:
    case OperandKind::FdRaw64: case OperandKind::FsRaw64: case OperandKind::FtRaw64:
        a_.mov(dst, x86::qword_ptr(kContext, kFprOffset + reg_of(kind) * 8));
        return true;
    case OperandKind::FdWord: case OperandKind::FsWord: case OperandKind::FtWord:
        a_.mov(dst.r32(), word_mem(reg_of(kind)));
        return true;
    case OperandKind::ImmU16:
        a_.mov(dst.r32(), std::uint32_t{o_.imm16});
        return true;
    case OperandKind::ImmS16:
        a_.mov(dst, std::int64_t{static_cast<std::int16_t>(o_.imm16)});
        return true;
    case OperandKind::Sa:
        a_.mov(dst.r32(), static_cast<std::uint32_t>(o_.sa));
        return true;
    case OperandKind::Sa32:
        a_.mov(dst.r32(), static_cast<std::uint32_t>(o_.sa + 32));
        return true;
    case OperandKind::Cop1Condition: a_.mov(dst, kCondition); return true;
    case OperandKind::Hi: a_.mov(dst, kHi); return true;
    case OperandKind::Lo: a_.mov(dst, kLo); return true;
    case OperandKind::Zero: a_.xor_(dst.r32(), dst.r32()); return true;
    default:
        return false;  // the high-word kinds
    }
}

bool OperandAccess::store(const x86::Gp& src, OperandKind kind) {
    switch (kind) {
    case OperandKind::Rd: case OperandKind::Rs: case OperandKind::Rt: {
        const int r = reg_of(kind);
        // A write to register 0 is dropped and still counts as a success, so the caller does not
        // take it for an unsupported kind.
        if (r == 0) return true;
        if (auto h = plan_.host_of(r)) {
            if (*h != src) a_.mov(*h, src);
        } else {
            // All 64 bits are stored, so a 32-bit result must already be extended in src.
            a_.mov(x86::qword_ptr(kContext, kGprOffset + r * 8), src);
        }
        return true;
    }
    case OperandKind::Fd: case OperandKind::Fs: case OperandKind::Ft:
        // The upper half of the 8-byte slot keeps its old content.
        a_.mov(x86::dword_ptr(kContext, kFprOffset + reg_of(kind) * 8), src.r32());
        return true;
    case OperandKind::FdDouble: case OperandKind::FsDouble: case OperandKind::FtDouble:
    case OperandKind::FdRaw64: case OperandKind::FsRaw64: case OperandKind::FtRaw64:
        a_.mov(x86::qword_ptr(kContext, kFprOffset + reg_of(kind) * 8), src);
        return true;
    case OperandKind::FdWord: case OperandKind::FsWord: case OperandKind::FtWord:
        a_.mov(word_mem(reg_of(kind)), src.r32());
        return true;
    case OperandKind::Cop1Condition: a_.mov(kCondition, src); return true;
    case OperandKind::Hi: a_.mov(kHi, src); return true;
    case OperandKind::Lo: a_.mov(kLo, src); return true;
    default:
        return false;
    }
}

std::optional<x86::Gp> OperandAccess::host(OperandKind kind) const {
    // An empty result sends the caller to load or operand. Register 0 has no host register either,
    // because plan_registers starts its candidates at 1.
    if (kind != OperandKind::Rd && kind != OperandKind::Rs && kind != OperandKind::Rt) return std::nullopt;
    return plan_.host_of(reg_of(kind));
}

// Gives a form that an instruction can take directly as its source, without a scratch register. An
// empty result, as for float kinds, Hi and Lo, means that the caller has to load the value first.
std::optional<asmjit::Operand> OperandAccess::operand(OperandKind kind, bool wide) {
    switch (kind) {
    case OperandKind::Rd: case OperandKind::Rs: case OperandKind::Rt: {
        const int r = reg_of(kind);
        if (r == 0) return asmjit::imm(0);
        if (auto h = plan_.host_of(r)) return wide ? asmjit::Operand(*h) : asmjit::Operand(h->r32());
        // The narrow form uses the same offset because the low half comes first on a little-endian
        // host.
        return wide ? asmjit::Operand(x86::qword_ptr(kContext, kGprOffset + r * 8))
                    : asmjit::Operand(x86::dword_ptr(kContext, kGprOffset + r * 8));
    }
    case OperandKind::ImmU16: return asmjit::imm(std::uint32_t{o_.imm16});
    // The instruction extends this value to its own width, so 0xFFFC acts as -4 in a 64-bit
    // comparison too.
    case OperandKind::ImmS16: return asmjit::imm(std::int32_t{static_cast<std::int16_t>(o_.imm16)});
    case OperandKind::Sa: return asmjit::imm(o_.sa);
    case OperandKind::Sa32: return asmjit::imm(o_.sa + 32);
    case OperandKind::Zero: return asmjit::imm(0);
    default: return std::nullopt;
    }
}

// ---- register plan ----

namespace {

// General registers an instruction reads or writes, by the operation tables and the special
// cases of the driver (over-counting only costs a worse choice).
void count_registers(const vr4300::Instruction& instr, std::uint64_t weight, std::array<std::uint64_t, 32>& uses) {
    // Float and immediate kinds are ignored, as the plan holds general registers alone. Each
    // mention counts, so an addition whose output and two inputs are one register adds three times
    // the weight.
    auto add_kind = [&](OperandKind kind) {
        switch (kind) {
        case OperandKind::Rd: uses[instr.rd()] += weight; break;
        case OperandKind::Rs: uses[instr.rs()] += weight; break;
        case OperandKind::Rt: uses[instr.rt()] += weight; break;
        default: break;
        }
    };
    const InstrId id = instr.id();
    if (auto b = binary_operations().find(id); b != binary_operations().end()) {
        add_kind(b->second.output);
        add_kind(b->second.inputs[0]);
        add_kind(b->second.inputs[1]);
    } else if (auto u = unary_operations().find(id); u != unary_operations().end()) {
        add_kind(u->second.output);
        add_kind(u->second.input);
    } else if (auto st = store_operations().find(id); st != store_operations().end()) {
        // The base address register is not part of the table entry, which names just the stored
        // value, so it is counted by hand.
        uses[instr.rs()] += weight;
        add_kind(st->second.value_input);
    } else if (auto br = branch_operations().find(id); br != branch_operations().end()) {
        add_kind(br->second.inputs[0]);
        add_kind(br->second.inputs[1]);
    } else {
        switch (id) {
        case InstrId::mult: case InstrId::multu: case InstrId::dmult: case InstrId::dmultu:
        case InstrId::div: case InstrId::divu: case InstrId::ddiv: case InstrId::ddivu:
            uses[instr.rs()] += weight;
            uses[instr.rt()] += weight;
            break;
        case InstrId::jr: case InstrId::jalr:
            uses[instr.rs()] += weight;
            break;
        default:
            break;
        }
    }
}

// Whether the instruction leaves the function for a while: a call of any kind, or a host routine.
bool calls_out(const vr4300::Instruction& instr, std::uint32_t begin, std::uint32_t end) {
    switch (instr.id()) {
    case InstrId::jal: case InstrId::jalr: case InstrId::syscall: case InstrId::break_:
    case InstrId::mfc0: case InstrId::mtc0: case InstrId::cfc1: case InstrId::ctc1:
        return true;
    case InstrId::jr:
        // A jump through register 31 is a return, whose stores the plan already counts once as the
        // exit. A jump through another register is costed as a call.
        return instr.rs() != 31;
    case InstrId::j: case InstrId::b:
        // A target inside [begin, end) is a plain jump within the function; one outside hands
        // control to other code.
        return instr.target() < begin || instr.target() >= end;
    default:
        break;
    }
    // A branch that links saves a return address, which makes it a call.
    if (auto br = branch_operations().find(instr.id()); br != branch_operations().end()) return br->second.link;
    // These conversions have entries in the host routine table, so they are costed like calls.
    if (auto u = unary_operations().find(instr.id()); u != unary_operations().end()) {
        switch (u->second.type) {
        case UnaryKind::CvtWFromS: case UnaryKind::CvtWFromD: case UnaryKind::CvtLFromS: case UnaryKind::CvtLFromD:
        case UnaryKind::RoundWFromS: case UnaryKind::RoundWFromD: case UnaryKind::RoundLFromS:
        case UnaryKind::RoundLFromD: case UnaryKind::CeilWFromS: case UnaryKind::CeilWFromD:
        case UnaryKind::CeilLFromS: case UnaryKind::CeilLFromD: case UnaryKind::FloorWFromS:
        case UnaryKind::FloorWFromD: case UnaryKind::FloorLFromS: case UnaryKind::FloorLFromD:
            return true;
        default:
            break;
        }
    }
    return false;
}

}  // namespace

// Weighs how often each general register is used against the cost of keeping it in step with the
// context, and gives the best ones a host register. A stub or an empty function gets an empty
// plan, which leaves all registers in the context.
RegisterPlan plan_registers(const Function& function) {
    RegisterPlan plan;
    const std::size_t n = function.words.size();
    if (function.stub || n == 0) return plan;
    const std::uint32_t begin = function.address;
    const std::uint32_t end = begin + 4u * static_cast<std::uint32_t>(n);
    std::vector<vr4300::Instruction> instructions;
    instructions.reserve(n);
    // The words are byte-swapped before decoding, and each instruction gets its own address
    // because relative branch targets depend on it.
    for (std::size_t i = 0; i < n; ++i)
        instructions.emplace_back(__builtin_bswap32(function.words[i]), begin + 4u * static_cast<std::uint32_t>(i));
    // Loop depth: the number of backward branches or jumps whose range (delay slot included)
    // holds the instruction.
    std::vector<int> depth(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& instr = instructions[i];
        if (!instr.is_branch() && instr.id() != InstrId::j) continue;
        const std::uint32_t target = instr.target();
        // Forward targets and targets before the function do not form a loop. A branch to itself
        // does pass, since its target equals its own address.
        if (target < begin || target > instr.vram()) continue;
        const std::size_t first = (target - begin) / 4;
        // A branch at index 9 back to index 4 raises the depth of 4 to 10, with 10 as the delay
        // slot. The bound at n - 1 covers a branch that is the last word.
        for (std::size_t k = first; k <= std::min(i + 1, n - 1); ++k) ++depth[k];
    }
    // Each loop level multiplies the weight by 8: depth 0 gives 1, depth 2 gives 64. Depth is
    // capped at 5, for a weight of 32768, which keeps the shift small however deep the loops are.
    auto weight = [&](std::size_t i) { return std::uint64_t{1} << (3 * std::min(depth[i], 5)); };
    std::array<std::uint64_t, 32> uses{};
    std::uint64_t call_cost = 0;
    for (std::size_t i = 0; i < n; ++i) {
        count_registers(instructions[i], weight(i), uses);
        if (calls_out(instructions[i], begin, end)) call_cost += 2 * weight(i);
    }
    // Held registers cost a load at entry, a store at every exit (counted once) and a store and a
    // load around every call.
    const std::uint64_t cost = 2 + call_cost;
    // With one call outside all loops the cost is 2 + 2 = 4, so a register needs five uses there.
    // With the call in a single loop it is 2 + 16 = 18, and three uses in that loop, worth 24, are
    // enough.
    std::vector<int> candidates;
    for (int r = 1; r < 32; ++r)
        if (uses[r] > cost) candidates.push_back(r);
    // The stable order leaves equally used registers in ascending number, so the same function
    // gives the same plan each time.
    std::stable_sort(candidates.begin(), candidates.end(), [&](int x, int y) { return uses[x] > uses[y]; });
    if (candidates.size() > kGuestRegisterPoolSize) candidates.resize(kGuestRegisterPoolSize);
    // The survivors of the cut are put back in register order, and their position becomes the
    // index of the host register: 16, 2 and 8 become 2 at index 0, 8 at 1 and 16 at 2.
    std::sort(candidates.begin(), candidates.end());
    for (std::size_t k = 0; k < candidates.size(); ++k) plan.host[candidates[k]] = static_cast<std::int8_t>(k);
    plan.guests = candidates;
    return plan;
}

void LiveGenerator::Impl::spill() {
    // These are plain moves, which leave the flags and the held values as they are. With an empty
    // plan nothing is emitted.
    for (int r : plan.guests) a().mov(x86::qword_ptr(kContext, kGprOffset + r * 8), *plan.host_of(r));
}

void LiveGenerator::Impl::reload() {
    // The code just called works on the same context, so its register results are there and the
    // host registers may hold old values.
    for (int r : plan.guests) a().mov(*plan.host_of(r), x86::qword_ptr(kContext, kGprOffset + r * 8));
}

// ---- structure ----

namespace {

void guest_memory_args(LiveGenerator::Impl& s) {
    auto& a = s.a();
    // begin_function adds 0x80000000 to the memory base it keeps in kMemory; the displacement, as
    // a signed 32-bit number, takes it off again. Callees thus get the pointer this function was
    // given. rax is left alone, so a call address may wait in it.
    a.lea(s.emitter.arg(0), x86::ptr(kMemory, static_cast<std::int32_t>(0x80000000u)));
    a.mov(s.emitter.arg(1), kContext);
}

void call_hook(LiveGenerator::Impl& s, std::size_t slot) {
    // The hook works on the context, so the caller must have made it current. It must also have
    // checked that run_hook is set.
    guest_memory_args(s);
    s.a().mov(s.emitter.arg(2), static_cast<std::uint64_t>(slot));
    s.emitter.call_absolute(reinterpret_cast<const void*>(s.inputs.run_hook));
}

}  // namespace

LiveGenerator::LiveGenerator(std::size_t function_count, const LiveGeneratorInputs& inputs, jit::Abi abi)
    : impl_(std::make_unique<Impl>(function_count, inputs, abi)) {}

LiveGenerator::~LiveGenerator() = default;

void LiveGenerator::begin_function(const std::string& name, std::size_t index) {
    Impl& s = *impl_;
    // A second start of an index would bind its label twice, and a start inside an open function
    // would mix the labels of two functions.
    if (index >= s.start_labels.size() || s.started[index] || s.in_function) {
        failed_ = true;
        return;
    }
    s.function_name = name;
    s.in_function = true;
    s.started[index] = true;
    auto& a = s.a();
    // The label is bound before the pushes because the range is registered as starting with its
    // prologue; an instruction between them would shift the offsets in the unwind records.
    a.bind(s.start_labels[index]);
    s.emitter.add_frame_range(s.start_labels[index], true);
    s.emitter.enter_frame();
    // The arguments are moved out of their registers, which the first call may overwrite.
    a.mov(kMemory, s.emitter.arg(0));
    a.mov(kContext, s.emitter.arg(1));
    // An immediate operand of add is sign-extended and cannot express +0x80000000, so the value
    // goes through rax. Adding the sign-extended guest address 0xFFFFFFFF80001000 to the result
    // wraps round to the original base + 0x1000.
    a.mov(x86::eax, 0x80000000u);
    a.add(kMemory, x86::rax);
    // The plan is consumed, so a function begun without a new one keeps its registers in the
    // context.
    s.plan = std::exchange(s.next_plan, RegisterPlan{});
    // At entry the guest registers are still in the context, so the hook needs no spill. It runs
    // before the reload so that its changes to them reach the host registers.
    if (auto hook = s.inputs.entry_hooks.find(index); hook != s.inputs.entry_hooks.end()) {
        if (!s.inputs.run_hook) failed_ = true;
        else call_hook(s, hook->second);
    }
    s.reload();
}

void LiveGenerator::end_function() {
    Impl& s = *impl_;
    for (const auto& [name, label] : s.labels)
        if (!s.emitter.label_bound(label)) failed_ = true;  // a goto to a label never defined
    // Case labels are defined after the switch that names them, so names can be turned into labels
    // only now.
    for (auto& sw : s.function_switches) {
        for (const auto& name : sw.names) {
            auto found = s.labels.find(name);
            if (found == s.labels.end() || !s.emitter.label_bound(found->second)) {
                failed_ = true;
                // The empty label keeps the labels in step with the names and the table entries.
                sw.labels.push_back(asmjit::Label());
            } else {
                sw.labels.push_back(found->second);
            }
        }
        // The record outlives the function because the addresses for its table exist only after
        // the code has been placed.
        s.switches.push_back(std::move(sw));
    }
    if (s.branch_open) failed_ = true;
    s.branch_open = false;
    s.function_switches.clear();
    s.labels.clear();
    s.in_function = false;
    s.plan = RegisterPlan{};
}

void LiveGenerator::emit_call_by_lookup(std::uint32_t address) {
    Impl& s = *impl_;
    if (!s.inputs.get_function) {
        failed_ = true;
        return;
    }
    // The spill comes before the lookup because the function called afterwards reads its registers
    // from the context.
    s.spill();
    s.a().mov(s.emitter.arg(0).r32(), address);
    s.emitter.call_absolute(reinterpret_cast<const void*>(s.inputs.get_function));
    // The lookup may overwrite the argument registers, so they are filled after it, while the
    // address it returned waits in rax.
    guest_memory_args(s);
    s.a().call(x86::rax);
    s.reload();
}

void LiveGenerator::emit_call_by_register(int reg) {
    Impl& s = *impl_;
    if (!s.inputs.get_function) {
        failed_ = true;
        return;
    }
    s.spill();  // the context is current from here on
    const x86::Gp arg0 = s.emitter.arg(0).r32();
    // The spill has made the slot current even for a held register. Its low 32 bits are the guest
    // address; register 0 asks for address 0.
    if (reg == 0) s.a().xor_(arg0, arg0);
    else s.a().mov(arg0, x86::dword_ptr(kContext, kGprOffset + reg * 8));
    s.emitter.call_absolute(reinterpret_cast<const void*>(s.inputs.get_function));
    guest_memory_args(s);
    s.a().call(x86::rax);
    s.reload();
}

void LiveGenerator::emit_call_reference_symbol(const Context&, std::uint16_t section_index, std::size_t symbol_index,
                                               std::uint32_t target_section_offset) {
    Impl& s = *impl_;
    // Until it is linked, the word points to the routine that reports the call and aborts.
    s.call_targets->push_back(reinterpret_cast<std::uint64_t>(s.routines.unresolved_call));
    // This address goes into the code and the site lists, so call_targets must not move its
    // elements when it grows.
    std::uint64_t* target = &s.call_targets->back();
    // Imports are found by symbol index, other sites by section and offset, so that whoever links
    // them can write the real address into the word.
    if (section_index == import_section_index) s.import_sites.emplace(symbol_index, target);
    else s.reference_sites.push_back({section_index, target_section_offset, target});
    s.spill();
    guest_memory_args(s);
    s.emitter.call_through(target);
    s.reload();
}

void LiveGenerator::emit_call_function(const Context&, std::size_t function_index) {
    Impl& s = *impl_;
    if (function_index >= s.start_labels.size()) {
        failed_ = true;
        return;
    }
    s.spill();
    guest_memory_args(s);
    // The callee may not have been generated yet; the assembler fills in the distance once its
    // label is bound.
    s.a().call(s.start_labels[function_index]);
    s.reload();
    s.local_calls.push_back(function_index);
}

// Names are not resolved to addresses here, so such a call fails the generation.
void LiveGenerator::emit_call_by_name(const std::string&) { failed_ = true; }

void LiveGenerator::emit_goto(const std::string& label) {
    Impl& s = *impl_;
    // The first mention creates the label, whether it is a jump or the definition, so forward and
    // backward jumps work alike.
    auto [it, inserted] = s.labels.try_emplace(label);
    if (inserted) it->second = s.a().newLabel();
    s.a().jmp(it->second);
}

void LiveGenerator::emit_label(const std::string& label) {
    Impl& s = *impl_;
    auto [it, inserted] = s.labels.try_emplace(label);
    if (inserted) it->second = s.a().newLabel();
    // A repeated definition is ignored and the first position stands, since binding a label twice
    // is an assembler error.
    if (!s.emitter.label_bound(it->second)) s.a().bind(it->second);
}

void LiveGenerator::emit_branch_condition(const BranchOperation& op, const InstructionOperands& operands) {
    Impl& s = *impl_;
    // ToS64 on the first input selects the signed jumps below, and no transform the unsigned ones.
    // Other transforms, word kinds and relocated operands are refused, as is a branch inside an
    // open one.
    const bool is_signed = op.input_transforms[0] == UnaryKind::ToS64;
    if (s.branch_open || (op.input_transforms[0] != UnaryKind::None && !is_signed) ||
        op.input_transforms[1] != UnaryKind::None || is_word_kind(op.inputs[0]) || is_word_kind(op.inputs[1]) ||
        operands.reloc_type != 0) {
        failed_ = true;
        return;
    }
    OperandAccess access(s.a(), s.plan, operands);
    auto& a = s.a();
    // The first input in a register (its host register or rax), the second as any operand.
    x86::Gp first = x86::rax;
    // A held register is compared where it is, since neither test nor cmp changes its operands.
    if (auto h = access.host(op.inputs[0])) first = *h;
    else if (!access.load(x86::rax, op.inputs[0])) {
        failed_ = true;
        return;
    }
    auto second = access.operand(op.inputs[1], true);
    if (!second) {
        if (!access.load(x86::rcx, op.inputs[1])) {
            failed_ = true;
            return;
        }
        second = asmjit::Operand(x86::rcx);
    }
    // Testing a register against itself sets the flags as a comparison with 0 would, so the same
    // jumps serve both forms. Register 0 also arrives as the immediate 0 and takes this path.
    if (second->isImm() && second->as<asmjit::Imm>().value() == 0) a.test(first, first);
    else a.emit(x86::Inst::kIdCmp, first, *second);
    s.open_branch = a.newLabel();
    s.branch_open = true;
    // Jump over the block when the relation fails.
    switch (op.comparison) {
    // Each jump is the opposite of its relation. For Less with -1 and 1, the signed jge is not
    // taken and the block runs; unsigned, the first value is the largest possible and jae skips
    // the block.
    case BinaryKind::Equal: a.jne(s.open_branch); break;
    case BinaryKind::NotEqual: a.je(s.open_branch); break;
    case BinaryKind::Less: is_signed ? a.jge(s.open_branch) : a.jae(s.open_branch); break;
    case BinaryKind::LessEqual: is_signed ? a.jg(s.open_branch) : a.ja(s.open_branch); break;
    case BinaryKind::Greater: is_signed ? a.jle(s.open_branch) : a.jbe(s.open_branch); break;
    case BinaryKind::GreaterEqual: is_signed ? a.jl(s.open_branch) : a.jb(s.open_branch); break;
    default: failed_ = true; break;
    }
}

void LiveGenerator::emit_branch_close() {
    Impl& s = *impl_;
    if (!s.branch_open) {
        failed_ = true;
        return;
    }
    // The path that skips the block and the one that ran it meet here under the same register
    // plan, so nothing has to be reloaded.
    s.a().bind(s.open_branch);
    s.branch_open = false;
}

void LiveGenerator::emit_switch(const Context& context, const JumpTableInfo& table, int reg) {
    Impl& s = *impl_;
    auto& a = s.a();
    SwitchRecord record;
    // These names must match the ones the driver passes to emit_label: the entry 0x80001234
    // becomes L_80001234.
    for (std::uint32_t entry : table.entries) record.names.push_back(fmt::format("L_{:08X}", entry));
    // The table is allocated before its content is known because its address goes into the code.
    // Each array is a separate allocation, so it stays in place when the list grows.
    s.tables.push_back(std::make_unique<std::uint64_t[]>(table.entries.size()));
    record.table = s.tables.back().get();

    InstructionOperands reg_operand;
    reg_operand.rs = reg;
    // The register holds the address of a table entry and not an index. The made-up operand lets
    // load take it from a host register or the context.
    OperandAccess(a, s.plan, reg_operand).load(x86::rax, OperandKind::Rs);
    const bool relocatable =
        table.section_index < context.sections.size() && context.sections[table.section_index].relocatable;
    if (relocatable) {
        if (!s.inputs.section_addresses) {
            failed_ = true;
            return;
        }
        std::size_t index = table.section_index;
        if (!s.inputs.section_index_map.empty()) {
            if (index >= s.inputs.section_index_map.size()) {
                failed_ = true;
                return;
            }
            // The map leads from the context's section number to the one in section_addresses; the
            // low 16 bits are the index.
            index = s.inputs.section_index_map[index] & 0xFFFFu;
        }
        // The address of the entry is fixed in the code and the section's address is read each
        // time the switch runs, so the section may be loaded elsewhere later.
        a.mov(x86::rcx, reinterpret_cast<std::uint64_t>(s.inputs.section_addresses + index));
        a.movsxd(x86::rcx, x86::dword_ptr(x86::rcx));
        // A table at 0x80100040 in a section linked at 0x80100000 gives 0x40, so with the section
        // loaded at 0x80200000 the result is 0x80200040.
        a.mov(x86::rdx, std::uint64_t{table.table_address - context.sections[table.section_index].link_address});
        a.add(x86::rcx, x86::rdx);
    } else {
        // The address is sign-extended like the 32-bit value in the guest register; otherwise the
        // upper halves would spoil the subtraction.
        a.mov(x86::rcx, std::int64_t{static_cast<std::int32_t>(table.table_address)});
    }
    a.sub(x86::rax, x86::rcx);
    // The limit is in bytes of the guest table. With 5 entries it is 20, and the unsigned
    // comparison also catches an address before the table, whose negative offset wraps to a huge
    // number.
    a.mov(x86::rcx, std::uint64_t{4} * table.entries.size());
    SwitchErrorSite site{table.jump_address, table.table_address, a.newLabel(), s.function_name};
    a.cmp(x86::rax, x86::rcx);
    if (s.plan.guests.empty()) {
        a.jae(site.label);
    } else {
        // The error routine sees the registers in the context.
        asmjit::Label in_range = a.newLabel();
        // The spill is emitted on the error path alone, so a valid index pays for one taken jump
        // and no stores.
        a.jb(in_range);
        s.spill();
        a.jmp(site.label);
        a.bind(in_range);
    }
    s.switch_errors.push_back(std::move(site));
    // Guest entries take 4 bytes and host entries 8: offset 8 becomes index 2, and the scale of 3
    // in the jump reads the host table at byte 16.
    a.shr(x86::rax, 2);
    a.mov(x86::rcx, reinterpret_cast<std::uint64_t>(record.table));
    a.jmp(x86::qword_ptr(x86::rcx, x86::rax, 3));
    s.function_switches.push_back(std::move(record));
}

void LiveGenerator::emit_return(const Context&, std::size_t function_index) {
    Impl& s = *impl_;
    // The caller and the hook take the results from the context. No reload follows because control
    // leaves, but the plan stays in force for code after this return that is reached by another
    // path.
    s.spill();
    if (auto hook = s.inputs.return_hooks.find(function_index); hook != s.inputs.return_hooks.end()) {
        if (!s.inputs.run_hook) failed_ = true;
        else call_hook(s, hook->second);
    }
    s.emitter.leave_frame_and_return();
}

void LiveGenerator::emit_cop0_status_read(int reg) {
    Impl& s = *impl_;
    // The result would be dropped, so the call is left out altogether.
    if (reg == 0) return;
    if (!s.inputs.cop0_status_read) {
        failed_ = true;
        return;
    }
    s.spill();
    s.a().mov(s.emitter.arg(0), kContext);
    s.emitter.call_absolute(reinterpret_cast<const void*>(s.inputs.cop0_status_read));
    s.a().movsxd(x86::rax, x86::eax);  // 32-bit results are kept sign-extended
    // The slot is written after the spill, which would overwrite it, and before the reload, which
    // carries the value into the host register if the guest register is held.
    s.a().mov(x86::qword_ptr(kContext, kGprOffset + reg * 8), x86::rax);
    s.reload();
}

void LiveGenerator::emit_cop0_status_write(int reg) {
    Impl& s = *impl_;
    if (!s.inputs.cop0_status_write) {
        failed_ = true;
        return;
    }
    s.spill();
    const x86::Gp value = s.emitter.arg(1).r32();
    // The write takes place even for register 0, with the value 0.
    if (reg == 0) s.a().xor_(value, value);
    else s.a().mov(value, x86::dword_ptr(kContext, kGprOffset + reg * 8));
    s.a().mov(s.emitter.arg(0), kContext);
    s.emitter.call_absolute(reinterpret_cast<const void*>(s.inputs.cop0_status_write));
    s.reload();
}

void LiveGenerator::emit_fcsr_read(int reg) {
    Impl& s = *impl_;
    if (reg == 0) return;
    s.spill();
    s.emitter.call_absolute(s.routines.read_rounding_mode);
    // The routine takes no arguments and gives the rounding mode, 0 to 3. It reaches the guest
    // register through the context, as in emit_cop0_status_read.
    s.a().movsxd(x86::rax, x86::eax);
    s.a().mov(x86::qword_ptr(kContext, kGprOffset + reg * 8), x86::rax);
    s.reload();
}

void LiveGenerator::emit_fcsr_write(int reg) {
    Impl& s = *impl_;
    s.spill();
    const x86::Gp value = s.emitter.arg(0).r32();
    if (reg == 0) s.a().xor_(value, value);
    else s.a().mov(value, x86::dword_ptr(kContext, kGprOffset + reg * 8));
    // write_rounding_mode uses the low two bits of the value, and the mode stays set for the host
    // code that runs afterwards.
    s.emitter.call_absolute(s.routines.write_rounding_mode);
    s.reload();
}

void LiveGenerator::emit_syscall(std::uint32_t instruction_address) {
    Impl& s = *impl_;
    s.spill();
    if (s.inputs.syscall_handler) {
        guest_memory_args(s);
        s.a().mov(s.emitter.arg(2).r32(), instruction_address);
        s.emitter.call_absolute(reinterpret_cast<const void*>(s.inputs.syscall_handler));
    } else {
        // Without a handler the function can still be generated; the program stops with the
        // instruction's address only if the syscall is reached.
        s.a().mov(s.emitter.arg(0).r32(), instruction_address);
        s.emitter.call_absolute(s.routines.missing_syscall_handler);
    }
    s.reload();
}

void LiveGenerator::emit_break(std::uint32_t instruction_address) {
    Impl& s = *impl_;
    // Unlike a syscall, a break has no fallback routine, so a missing do_break fails the
    // generation.
    if (!s.inputs.do_break) {
        failed_ = true;
        return;
    }
    s.spill();
    s.a().mov(s.emitter.arg(0).r32(), instruction_address);
    s.emitter.call_absolute(reinterpret_cast<const void*>(s.inputs.do_break));
    s.reload();
}

void LiveGenerator::emit_self_jump() {
    Impl& s = *impl_;
    if (!s.inputs.idle_loop) {
        failed_ = true;
        return;
    }
    s.spill();
    // The idle routine gets the memory pointer and no context. The reload after it keeps the held
    // registers valid if it returns.
    s.a().lea(s.emitter.arg(0), x86::ptr(kMemory, static_cast<std::int32_t>(0x80000000u)));
    s.emitter.call_absolute(reinterpret_cast<const void*>(s.inputs.idle_loop));
    s.reload();
}

void LiveGenerator::emit_trigger_event(std::uint32_t event_index) {
    Impl& s = *impl_;
    if (!s.inputs.trigger_event) {
        failed_ = true;
        return;
    }
    s.spill();
    guest_memory_args(s);
    // The sum is formed at generation time, so base_event_index must be final by then: event 3
    // with a base of 100 is triggered as 103.
    s.a().mov(s.emitter.arg(2).r32(), event_index + s.inputs.base_event_index);
    s.emitter.call_absolute(reinterpret_cast<const void*>(s.inputs.trigger_event));
    s.reload();
}

bool translate_function_live(LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& text, std::span<std::vector<std::uint32_t>> static_funcs,
                             bool tag_reference_relocations) {
    // The plan has to be in place before translate_function reaches begin_function, which consumes
    // it. The check guards the access here; an index out of range is passed on without a plan.
    if (function_index < context.functions.size())
        generator.impl_->next_plan = plan_registers(context.functions[function_index]);
    return translate_function(generator, context, function_index, text, static_funcs, tag_reference_relocations);
}

}  // namespace Zovigen
