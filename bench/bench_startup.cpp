// Start-up to the first frame of the first screen: the whole game started
// in this process on the sample content (SDL's offscreen driver, GL), timed
// from EngineMain's call to the end of the first frame drawn with the main
// menu, or (as here, where no player is ever made) the first start's name
// prompt, on top; against a bare program that opens a 1024 by 768 GL window
// and presents one cleared frame. The engine reports as counters the peak
// resident memory of its first start ("first_start_peak_mb": the process's
// peak once that start has ended), and what each later start in the same
// process adds to the heap in use after its shutdown ("growth_kb_per_start",
// from malloc's statistics, and "rss_growth_kb_per_start").
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// The game's render step; the first frame drawn with the main menu or the
// name prompt on top ends the run.
void RenderUntilMenu()
{
    TR50::OnGameRender();
    TR50::TWindowManager* windows = TR50::GetWindowManager();
    TR50::TWindow* top = windows ? windows->GetTopModal() : nullptr;
    if (!g_menuSeen && top && (top->FindChild("menu", -1) || top->FindChild("playername", -1))) {
        g_menuSeen = true;
        g_menuShown = Clock::now();
        TR50::TFramework::Get().PostQuit(0);
    }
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

// Bytes the heap has handed out and not had back.
double HeapInUseKb()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

// The process's resident size now.
double ResidentKb()
{
    long pages = 0, resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double PeakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_StartToMenu_Engine(benchmark::State& state)
{
    static double firstStartPeakMb = 0.0;
    std::vector<double> heapAfter, residentAfter;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("XDG_DATA_HOME", DataFolder().c_str(), 1);
    for (auto _ : state) {
        TR50::TFramework::Get().SetDisplay(TR50::CreateSdlDisplay());
        g_menuSeen = false;
        const Clock::time_point start = Clock::now();
        TR50Test::RunSampleGame("benchstartup", TILLORY_SOURCE_DIR, RenderUntilMenu);
        TR50::TFramework::Get().Reset();
        TR50::TFramework::Get().SetDisplay(nullptr);
        if (!g_menuSeen) {
            state.SkipWithError("neither the main menu nor the name prompt was reached (no GL window?)");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(g_menuShown - start).count());
        state.PauseTiming();
        if (firstStartPeakMb == 0.0)
            firstStartPeakMb = PeakResidentMb();
        heapAfter.push_back(HeapInUseKb());
        residentAfter.push_back(ResidentKb());
        state.ResumeTiming();
    }
    state.counters["first_start_peak_mb"] = firstStartPeakMb;
    // The first start leaves what lives for the whole process (libraries'
    // own state); from the second on, nothing should be left behind.
    if (heapAfter.size() > 2) {
        const double starts = double(heapAfter.size() - 2);
        state.counters["growth_kb_per_start"] = (heapAfter.back() - heapAfter[1]) / starts;
        state.counters["rss_growth_kb_per_start"] = (residentAfter.back() - residentAfter[1]) / starts;
    }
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
