// 10,000 textured, alpha-blended 32x32 quads per frame from one 256x256
// atlas on a 512 x 512 screen: through the renderer's draw cache and the GL
// device, against a minimal hand-written GL batcher drawing the same quads in
// the same process and context (quadbench.h). Each frame ends with glFinish
// so both figures are whole frame times.
#include "quadbench.h"

namespace {

constexpr int kScreen = 512;

TR50Bench::GlContext& Shared() {
    static TR50Bench::GlContext context(kScreen);
    return context;
}

void BM_Quads_Engine(benchmark::State& state) { TR50Bench::QuadsEngine(state, Shared(), kScreen, kScreen); }
BENCHMARK(BM_Quads_Engine)->Unit(benchmark::kMillisecond);

void BM_Quads_Reference(benchmark::State& state) { TR50Bench::QuadsReference(state, Shared(), kScreen, kScreen); }
BENCHMARK(BM_Quads_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
