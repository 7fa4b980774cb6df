#include "ScopeDouble.h"

#include "QuorvalImports.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

std::vector<std::int32_t> captures[2] = {ScopeDouble::DefaultCapture(1), ScopeDouble::DefaultCapture(2)};
std::uint8_t readyByte = 0;
std::optional<std::string> nextFailure;
struct PlannedFault {
    ScopeDouble::Fault fault;
    std::size_t slotsWrittenFirst;
};
std::optional<PlannedFault> nextFault;
ScopeDouble::CallCounts calls;

// The faults are raised by the processor, as in a C library. Nothing on the
// way from the export to them has a destructor that the guard's jump would
// skip. Marked so that neither the optimiser nor the sanitizers replace the
// fault with something else.
[[gnu::noinline]] void writeThroughNull()
{
    volatile std::int32_t* volatile target = nullptr;
    // cppcheck-suppress nullPointer ; the fault is the point
    *target = 1; // NOLINT(clang-analyzer-core.NullDereference): the fault is the point
}

volatile int dividend = 1;
volatile int zero = 0;
volatile int quotient = 0;
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void divideByZero()
{
    quotient = dividend / zero;
}

volatile int endOfRecursion = -1;        // never reached
[[gnu::noinline]] int recurse(int depth) // NOLINT(misc-no-recursion): the overflow is the point
{
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == endOfRecursion)
        return 0;
    return recurse(depth + 1) + frame[0];
}

void raisePlannedFault(ScopeDouble::Fault fault)
{
    switch (fault) {
    case ScopeDouble::Fault::NullWrite:
        writeThroughNull();
        break;
    case ScopeDouble::Fault::DivisionByZero:
        divideByZero();
        break;
    case ScopeDouble::Fault::StackOverflow:
        recurse(0);
        break;
    }
}

void writeCapture(int channel, std::int32_t* record)
{
    if (nextFailure) {
        const std::string message = *std::exchange(nextFailure, std::nullopt);
        throw std::runtime_error(message);
    }
    const std::vector<std::int32_t>& slots = captures[channel - 1];
    if (nextFault) {
        const PlannedFault planned = *std::exchange(nextFault, std::nullopt);
        std::copy_n(slots.begin(), std::min(planned.slotsWrittenFirst, slots.size()), record);
        raisePlannedFault(planned.fault);
    }
    std::copy(slots.begin(), slots.end(), record);
}

} // namespace

std::vector<std::int32_t> ScopeDouble::DefaultCapture(int channel)
{
    std::vector<std::int32_t> slots(24);
    if (channel == 1) {
        slots[0] = 100'000;
        slots[1] = 5'000;
        slots[2] = 128;
        for (std::int32_t i = 0; i < 21; ++i)
            slots[3 + static_cast<std::size_t>(i)] = 128 + 3 * i;
    } else {
        slots[0] = std::numeric_limits<std::int32_t>::max();
        slots[1] = std::numeric_limits<std::int32_t>::min();
        slots[2] = -5;
        for (std::int32_t i = 0; i < 21; ++i)
            slots[3 + static_cast<std::size_t>(i)] = -i;
    }
    return slots;
}

void ScopeDouble::SetCapture(int channel, std::vector<std::int32_t> slots)
{
    captures[channel - 1] = std::move(slots);
}

void ScopeDouble::SetReadyByte(std::uint8_t answer)
{
    readyByte = answer;
}

void ScopeDouble::FailNextRead(std::string message)
{
    nextFailure = std::move(message);
}

void ScopeDouble::RaiseFault(Fault fault)
{
    raisePlannedFault(fault);
}

void ScopeDouble::FaultNextCall(Fault fault, std::size_t slotsWrittenFirst)
{
    nextFault = PlannedFault{fault, slotsWrittenFirst};
}

ScopeDouble::CallCounts ScopeDouble::Calls()
{
    return calls;
}

void ScopeDouble::Reset()
{
    captures[0] = DefaultCapture(1);
    captures[1] = DefaultCapture(2);
    readyByte = 0;
    nextFailure.reset();
    nextFault.reset();
    calls = {};
}

// The variant that drives the program from outside, scripted by call: the
// first DataReady divides by zero, the second answers yes and the third no;
// the second read of channel 1 writes five slots and then writes through a
// null pointer, and the third throws a C++ exception.
std::uint8_t QUORVAL_CALL DataReady()
{
    ++calls.dataReady;
#ifdef SCOPE_DOUBLE_SCRIPTED
    if (calls.dataReady == 1)
        ScopeDouble::FaultNextCall(ScopeDouble::Fault::DivisionByZero);
    else if (calls.dataReady <= 3)
        readyByte = calls.dataReady == 2 ? 1 : 0;
#endif
    if (nextFault)
        raisePlannedFault(std::exchange(nextFault, std::nullopt)->fault);
    return readyByte;
}

void QUORVAL_CALL ReadCh1(std::int32_t* record)
{
    ++calls.readCh1;
#ifdef SCOPE_DOUBLE_SCRIPTED
    if (calls.readCh1 == 2)
        ScopeDouble::FaultNextCall(ScopeDouble::Fault::NullWrite, 5);
    else if (calls.readCh1 == 3)
        ScopeDouble::FailNextRead("The scope does not answer.");
#endif
    writeCapture(1, record);
}

// Left out of the variant that shows how the loader treats a library that
// lacks one of the three exports.
#ifndef SCOPE_DOUBLE_WITHOUT_READCH2
void QUORVAL_CALL ReadCh2(std::int32_t* record)
{
    ++calls.readCh2;
    writeCapture(2, record);
}
#endif
