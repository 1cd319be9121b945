// The main of every benchmark program: Google Benchmark's usual run, on the
// console, followed by one line per engine/reference pair with the ratio of
// their times. A pair is BM_<Name>_Engine and BM_<Name>_Reference with the
// same arguments, in one program. With repetitions the ratio is taken of the
// medians of the repetitions (run them interleaved at random on a busy
// machine); times are per iteration, in seconds, so the pair's display
// units do not matter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/memory.h"

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    if (n == 0) return 0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Times {
    std::vector<double> real, cpu;             // one per run
    std::vector<double> medianReal, medianCpu;  // the library's median, when repeated

    double Real() const { return medianReal.empty() ? Median(real) : medianReal.back(); }
    double Cpu() const { return medianCpu.empty() ? Median(cpu) : medianCpu.back(); }
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.error_occurred) continue;
            // Single runs, and the medians the library computes over
            // repetitions (the only rows with report_aggregates_only).
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            benchmark::BenchmarkName name = run.run_name;
            std::string& function = name.function_name;
            bool engine = EndsWith(function, "_Engine");
            if (!engine && !EndsWith(function, "_Reference")) continue;
            function.erase(function.size() - (engine ? 7 : 10));
            // A fixed iteration count says how long a side runs, not what it
            // measures: the pair is matched without it.
            name.iterations.clear();
            std::string key = name.str();
            if (!m_order.count(key)) m_order[key] = m_order.size();
            Times& t = engine ? m_engine[key] : m_reference[key];
            // Per iteration, in seconds.
            double seconds = 1.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            (median ? t.medianReal : t.real).push_back(run.GetAdjustedRealTime() * seconds);
            (median ? t.medianCpu : t.cpu).push_back(run.GetAdjustedCPUTime() * seconds);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::vector<std::pair<size_t, std::string>> keys;
        for (const auto& [key, index] : m_order) keys.emplace_back(index, key);
        std::sort(keys.begin(), keys.end());
        bool header = false;
        for (const auto& [index, key] : keys) {
            auto e = m_engine.find(key), r = m_reference.find(key);
            if (e == m_engine.end() || r == m_reference.end()) continue;
            const Times& engine = e->second;
            const Times& reference = r->second;
            double realRef = reference.Real(), cpuRef = reference.Cpu();
            if (!(realRef > 0) || !(cpuRef > 0)) continue;
            if (!header) {
                GetOutputStream() << "\nEngine / Reference (time per iteration, the median when repeated):\n";
                header = true;
            }
            char line[512];
            std::snprintf(line, sizeof line, "  %-40s %6.2fx real  %6.2fx CPU\n", key.c_str(),
                          engine.Real() / realRef, engine.Cpu() / cpuRef);
            GetOutputStream() << line;
        }
    }

private:
    static bool EndsWith(const std::string& s, const char* tail)
    {
        size_t n = std::strlen(tail);
        return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
    }

    std::map<std::string, size_t> m_order;
    std::map<std::string, Times> m_engine, m_reference;
};

}  // namespace

int main(int argc, char** argv)
{
    // The heap as the game sets it up.
    TR50::UseLargeMemoryPages();
    // Another output format asked for on the command line keeps the
    // library's own reporter (and no ratio lines).
    bool console = true;
    bool color = isatty(STDOUT_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0)
            console = std::strcmp(argv[i] + 19, "console") == 0;
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0)
            color = std::strcmp(argv[i] + 18, "true") == 0 || std::strcmp(argv[i] + 18, "yes") == 0 ||
                    (std::strcmp(argv[i] + 18, "auto") == 0 && color);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (console) {
        RatioReporter reporter(color ? benchmark::ConsoleReporter::OO_ColorTabular
                                     : benchmark::ConsoleReporter::OO_Tabular);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
