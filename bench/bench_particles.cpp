// One update of 10,000 live particles through the Lua particle system (the
// script's Update and the compiled update program: position plus velocity by
// the time step, age, colour faded over age, expiry by age) against a plain
// C++ loop over structs doing the same arithmetic. The ratio of the two
// figures is the cost of the particle programs (printed at the end as the
// ratio line); "allocs/update" and "allocs/particle" count the heap
// allocations one engine update makes.
#include <benchmark/benchmark.h>

#include <vector>

#include "alloccount.h"
#include "core/anim/luaparticlesystem.h"

using namespace TR50;

namespace {

constexpr int kParticles = 10000;
constexpr int kStepMs = 16;

// Fades run over very long durations so that every update interpolates, and
// nothing expires while measured: the work per update stays the same.
const char kScript[] =
    "pAge = Allocate(1)\n"
    "pVelocity = Allocate(2)\n"
    "pVelocity:Init(Vec2(30, -20))\n"
    "pPosition:Anim(pPosition + fTimeScale(pVelocity))\n"
    "pAge:Anim(pAge + fAge())\n"
    "pColor:Anim(fFade(pAge, Color(1, 1, 1, 1), 1e9, Color(1, 0.5, 0, 0.5), 1e9, Color(0, 0, 0, 0)))\n"
    "Anim(fExpire(fGreater(pAge, 1e12)))\n"
    "SetNumParticles(10000)\n"
    "CreateParticles(10000)\n"
    "function Update(s) end\n";

void BM_Particles_Engine(benchmark::State& state)
{
    TLuaParticleSystem system;
    system.Init(kScript);
    if (system.GetParticleCount() != kParticles) {
        state.SkipWithError("the script did not make its particles");
        return;
    }
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = TR50Bench::ThreadAllocations();
        system.Update(kStepMs);
        allocations += TR50Bench::ThreadAllocations() - before;
    }
    if (system.GetParticleCount() != kParticles)
        state.SkipWithError("particles expired while measured");
    const double updates = double(state.iterations());
    state.counters["allocs/update"] = double(allocations) / updates;
    state.counters["allocs/particle"] = double(allocations) / updates / kParticles;
    state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}
BENCHMARK(BM_Particles_Engine)->Unit(benchmark::kMicrosecond);

struct Particle {
    float position[2];
    float up[2];
    float scale;
    float color[4];
    float frame;
    float age;
    float velocity[2];
};

void Fade(const Particle& p, float out[4])
{
    static const float kColors[3][4] = {{1, 1, 1, 1}, {1, 0.5f, 0, 0.5f}, {0, 0, 0, 0}};
    static const float kDurations[2] = {1e9f, 1e9f};
    float t = p.age < 0 ? 0 : p.age;
    int j = 0;
    while (j < 2 && !(kDurations[j] > t)) {
        t -= kDurations[j];
        ++j;
    }
    for (int i = 0; i < 4; ++i)
        out[i] = j >= 2 ? kColors[2][i] : kColors[j][i] + (t / kDurations[j]) * (kColors[j + 1][i] - kColors[j][i]);
}

void BM_Particles_Reference(benchmark::State& state)
{
    std::vector<Particle> particles(kParticles, Particle{{0, 0}, {0, -1}, 1, {1, 1, 1, 1}, 0, 0, {30, -20}});
    for (auto _ : state) {
        const float seconds = float(kStepMs) / 1000.0f;
        for (size_t i = 0; i < particles.size();) {
            Particle& p = particles[i];
            p.position[0] += p.velocity[0] * seconds;
            p.position[1] += p.velocity[1] * seconds;
            p.age += float(kStepMs);
            Fade(p, p.color);
            if (p.age > 1e12f) {
                p = particles.back();
                particles.pop_back();
            } else {
                ++i;
            }
        }
        benchmark::DoNotOptimize(particles.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}
BENCHMARK(BM_Particles_Reference)->Unit(benchmark::kMicrosecond);

}  // namespace

