// The vector-unit routines against the scalar model of the same operations, in one run.
#include <benchmark/benchmark.h>

#include <random>

#include "libzovi/src/base/rsp_vector.h"
#include "libzovi/src/base/tests/rsp_vector_model.h"

namespace {

// The fixed seed gives each benchmark the same operands, so the SIMD and scalar figures compare
// like with like. The state is passed to every call and carries over between iterations.
struct Inputs {
    RspVectorState state{};
    RspVector vs[64], vt[64];
    Inputs() {
        std::mt19937 rng(3);
        for (int i = 0; i < 64; ++i) {
            for (auto& l : vs[i].lane) l = static_cast<std::uint16_t>(rng());
            for (auto& l : vt[i].lane) l = static_cast<std::uint16_t>(rng());
        }
    }
};

// Taking the routine as a template argument makes the call target a compile-time constant, with no
// function pointer to load in the loop.
template <auto Routine>
void BM_Simd(benchmark::State& st) {
    Inputs in;
    RspVector vd;
    int i = 0;
    for (auto _ : st) {
        Routine(&in.state, vd, in.vs[i], in.vt[i]);
        benchmark::DoNotOptimize(vd);
        // The mask works because there are 64 operand pairs, a power of two: after 63 the index
        // returns to 0.
        i = (i + 1) & 63;
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
}

// Operation and selector are constants here too, so the compiler may resolve the model's choice of
// operation in advance.
template <model::Op Op, unsigned Sel>
void BM_Model(benchmark::State& st) {
    Inputs in;
    RspVector vd;
    int i = 0;
    for (auto _ : st) {
        model::run(Op, Sel, in.state, vd, in.vs[i], in.vt[i]);
        benchmark::DoNotOptimize(vd);
        i = (i + 1) & 63;
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
}

// Registered in pairs that must name the same operation. The model's selector is 15 minus the lane
// in the routine's name: lane 7 gives 8, lane 0 gives 15, lane 3 gives 12.
BENCHMARK(BM_Simd<rsp_mac_fraction_lane7>)->Name("vmacf/simd");
BENCHMARK(BM_Model<model::Op::MacF, 8>)->Name("vmacf/scalar");
BENCHMARK(BM_Simd<rsp_mac_mixed_lane7>)->Name("vmadn/simd");
BENCHMARK(BM_Model<model::Op::MadN, 8>)->Name("vmadn/scalar");
BENCHMARK(BM_Simd<rsp_mul_fraction_lane0>)->Name("vmulf/simd");
BENCHMARK(BM_Model<model::Op::MulF, 15>)->Name("vmulf/scalar");
BENCHMARK(BM_Simd<rsp_clip_low_lane7>)->Name("vcl/simd");
BENCHMARK(BM_Model<model::Op::Clip, 8>)->Name("vcl/scalar");
BENCHMARK(BM_Simd<rsp_mac_high_lane3>)->Name("vmadh/simd");
BENCHMARK(BM_Model<model::Op::MadH, 12>)->Name("vmadh/scalar");

}  // namespace
