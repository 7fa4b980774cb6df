// ScopeLink::DataReady against a library that leaves garbage above the one
// result byte (double/WideAnswer.cpp): the byte alone decides.
#include "ScopeLink.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace WideAnswer {
void SetRegister(std::uint32_t value);
}

TEST(ScopeLinkWideAnswer, OnlyTheLowByteOfTheRegisterCounts)
{
    const struct {
        std::uint32_t wholeRegister;
        bool ready;
    } cases[] = {
        {0xFFFFFF00, false},
        {0x12345600, false},
        {0x00000100, false},
        {0x80000000, false},
        {0xFFFFFF01, true},
        {0xA5A5A580, true},
        {0x000000FF, true},
    };
    for (const auto& c : cases) {
        WideAnswer::SetRegister(c.wholeRegister);
        EXPECT_EQ(ScopeLink::DataReady(), c.ready) << std::hex << "register 0x" << c.wholeRegister;
    }
}
