#include "ScopeLink.h"

#include "QuorvalImports.h"

namespace {
// Static storage: every slot is zero until the library writes it.
TCaptureRecord record;
} // namespace

const TCaptureRecord& ScopeLink::CaptureRecord = record;

void ScopeLink::ReadCh1()
{
    ::ReadCh1(&record.SampleRate);
}

void ScopeLink::ReadCh2()
{
    ::ReadCh2(&record.SampleRate);
}

bool ScopeLink::DataReady()
{
    // Only the one result byte counts, and any non-zero value means ready.
    return ::DataReady() != 0;
}
