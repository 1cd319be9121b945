// Start-up to the first frame of the main menu: the whole game started in
// this process on the sample content (SDL's offscreen driver, GL), timed
// from EngineMain's call to the end of the first frame drawn with the main
// menu on top; against a bare program that opens a 1024 by 768 GL window
// and presents one cleared frame. Memory counters of the engine's runs:
// "first_peak_mb", the peak resident size of the first start (the peak is
// reset before it where the kernel allows, else the process's peak up to
// then), "rss_after_first_mb" and "rss_after_last_mb", the resident size
// after the first and the last start has shut down, and
// "growth_per_start_mb", what each further start added to it on average.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/base/settings.h"
#include "core/engine/enginemain.h"
#include "core/window/window.h"
#include "core/window/windowmanager.h"
#include "game/framework/gameshell.h"
#include "platform/display.h"
#include "platform/framework.h"
#include "platform/process.h"
#include "tests/support/samplegame.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point g_menuShown;
bool g_menuSeen = false;

// The game's render step; the first frame drawn with the main menu on top
// ends the run.
void RenderUntilMenu()
{
    TR50::OnGameRender();
    TR50::TWindowManager* windows = TR50::GetWindowManager();
    TR50::TWindow* top = windows ? windows->GetTopModal() : nullptr;
    if (!g_menuSeen && top && top->FindChild("menu", -1)) {
        g_menuSeen = true;
        g_menuShown = Clock::now();
        TR50::TFramework::Get().PostQuit(0);
    }
}

// A "Vm...:" line of /proc/self/status in MB; -1 when it cannot be read.
double StatusMb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::atof(line.c_str() + length) / 1024.0;
    return -1;
}

// Resets the process's peak resident size to its current size; false where
// the kernel does not allow it.
bool ResetPeak()
{
    FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (!file) return false;
    bool ok = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && ok;
}

// A private data folder for the runs (the log and the players' store).
std::string DataFolder()
{
    static std::string folder = [] {
        char pattern[] = "/tmp/bench_startup_XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

void BM_StartToMenu_Engine(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("XDG_DATA_HOME", DataFolder().c_str(), 1);
    double firstPeak = -1, afterFirst = -1, afterLast = -1;
    int starts = 0;
    for (auto _ : state) {
        if (starts == 0) ResetPeak();
        TR50::TFramework::Get().SetDisplay(TR50::CreateSdlDisplay());
        g_menuSeen = false;
        const Clock::time_point start = Clock::now();
        TR50Test::RunSampleGame("benchstartup", TILLORY_SOURCE_DIR, RenderUntilMenu);
        TR50::TFramework::Get().Reset();
        TR50::TFramework::Get().SetDisplay(nullptr);
        if (!g_menuSeen) {
            state.SkipWithError("the main menu was not reached (no GL window?)");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(g_menuShown - start).count());
        afterLast = StatusMb("VmRSS:");
        if (++starts == 1) {
            firstPeak = StatusMb("VmHWM:");
            afterFirst = afterLast;
        }
    }
    if (firstPeak < 0) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        firstPeak = double(usage.ru_maxrss) / 1024.0;
    }
    state.counters["first_peak_mb"] = firstPeak;
    state.counters["rss_after_first_mb"] = afterFirst;
    state.counters["rss_after_last_mb"] = afterLast;
    state.counters["growth_per_start_mb"] = starts > 1 ? (afterLast - afterFirst) / double(starts - 1) : 0.0;
}
BENCHMARK(BM_StartToMenu_Engine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartToMenu_Reference(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::unique_ptr<TR50::TDisplay> display = TR50::CreateSdlDisplay();
        bool ok = display->CreateWindow(TR50::TWindowDesc{"bench", "bench", 1024, 768});
        TR50::TDeviceSettings settings;
        settings.backBufferWidth = 1024;
        settings.backBufferHeight = 768;
        ok = ok && display->ApplyDevice(settings) && display->Clear(0xFF336699u);
        ok = ok && display->Present() == TR50::TPresentResult::Ok;
        const Clock::time_point shown = Clock::now();
        display.reset();
        if (!ok) {
            state.SkipWithError("no GL window on this machine");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
    }
}
BENCHMARK(BM_StartToMenu_Reference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
