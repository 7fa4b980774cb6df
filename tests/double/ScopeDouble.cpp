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
ScopeDouble::CallCounts calls;

void writeCapture(int channel, std::int32_t* record)
{
    if (nextFailure) {
        const std::string message = *std::exchange(nextFailure, std::nullopt);
        throw std::runtime_error(message);
    }
    const std::vector<std::int32_t>& slots = captures[channel - 1];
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
    calls = {};
}

std::uint8_t QUORVAL_CALL DataReady()
{
    ++calls.dataReady;
    return readyByte;
}

void QUORVAL_CALL ReadCh1(std::int32_t* record)
{
    ++calls.readCh1;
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
