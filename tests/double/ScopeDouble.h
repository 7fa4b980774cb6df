#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Control of the scriptable test double of the link library. Only tests call
// these; the program sees nothing but the three exports.
namespace ScopeDouble {

// What a read of `channel` (1 or 2) writes: slots 0 to slots.size() - 1.
// Slots above stay as they were.
void SetCapture(int channel, std::vector<std::int32_t> slots);

// The byte that DataReady answers.
void SetReadyByte(std::uint8_t answer);

// Makes the next read of either channel throw std::runtime_error(message)
// before it writes anything.
void FailNextRead(std::string message);

// The processor faults of a closed C library, which throws no C++ exception.
enum class Fault {
    NullWrite,      // a write through a null pointer
    DivisionByZero, // an integer division by zero
    StackOverflow,  // recursion without end
};

// Raises the fault at once, from inside the library.
void RaiseFault(Fault fault);

// Makes the next call of any export fault in the given way. A read writes
// its first `slotsWrittenFirst` slots before it faults.
void FaultNextCall(Fault fault, std::size_t slotsWrittenFirst = 0);

struct CallCounts {
    int dataReady = 0;
    int readCh1 = 0;
    int readCh2 = 0;
};
CallCounts Calls();

// Back to the default captures, answer 0, no failure or fault and no calls
// counted.
void Reset();

// What a read writes until SetCapture says otherwise: 24 fixed slots per
// channel, so that tests driving the program from outside know the report.
std::vector<std::int32_t> DefaultCapture(int channel);

} // namespace ScopeDouble
