// What the fault guard adds to one call of the link library: an empty call
// with and without the guard. The floor beside it is the eight sigaction
// calls that installing and restoring the four handlers cannot do without.
#include "FaultGuard.h"

#include <benchmark/benchmark.h>

#include <csignal>

namespace {

[[gnu::noinline]] void emptyCall(void* context)
{
    benchmark::DoNotOptimize(context);
}

void UnguardedCall(benchmark::State& state)
{
    void (*volatile call)(void*) = emptyCall;
    for ([[maybe_unused]] auto _ : state)
        call(nullptr);
}
BENCHMARK(UnguardedCall);

void GuardedCall(benchmark::State& state)
{
    for ([[maybe_unused]] auto _ : state)
        ScopeLink::CallGuarded(emptyCall, nullptr);
}
BENCHMARK(GuardedCall);

void EightSigactions(benchmark::State& state)
{
    struct sigaction previous { };
    for ([[maybe_unused]] auto _ : state)
        for (int i = 0; i < 4; ++i) {
            sigaction(SIGSEGV, nullptr, &previous);
            sigaction(SIGSEGV, &previous, nullptr);
        }
}
BENCHMARK(EightSigactions);

} // namespace

BENCHMARK_MAIN();
