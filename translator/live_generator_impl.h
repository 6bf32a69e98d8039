// Private state of the live generator, shared by its structure, data-operation and output files.
#pragma once

#include <asmjit/x86.h>

#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "translator/live_generator.h"

namespace Zovigen {

namespace x86 = asmjit::x86;

// Register roles of a generated function.
inline const x86::Gp kMemory = x86::r12;     // guest memory base + 0x80000000
inline const x86::Gp kContext = x86::r13;    // the GuestContext
inline const x86::Gp kCondition = x86::r14;  // FPU condition flag
inline const x86::Gp kHi = x86::r15;
inline const x86::Gp kLo = x86::rbx;
// Temporaries: rax, rcx, rdx and r11; r11 holds the odd-float base while a word operand is used.
inline const x86::Gp kOddBase = x86::r11;
inline const x86::Gp kTemp = x86::r11;
// Host registers that hold guest general registers for a whole function (see RegisterPlan).
inline const x86::Gp kGuestRegisterPool[] = {x86::rsi, x86::rdi, x86::r8, x86::r9, x86::r10, x86::rbp};
constexpr std::size_t kGuestRegisterPoolSize = std::size(kGuestRegisterPool);

constexpr std::int32_t kGprOffset = 0;
constexpr std::int32_t kFprOffset = 256;
constexpr std::int32_t kOddFloatBaseOffset = 528;

// Host routines called by generated code, in one calling convention.
struct HostRoutines {
    const void* read_rounding_mode;
    const void* write_rounding_mode;
    const void* missing_syscall_handler;
    const void* unresolved_call;
    // Indexed by UnaryKind of the to-integer conversions that need a routine.
    std::unordered_map<UnaryKind, const void*> conversions;
};
const HostRoutines& host_routines(jit::Abi abi);

struct SwitchRecord {
    std::vector<std::string> names;
    std::vector<asmjit::Label> labels;
    std::uint64_t* table = nullptr;
};

struct SwitchErrorSite {
    std::uint32_t jump_address;
    std::uint32_t table_address;
    asmjit::Label label;
    std::string function_name;
};

// Which guest general registers live in host registers while a function runs. They are read from
// the context after the entry hook, written back before every call out of the function (guest or
// host: the callee may read or change any register, and host routines clobber the caller-saved
// host registers) and before returning, and read again after every call.
struct RegisterPlan {
    std::array<std::int8_t, 32> host{};  // pool index per guest register, -1 when it stays in memory
    std::vector<int> guests;             // the guest registers held
    RegisterPlan() { host.fill(-1); }
    std::optional<x86::Gp> host_of(int reg) const {
        if (reg <= 0 || reg >= 32 || host[reg] < 0) return std::nullopt;
        return kGuestRegisterPool[host[reg]];
    }
};

// Chooses the registers of `function`: uses weighted by loop depth against the cost of the loads
// and stores at entry, exit and around calls.
RegisterPlan plan_registers(const Function& function);

struct LiveGenerator::Impl {
    Impl(std::size_t function_count, const LiveGeneratorInputs& in, jit::Abi abi)
        : inputs(in), emitter(abi), routines(host_routines(abi)) {
        start_labels.reserve(function_count);
        for (std::size_t i = 0; i < function_count; ++i) start_labels.push_back(emitter.a().newLabel());
        started.assign(function_count, false);
        call_targets = std::make_unique<std::deque<std::uint64_t>>();
    }

    x86::Assembler& a() { return emitter.a(); }

    LiveGeneratorInputs inputs;
    jit::Emitter emitter;
    const HostRoutines& routines;
    std::string function_name;
    std::unordered_map<std::string, asmjit::Label> labels;
    std::vector<asmjit::Label> start_labels;
    std::vector<bool> started;
    std::vector<std::size_t> local_calls;
    std::vector<SwitchRecord> function_switches;
    std::vector<SwitchRecord> switches;
    std::vector<std::unique_ptr<std::uint64_t[]>> tables;
    struct PendingReference {
        std::uint16_t section;
        std::uint32_t offset;
        std::uint64_t* target;
    };
    std::vector<PendingReference> reference_sites;
    std::multimap<std::size_t, std::uint64_t*> import_sites;
    std::vector<SwitchErrorSite> switch_errors;
    std::unique_ptr<std::deque<std::uint64_t>> call_targets;
    bool branch_open = false;
    asmjit::Label open_branch;
    bool in_function = false;
    RegisterPlan next_plan;  // for the next begin_function
    RegisterPlan plan;       // of the function being generated

    // Writes the held registers back to the context / reads them from it.
    void spill();
    void reload();
};

// Operand access shared by the structural and data operations.
class OperandAccess {
public:
    OperandAccess(x86::Assembler& a, const RegisterPlan& plan, const InstructionOperands& o)
        : a_(a), plan_(plan), o_(o) {}
    // Register number named by a general or float register kind.
    int reg_of(OperandKind kind) const;
    bool writes_zero_register(OperandKind kind) const;
    // Reads an integer view of the operand into `dst` (64-bit); false when the kind is refused.
    bool load(const x86::Gp& dst, OperandKind kind);
    // Writes `src`: 64 bits to general, raw and double kinds and hi/lo/condition, 32 bits to the
    // single and word kinds. Writes to register 0 produce nothing.
    bool store(const x86::Gp& src, OperandKind kind);
    // Memory operand of a float register slot or word (for float instructions).
    bool float_mem(OperandKind kind, x86::Mem& out);

    // The host register holding a general register kind, if the plan holds it.
    std::optional<x86::Gp> host(OperandKind kind) const;
    // A general register, immediate or zero kind as an instruction operand: the host register,
    // the context slot (qword or dword) or an immediate (r0 and Zero give 0). None for other kinds.
    std::optional<asmjit::Operand> operand(OperandKind kind, bool wide);

private:
    x86::Mem word_mem(int fpr);
    x86::Assembler& a_;
    const RegisterPlan& plan_;
    const InstructionOperands& o_;
};

}  // namespace Zovigen
