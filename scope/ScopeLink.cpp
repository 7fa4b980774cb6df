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
    CallGuarded([](void*) { ::ReadCh1(&record.SampleRate); }, nullptr);
}

void ScopeLink::ReadCh2()
{
    CallGuarded([](void*) { ::ReadCh2(&record.SampleRate); }, nullptr);
}

bool ScopeLink::DataReady()
{
    std::uint8_t answer = 0;
    CallGuarded([](void* result) { *static_cast<std::uint8_t*>(result) = ::DataReady(); }, &answer);
    // Only the one result byte counts, and any non-zero value means ready.
    return answer != 0;
}
