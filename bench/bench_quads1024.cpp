// The quad benchmark at the game's screen size, 1024 x 768: the same 10,000
// blended 32x32 quads (quadbench.h) spread over the whole screen, through
// the renderer's draw cache and the GL device against a hand-written GL
// batcher, each frame ending with glFinish, and prints their ratio. Its
// own program, since one process draws on one window size.
#include "quadbench.h"

namespace {

constexpr int kWidth = 1024, kHeight = 768;

TR50Bench::GlContext& Shared() {
    static TR50Bench::GlContext context(kWidth, kHeight);
    return context;
}

void BM_Quads1024_Engine(benchmark::State& state) { TR50Bench::QuadsEngine(state, Shared(), kWidth, kHeight); }
BENCHMARK(BM_Quads1024_Engine)->Unit(benchmark::kMillisecond);

void BM_Quads1024_Reference(benchmark::State& state) {
    TR50Bench::QuadsReference(state, Shared(), kWidth, kHeight);
}
BENCHMARK(BM_Quads1024_Reference)->Unit(benchmark::kMillisecond);

}  // namespace

