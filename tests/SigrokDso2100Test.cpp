// The sigrok source against an imitated DSO-2100 on a parallel port, which
// libsigrok's own hung-chang-dso-2100 driver reaches through the real
// libieee1284 and ppdev, served by umockdev's preload library (the test runs
// under it). The driver finds and opens the scope, but sends its samples in
// packets that claim 4294967295 of them, so a read is refused.
#include "Dso2100Imitation.h"
#include "SigrokReads.h"

#include <gtest/gtest.h>
#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string deviceName = std::string("hung-chang-dso-2100:conn=") + Dso2100Imitation::port;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The counts of the packets that the driver sends in a capture of channel
// A, read by libsigrok in this process as sigrok-cli reads it, with the
// packets' samples left alone (taking them would read past their end).
std::vector<std::uint32_t> PacketCounts()
{
    // Kept for the process, as the module's helper keeps its own.
    static sr_context* context = nullptr;
    if (!context) {
        EXPECT_EQ(sr_init(&context), SR_OK);
    }
    sr_dev_driver* driver = nullptr;
    for (sr_dev_driver** each = sr_driver_list(context); *each; ++each)
        if (std::string((*each)->name) == "hung-chang-dso-2100")
            driver = *each;
    EXPECT_NE(driver, nullptr);
    EXPECT_EQ(sr_driver_init(context, driver), SR_OK);
    sr_config conn{SR_CONF_CONN, g_variant_ref_sink(g_variant_new_string(Dso2100Imitation::port))};
    GSList* options = g_slist_append(nullptr, &conn);
    GSList* found = sr_driver_scan(driver, options);
    g_slist_free(options);
    g_variant_unref(conn.data);
    std::vector<std::uint32_t> counts;
    if (!found)
        return counts;
    auto* device = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);
    EXPECT_EQ(sr_dev_open(device), SR_OK);
    auto* channelA = static_cast<sr_channel*>(sr_dev_inst_channels_get(device)->data);
    EXPECT_EQ(sr_dev_channel_enable(channelA, TRUE), SR_OK);
    sr_session* session = nullptr;
    sr_session_new(context, &session);
    sr_session_dev_add(session, device);
    sr_session_datafeed_callback_add(
        session,
        [](const sr_dev_inst*, const sr_datafeed_packet* packet, void* counted) {
            if (packet->type == SR_DF_ANALOG)
                static_cast<std::vector<std::uint32_t>*>(counted)->push_back(
                    static_cast<const sr_datafeed_analog*>(packet->payload)->num_samples);
        },
        &counts);
    EXPECT_EQ(sr_session_start(session), SR_OK);
    sr_session_run(session);
    sr_session_destroy(session);
    // Not sr_exit(), which would close the device a second time (the
    // driver's dev_clear), as the module's helper never calls it either.
    sr_dev_close(device);
    return counts;
}

// The driver sends a frame of 1000 samples as 6 before its trigger packet
// and 994 after, each packet with a count of 4294967295 (push_samples() in
// src/hardware/hung-chang-dso-2100/protocol.c counts down to -1 before it
// sets the count): the reason why the module refuses its reads.
TEST(SigrokDso2100Test, TheDriverSendsEachPacketWithACountOf4294967295)
{
    Dso2100Imitation scope;
    scope.SetInput(1, [](double t) { return std::sin(2 * M_PI * 1e3 * t); });
    EXPECT_EQ(PacketCounts(), std::vector<std::uint32_t>({4294967295, 4294967295}));
    const std::vector<int> mailbox = scope.Mailbox();
    EXPECT_NE(std::find(mailbox.begin(), mailbox.end(), 0x99), mailbox.end()) << "never looked for the trigger";
}

// The driver finds the scope (its lines read 0x55) and opens it (its
// mailbox tells it idle); then each read fails at once, before a capture,
// saying why.
TEST(SigrokDso2100Test, TheScopeOpensAndEachReadIsRefusedAtOnceSayingWhy)
{
    Dso2100Imitation scope;
    SigrokDevice device(deviceName);
    ASSERT_TRUE(device.DataReady());
    for (int channel = 1; channel <= 2; ++channel) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(ReadFailure(device, channel),
            "QUORVAL_DEVICE=" + deviceName
                + ": its driver hung-chang-dso-2100 (libsigrok 0.5.2) sends its samples with a count of 4294967295 "
                  "in every packet, so none can be taken.");
        EXPECT_LT(SecondsSince(start), 0.5);
    }
    // The opening found the scope idle and wrote it nothing; nor did a read.
    EXPECT_EQ(scope.Mailbox(), std::vector<int>{});
}

// A scope switched off, or its cable pulled: its lines read 0, so the driver
// does not find it, and the read says so at once.
TEST(SigrokDso2100Test, ASilentScopeIsNotFound)
{
    Dso2100Imitation scope;
    scope.Silence();
    SigrokDevice device(deviceName, 1s);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 1),
        "No oscilloscope found for QUORVAL_DEVICE=" + deviceName
            + ": is it plugged in, and may this user open it (udev rules of libsigrok4)?");
    EXPECT_LT(SecondsSince(start), 0.5);
}

} // namespace
