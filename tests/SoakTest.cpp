// Many reads, alternating the two channels, on the simulated scope library:
// Memo1 holds exactly 25 lines after each one, and resident memory does not
// grow once the program has settled (after the first 1,000 reads).
// Usage: SoakTest [READS]   (10,000 by default)
#include "TApplication.h"
#include "TForm1.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace {

constexpr long settledAfterReads = 1000;
constexpr double allowedGrowthMiB = 2.0;

double residentMiB()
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
    TApplication application(argc, argv); // cppcheck-suppress unreadVariable ; it runs the program's Qt
    TForm1 form;
    form.show();

    double settled = 0;
    for (long read = 1; read <= reads; ++read) {
        (read % 2 ? form.Button1 : form.Button3)->click();
        QCoreApplication::processEvents();
        const qsizetype lines = form.Memo1->toPlainText().count(u'\n');
        if (lines != 25) {
            std::printf("FAIL: Memo1 holds %lld lines after read %ld\n", static_cast<long long>(lines), read);
            return 1;
        }
        if (read == settledAfterReads)
            settled = residentMiB();
    }
    const double final = residentMiB();
    std::printf("reads: %ld, resident after %ld reads: %.1f MiB, at the end: %.1f MiB\n", reads, settledAfterReads,
        settled, final);
    if (reads >= settledAfterReads && final - settled > allowedGrowthMiB) {
        std::printf("FAIL: resident memory grew by %.1f MiB\n", final - settled);
        return 1;
    }
    return 0;
}
