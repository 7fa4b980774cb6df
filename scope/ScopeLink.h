#pragma once

#include "CaptureSlots.h"

#include <cstddef>
#include <cstdint>

// The capture record that the link library fills by position: 5001 signed
// 32-bit slots in native byte order, with no header and no gaps.
struct TCaptureRecord {
    std::int32_t SampleRate;           // slot 0, in Hz
    std::int32_t FullScale;            // slot 1, in mV
    std::int32_t GndLevel;             // slot 2, in counts
    std::int32_t Samples[SampleSlots]; // slots 3 to 5000; sample k lies in slot 3 + k
};

static_assert(sizeof(std::int32_t) == 4);
static_assert(sizeof(TCaptureRecord) == 20004, "the library writes 20,004 bytes");
static_assert(sizeof(TCaptureRecord) == RecordSlots * sizeof(std::int32_t));
static_assert(offsetof(TCaptureRecord, SampleRate) == 0);
static_assert(offsetof(TCaptureRecord, FullScale) == 4);
static_assert(offsetof(TCaptureRecord, GndLevel) == 8);
static_assert(offsetof(TCaptureRecord, Samples) == 12);

// The program's one point of contact with the scope link library. Each
// operation is exactly one call of the library's export of the same name. A
// failure inside the library passes out to the caller: a C++ exception as it
// is, a processor fault as ScopeLink::LibraryFault (FaultGuard.h).
namespace ScopeLink {

// Reads channel 1 into CaptureRecord.
void ReadCh1();
// Reads channel 2 into CaptureRecord.
void ReadCh2();
// Asks the library whether a capture is ready.
bool DataReady();

// The one capture record, all zeros until the first read. Only the library
// writes it, so the program sees it read-only.
extern const TCaptureRecord& CaptureRecord;

} // namespace ScopeLink
