// The ratio line of an engine/reference pair: a program's main runs its
// benchmarks through a console reporter that also keeps the time of every
// run, and at the end prints, for each BM_<Name>_Engine that has a
// BM_<Name>_Reference, the median per-iteration time of each and their
// ratio (real and CPU time). Medians are taken over the repetitions, so on a
// busy machine run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true. Include in one file per
// program, which then uses TR50_BENCH_MAIN_WITH_RATIOS() instead of the
// library's main.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace TR50Bench {

class PairRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        // Each repetition's run, or (when only aggregates are reported)
        // the median the library computed over them.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            Times& t = m_times[run.run_name.function_name];
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                t.real.push_back(run.GetAdjustedRealTime());
                t.cpu.push_back(run.GetAdjustedCPUTime());
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                t.medianReal = run.GetAdjustedRealTime();
                t.medianCpu = run.GetAdjustedCPUTime();
                t.repetitions = size_t(run.repetitions);
            }
            t.unit = benchmark::GetTimeUnitString(run.time_unit);
        }
    }

    void Finalize() override {
        benchmark::ConsoleReporter::Finalize();
        const std::string engine = "_Engine", reference = "_Reference";
        for (const auto& [name, times] : m_times) {
            if (name.size() <= engine.size() || name.compare(name.size() - engine.size(), engine.size(), engine) != 0)
                continue;
            const std::string base = name.substr(0, name.size() - engine.size());
            const auto ref = m_times.find(base + reference);
            if (ref == m_times.end()) continue;
            const double re = times.Real(), rr = ref->second.Real();
            const double ce = times.Cpu(), cr = ref->second.Cpu();
            std::printf("%s: Engine/Reference ratio %.2fx real (%.3f / %.3f %s), %.2fx CPU; medians of %zu and %zu runs\n",
                        base.c_str(), rr > 0 ? re / rr : 0.0, re, rr, times.unit.c_str(), cr > 0 ? ce / cr : 0.0,
                        times.Count(), ref->second.Count());
        }
        std::fflush(stdout);
    }

private:
    struct Times {
        std::vector<double> real, cpu;
        double medianReal = 0, medianCpu = 0;
        size_t repetitions = 0;
        std::string unit;
        double Real() const { return real.empty() ? medianReal : Median(real); }
        double Cpu() const { return cpu.empty() ? medianCpu : Median(cpu); }
        size_t Count() const { return real.empty() ? repetitions : real.size(); }
    };

    static double Median(std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    }

    std::map<std::string, Times> m_times;
};

}  // namespace TR50Bench

#define TR50_BENCH_MAIN_WITH_RATIOS()                                       \
    int main(int argc, char** argv) {                                       \
        benchmark::Initialize(&argc, argv);                                 \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;   \
        TR50Bench::PairRatioReporter reporter;                              \
        benchmark::RunSpecifiedBenchmarks(&reporter);                       \
        benchmark::Shutdown();                                              \
        return 0;                                                           \
    }
