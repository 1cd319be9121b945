// Shared by the path benchmarks: the calling thread's CPU clock, and the
// loop that times a fresh load of a walk-mesh file with one query after it
// (the nav mesh is built at load, so the build is in the figure).
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "tests/support/pathfinder.h"

namespace TR50Bench {

inline double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Each iteration loads the bytes into a new mesh and asks for the route
// between the pair pick(i) gives; the counters are the p50 and worst
// first-query times. Answers how many queries found no route.
template <class Pick>
size_t TimeFirstQueries(benchmark::State& state, const std::vector<uint8_t>& bytes, Pick pick)
{
    std::vector<double> seconds;
    size_t i = 0, unfound = 0;
    TR50::TVec2 waypoint;
    for (auto _ : state) {
        const std::pair<TR50::TVec2, TR50::TVec2> pair = pick(i++);
        const double begin = ThreadSeconds();
        TR50::tMesh mesh;
        mesh.LoadFromBytes(bytes.data(), bytes.size());
        unfound += !TR50Test::Finder().FindShortestPath({pair.first, pair.second, false, &mesh}, waypoint);
        const double took = ThreadSeconds() - begin;
        state.SetIterationTime(took);
        seconds.push_back(took);
    }
    std::sort(seconds.begin(), seconds.end());
    if (!seconds.empty()) {
        state.counters["first_query_p50_ms"] = seconds[seconds.size() / 2] * 1e3;
        state.counters["first_query_ms"] = seconds.back() * 1e3;
    }
    return unfound;
}

}  // namespace TR50Bench
