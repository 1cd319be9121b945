// StrFormat against snprintf on the same texts. The snprintf side formats
// into a stack buffer and then makes a str of it, which is what engine code
// did before type-safe formatting; the bare snprintf run shows the C
// library alone. Compare each StrFormat_* figure with its Snprintf_* pair.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/base/str.h"

using TR50::str;
using TR50::StrFormat;

namespace {

// Held as a str, so the StrFormat runs pass it as it is, while the snprintf runs have to go
// through c_str().
const str kName("Hero");
const char* kFile = "assets/scenes/kitchen.xml";

void StrFormat_Ints(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        // The arguments change with i on each pass, so the text is not a constant and its numbers
        // gain digits as the run goes on.
        str s = StrFormat("Sprites: %d Mem: %dkB Frame %d", i, i * 3, i + 7);
        benchmark::DoNotOptimize(s);
        ++i;
    }
}
BENCHMARK(StrFormat_Ints);

void Snprintf_Ints(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        char buffer[256];
        int n = snprintf(buffer, sizeof(buffer), "Sprites: %d Mem: %dkB Frame %d", i, i * 3, i + 7);
        // snprintf returns the text's length without the terminator. That equals what the buffer
        // holds only while the text is under 256 characters, as it is here even with the longest
        // ints; a longer format would make n run past the buffer.
        str s(buffer, n);
        benchmark::DoNotOptimize(s);
        ++i;
    }
}
BENCHMARK(Snprintf_Ints);

void StrFormat_Mixed(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        str s = StrFormat("ERROR: Collada File %s has no root element. [%s] line %d, %4.1f FPS", kFile, kName, i,
                          59.94f);
        benchmark::DoNotOptimize(s);
        ++i;
    }
}
BENCHMARK(StrFormat_Mixed);

void Snprintf_Mixed(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        char buffer[256];
        // The width of 4 is just filled: 59.94 rounds to 59.9.
        int n = snprintf(buffer, sizeof(buffer), "ERROR: Collada File %s has no root element. [%s] line %d, %4.1f FPS",
                         kFile, kName.c_str(), i, 59.94);
        str s(buffer, n);
        benchmark::DoNotOptimize(s);
        ++i;
    }
}
BENCHMARK(Snprintf_Mixed);

void StrFormat_Numbered(benchmark::State& state)
{
    // Built before the loop, as is the place name, so making these two strs is not in the timed
    // figure.
    const str format("%1% found %2% coins in the %3%");
    const str place("garden");
    int i = 0;
    for (auto _ : state) {
        str s = StrFormat(format, kName, i, place);
        benchmark::DoNotOptimize(s);
        ++i;
    }
}
BENCHMARK(StrFormat_Numbered);

void Snprintf_Numbered(benchmark::State& state)
{
    const str place("garden");
    int i = 0;
    for (auto _ : state) {
        char buffer[256];
        // Standard C has no %1% form, so plain conversions take the arguments in the same order: i
        // = 5 gives "Hero found 5 coins in the garden".
        int n = snprintf(buffer, sizeof(buffer), "%s found %d coins in the %s", kName.c_str(), i, place.c_str());
        str s(buffer, n);
        benchmark::DoNotOptimize(s);
        ++i;
    }
}
BENCHMARK(Snprintf_Numbered);

void StrFormat_Widths(benchmark::State& state)
{
    // Unsigned to match %x; the %5d argument is cast back to int.
    unsigned int i = 0;
    for (auto _ : state) {
        str s = StrFormat("TrellocMutex.%08x [%-8s] %5d %.3f", i, "name", int(i), 0.125 * i);
        benchmark::DoNotOptimize(s);
        ++i;
    }
}
BENCHMARK(StrFormat_Widths);

void Snprintf_Widths(benchmark::State& state)
{
    unsigned int i = 0;
    for (auto _ : state) {
        char buffer[256];
        // For i = 10 the fields are 0000000a, "name" padded on the right to 8, 10 padded on the
        // left to 5, and 1.250.
        int n = snprintf(buffer, sizeof(buffer), "TrellocMutex.%08x [%-8s] %5d %.3f", i, "name", int(i), 0.125 * i);
        str s(buffer, n);
        benchmark::DoNotOptimize(s);
        ++i;
    }
}
BENCHMARK(Snprintf_Widths);

// Same text as Snprintf_Mixed but no str is made, so the gap between the two is the cost of the
// str.
void SnprintfBare_Mixed(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        char buffer[256];
        int n = snprintf(buffer, sizeof(buffer), "ERROR: Collada File %s has no root element. [%s] line %d, %4.1f FPS",
                         kFile, kName.c_str(), i, 59.94);
        // With no str reading the buffer, this is what keeps the formatted bytes in use.
        benchmark::DoNotOptimize(buffer);
        benchmark::DoNotOptimize(n);
        ++i;
    }
}
BENCHMARK(SnprintfBare_Mixed);

}  // namespace
