// Many reads of the device that QUORVAL_DEVICE names through the link
// library and its sigrok module, as a program calls them: the program's
// resident memory must not grow by 2 MiB or more from its 100th read to its
// last. scripts/bench runs it on the simulated DS1054Z (ds1000z-instrument)
// at 50 ms a division, where rigol-ds leaks at each poll of the scope's
// trigger; the helper process keeps that out of the program.
// Usage: SigrokSoak [READS]   (10,000 by default). Prints one line, which
// ends in FAIL if it failed.
#include "CaptureSlots.h"
#include "QuorvalImports.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr long settledAfterReads = 100;
constexpr double allowedGrowthMiB = 2.0;

double ResidentMiB()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char* argv[])
{
    const long reads = argc > 1 ? std::atol(argv[1]) : 10000;
    std::vector<std::int32_t> record(RecordSlots);
    long failed = 0;
    std::string lastFailure;
    double settled = 0;
    for (long read = 1; read <= reads; ++read) {
        try {
            ReadCh1(record.data());
        } catch (const std::runtime_error& failure) {
            ++failed;
            lastFailure = failure.what();
        }
        if (read == settledAfterReads)
            settled = ResidentMiB();
    }
    const double growth = ResidentMiB() - settled;
    const bool failing = growth >= allowedGrowthMiB || failed > 0;
    std::printf("%ld reads, %ld failed; resident after %ld reads: %.1f MiB, growth since: %.2f MiB%s%s%s\n", reads,
        failed, settledAfterReads, settled, growth, failed ? "; last failure: " : "", lastFailure.c_str(),
        failing ? "; FAIL" : "");
    return failing ? 1 : 0;
}
