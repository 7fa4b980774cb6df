#include "ScopeLink.h"
#include "ScopeDouble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::vector<std::int32_t> slotsOf(const TCaptureRecord& record)
{
    std::vector<std::int32_t> slots(5001);
    std::memcpy(slots.data(), &record, sizeof record);
    return slots;
}

class ScopeLinkTest : public ::testing::Test {
protected:
    void SetUp() override { ScopeDouble::Reset(); }
};

// Must stay the first test of this program: the record is never cleared.
TEST_F(ScopeLinkTest, RecordIsAllZeroBeforeTheFirstRead)
{
    const std::vector<std::int32_t> slots = slotsOf(ScopeLink::CaptureRecord);
    EXPECT_TRUE(std::all_of(slots.begin(), slots.end(), [](std::int32_t s) { return s == 0; }));
}

TEST_F(ScopeLinkTest, ReadPassesSlotZeroAndTheLibraryFillsTheWholeRecord)
{
    std::vector<std::int32_t> full(5001);
    for (std::size_t k = 0; k < full.size(); ++k)
        full[k] = static_cast<std::int32_t>(k * 7) - 9;
    ScopeDouble::SetCapture(1, full);

    ScopeLink::ReadCh1();

    EXPECT_EQ(slotsOf(ScopeLink::CaptureRecord), full);
    EXPECT_EQ(ScopeLink::CaptureRecord.SampleRate, -9);
    EXPECT_EQ(ScopeLink::CaptureRecord.GndLevel, 5);
    EXPECT_EQ(ScopeLink::CaptureRecord.Samples[0], 12);
    EXPECT_EQ(ScopeLink::CaptureRecord.Samples[4997], 5000 * 7 - 9);
}

TEST_F(ScopeLinkTest, ReadOfChannel2OverwritesWhatChannel1LeftAndKeepsUnwrittenSlots)
{
    ScopeDouble::SetCapture(1, std::vector<std::int32_t>(30, 111));
    ScopeDouble::SetCapture(2, std::vector<std::int32_t>(10, -222));

    ScopeLink::ReadCh1();
    ScopeLink::ReadCh2();

    const std::vector<std::int32_t> slots = slotsOf(ScopeLink::CaptureRecord);
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_EQ(slots[k], -222) << "slot " << k;
    for (std::size_t k = 10; k < 30; ++k)
        EXPECT_EQ(slots[k], 111) << "slot " << k;

    ScopeLink::ReadCh1();
    EXPECT_EQ(slotsOf(ScopeLink::CaptureRecord)[0], 111);
}

TEST_F(ScopeLinkTest, EachOperationIsOneCallOfItsExportAndReadsNeverAskDataReady)
{
    ScopeLink::ReadCh1();
    ScopeLink::ReadCh2();
    ScopeLink::ReadCh2();
    ScopeDouble::CallCounts calls = ScopeDouble::Calls();
    EXPECT_EQ(calls.readCh1, 1);
    EXPECT_EQ(calls.readCh2, 2);
    EXPECT_EQ(calls.dataReady, 0);

    ScopeLink::DataReady();
    calls = ScopeDouble::Calls();
    EXPECT_EQ(calls.dataReady, 1);
    EXPECT_EQ(calls.readCh1 + calls.readCh2, 3);
}

TEST_F(ScopeLinkTest, AnyNonZeroByteCountsAsReady)
{
    for (const std::uint8_t answer : {1, 2, 0x7F, 0x80, 0xFE, 0xFF}) {
        ScopeDouble::SetReadyByte(answer);
        EXPECT_TRUE(ScopeLink::DataReady()) << "byte " << int(answer);
    }
    ScopeDouble::SetReadyByte(0);
    EXPECT_FALSE(ScopeLink::DataReady());
}

TEST_F(ScopeLinkTest, DataReadyLeavesTheRecordAlone)
{
    ScopeLink::ReadCh2();
    const std::vector<std::int32_t> before = slotsOf(ScopeLink::CaptureRecord);
    ScopeDouble::SetReadyByte(1);
    ScopeLink::DataReady();
    EXPECT_EQ(slotsOf(ScopeLink::CaptureRecord), before);
}

TEST_F(ScopeLinkTest, AFailureInsideTheLibraryPassesOutToTheCaller)
{
    ScopeLink::ReadCh1();
    const std::vector<std::int32_t> before = slotsOf(ScopeLink::CaptureRecord);
    ScopeDouble::FailNextRead("scope went away");

    EXPECT_THROW(ScopeLink::ReadCh2(), std::runtime_error);
    EXPECT_EQ(slotsOf(ScopeLink::CaptureRecord), before);
}

} // namespace
