#include "ScopeLink.h"

#include "FaultGuard.h"
#include "QuorvalImports.h"

namespace {
// Static storage: every slot is zero until the library writes it.
TCaptureRecord record;
} // namespace

const TCaptureRecord& ScopeLink::CaptureRecord = record;

// Each operation is one call of its export, under the fault guard: a fault
// inside the library comes out as ScopeLink::LibraryFault, and the record
// keeps whatever the library wrote before it.

void ScopeLink::ReadCh1()
{
    CallGuarded([] { ::ReadCh1(&record.SampleRate); });
}

void ScopeLink::ReadCh2()
{
    CallGuarded([] { ::ReadCh2(&record.SampleRate); });
}

bool ScopeLink::DataReady()
{
    const std::uint8_t answer = CallGuarded([] { return ::DataReady(); });
    // Only the one result byte counts, and any non-zero value means ready.
    return answer != 0;
}
