// Unwinding through the frames of generated code with the platform's own unwinder: a stack walk
// from a routine the code calls reaches the frames beyond the code, and an exception thrown there
// reaches the caller's handler, both from the function's own range and from a range that runs in
// the frame another range built.
#include <gtest/gtest.h>

#include <unwind.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "translator/jit/jit_code.h"

namespace {

namespace x86 = asmjit::x86;
using Zovigen::jit::Emitter;
using Zovigen::jit::ExecutableMemory;
using Zovigen::jit::kHostAbi;

struct Walk {
    std::vector<std::uintptr_t> ips;
};
Walk* g_walk = nullptr;
bool g_throw = false;

_Unwind_Reason_Code record_frame(_Unwind_Context* context, void* arg) {
    static_cast<Walk*>(arg)->ips.push_back(_Unwind_GetIP(context));
    return static_cast<Walk*>(arg)->ips.size() < 64 ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// The routine generated code calls: walks the stack, or throws.
void routine() {
    if (g_throw) throw std::runtime_error("from the routine");
    _Unwind_Backtrace(record_frame, g_walk);
}

// The generated function: its frame, then the call either at once or from a second range that
// the function jumps to (code that runs in the frame without building it).
ExecutableMemory generate(bool from_second_range) {
    Emitter emitter(kHostAbi);
    auto& a = emitter.a();
    const asmjit::Label start = a.newLabel();
    const asmjit::Label second = a.newLabel();
    a.bind(start);
    emitter.add_frame_range(start, true);
    emitter.enter_frame();
    if (from_second_range) {
        a.jmp(second);
        a.int3();
    } else {
        emitter.call_absolute(reinterpret_cast<const void*>(&routine));
        emitter.leave_frame_and_return();
    }
    a.bind(second);
    emitter.add_frame_range(second, false);
    if (from_second_range) emitter.call_absolute(reinterpret_cast<const void*>(&routine));
    emitter.leave_frame_and_return();
    return emitter.finish();
}

// The test's own frame, kept apart so the walk must pass the generated one to reach it.
[[gnu::noinline]] void run(const ExecutableMemory& code) {
    reinterpret_cast<void (*)()>(code.data())();
    asm volatile("" ::: "memory");
}

TEST(JitUnwind, WalksAndExceptionsPassGeneratedFrames) {
    for (bool from_second_range : {false, true}) {
        SCOPED_TRACE(from_second_range ? "second range" : "function's own range");
        ExecutableMemory code = generate(from_second_range);
        ASSERT_TRUE(code);
        const auto begin = reinterpret_cast<std::uintptr_t>(code.data());
        const auto end = begin + code.size();

        Walk walk;
        g_walk = &walk;
        g_throw = false;
        run(code);
        std::size_t inside = walk.ips.size();
        for (std::size_t i = 0; i < walk.ips.size(); ++i)
            if (walk.ips[i] > begin && walk.ips[i] <= end) inside = i;
        ASSERT_LT(inside, walk.ips.size()) << "the walk never reached the generated frame";
        // Past it: run(), this test and the test framework's frames.
        EXPECT_GE(walk.ips.size() - inside - 1, 3u);

        g_throw = true;
        bool caught = false;
        try {
            run(code);
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "from the routine";
        }
        EXPECT_TRUE(caught);
        g_throw = false;
    }
}

}  // namespace
