// The binding (ScopeLink) against the test double: what a read writes, what
// DataReady answers, how often each export is called. And the fault guard
// around each call, against a double that writes through a null pointer,
// divides by zero or recurses without end after writing a chosen number of
// slots (double/FaultCases.h, one table of faults shared with the Wine test):
// the exception and its message for each export and fault, the slots kept,
// the next call working.
#include "ScopeLink.h"
#include "FaultCases.h"
#include "FaultGuard.h"
#include "ScopeDouble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

// The record as the program starts, taken before any test runs: the record
// is never cleared, so a test that looked later would depend on the order.
const std::vector<std::int32_t> recordAtStart = slotsOf(ScopeLink::CaptureRecord);

TEST_F(ScopeLinkTest, RecordIsAllZeroBeforeTheFirstRead)
{
    EXPECT_TRUE(std::all_of(recordAtStart.begin(), recordAtStart.end(), [](std::int32_t s) { return s == 0; }));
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

struct Operation {
    const char* name;
    std::function<void()> call;
    int channel; // 0: DataReady, which writes no slot
};

const Operation operations[] = {
    {"ReadCh1", ScopeLink::ReadCh1, 1},
    {"ReadCh2", ScopeLink::ReadCh2, 2},
    {"DataReady", [] { ScopeLink::DataReady(); }, 0},
};

TEST_F(ScopeLinkTest, AFaultInsideTheLibraryBecomesAnExceptionAndTheNextCallWorks)
{
    for (const Operation& operation : operations) {
        for (const FaultCase& fault : faultCases) {
            SCOPED_TRACE(std::string(operation.name) + ", " + fault.name);
            ScopeDouble::Reset();
            ScopeDouble::SetCapture(1, std::vector<std::int32_t>(30, 11));
            ScopeLink::ReadCh1();
            ScopeDouble::SetCapture(1, std::vector<std::int32_t>(30, 1111));
            ScopeDouble::SetCapture(2, std::vector<std::int32_t>(30, -2222));
            const std::vector<std::int32_t> before = slotsOf(ScopeLink::CaptureRecord);

            ScopeDouble::FaultNextCall(fault.fault, 7);
            try {
                operation.call();
                ADD_FAILURE() << "no exception";
            } catch (const ScopeLink::LibraryFault& failure) {
                EXPECT_TRUE(std::regex_match(failure.what(), messageOf(fault, "libQuorvalDouble\\.so")))
                    << failure.what();
            }

            // What the read wrote before the fault stays; the rest is as it was.
            std::vector<std::int32_t> expected = before;
            if (operation.channel != 0)
                std::fill_n(expected.begin(), 7, operation.channel == 1 ? 1111 : -2222);
            EXPECT_EQ(slotsOf(ScopeLink::CaptureRecord), expected);

            ScopeLink::ReadCh2();
            EXPECT_EQ(ScopeLink::CaptureRecord.Samples[26], -2222);
            ScopeDouble::SetReadyByte(1);
            EXPECT_TRUE(ScopeLink::DataReady());
        }
    }
}

// A fault handled once is handled again: a guard page or a blocked signal
// left behind would end the process the second time.
TEST_F(ScopeLinkTest, RepeatedFaultsAreEachReported)
{
    for (int round = 0; round < 3; ++round)
        for (const FaultCase& fault : faultCases) {
            ScopeDouble::FaultNextCall(fault.fault);
            EXPECT_THROW(ScopeLink::ReadCh1(), ScopeLink::LibraryFault) << fault.name << ", round " << round;
        }
}

} // namespace
