#include "SigrokDevice.h"

#include "BoundedWorker.h"
#include "CountMapping.h"
#include "DeviceSession.h"
#include "SigrokLog.h"

#include <algorithm>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

constexpr auto retryAfter = 3s;        // a failed open is not retried sooner: a rescan can take long
constexpr auto connectionWatch = 20ms; // how often a waiting call looks whether the connection was lost

} // namespace

SigrokDevice::SigrokDevice(std::string device, Clock::duration bound)
    : name(std::move(device))
    , bound(bound)
    , session(std::make_shared<DeviceSession>(name, bound))
{
    ListenToLibsigrok();
}

SigrokDevice::~SigrokDevice()
{
    // A worker still waiting for the device keeps the session, and closes
    // the device if it ever ends.
    if (pending.valid() && pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    // Closing talks to the device too, and is bounded like the rest.
    OnWorker<std::shared_ptr<ChannelReading>>([session = session] {
        session->Close();
        return std::shared_ptr<ChannelReading>();
    }).wait_for(bound);
}

bool SigrokDevice::DataReady()
{
    try {
        RunBounded([](DeviceSession& opened, Clock::time_point /*deadline*/) {
            opened.Open();
            return std::shared_ptr<ChannelReading>();
        });
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void SigrokDevice::Read(int channel, std::int32_t* record)
{
    const std::shared_ptr<ChannelReading> reading = RunBounded(
        [channel](DeviceSession& opened, Clock::time_point deadline) { return opened.Read(channel, deadline); });
    WriteCapture({reading->sampleRate, reading->span, reading->bottom, reading->volts}, record);
}

std::shared_ptr<ChannelReading> SigrokDevice::RunBounded(Job job)
{
    if (pending.valid()) {
        // A worker given up for a lost connection only has libsigrok's own
        // retries to finish (rigol-ds asks for *OPC? 100 times, 10 ms apart).
        if (givenUpForALostConnection)
            pending.wait_until(givenUpAt + bound);
        if (pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            pending = {}; // what the abandoned worker got is out of date
        } else if (Clock::now() - givenUpAt < GracePeriod()) {
            Fail("the device is still busy with a request that it did not answer within " + Milliseconds(bound)
                + ". It is opened afresh once it answers, or " + Milliseconds(GracePeriod())
                + " after the request was given up at the latest");
        } else {
            // A scope gone from the network without closing the connection
            // leaves its worker waiting in a receive with no timeout. That
            // worker keeps its session to itself, and closes it if it ever
            // returns; the device is opened afresh in a session of its own.
            pending = {};
            session = std::make_shared<DeviceSession>(name, bound);
        }
    }
    if (!session->IsOpen() && !openFailure.empty() && Clock::now() - failedAt < retryAfter)
        throw std::runtime_error(openFailure);

    const Clock::time_point deadline = Clock::now() + bound;
    session->worker = std::thread::id();
    pending = OnWorker<std::shared_ptr<ChannelReading>>(
        [session = session, job = std::move(job), deadline] { return job(*session, deadline); });
    const Waited waited = WaitForWorker(deadline);
    if (waited != Waited::done) {
        session->abandoned = true;
        givenUpAt = Clock::now();
        givenUpForALostConnection = waited == Waited::connectionLost;
    }
    if (waited == Waited::connectionLost)
        Fail("the device closed the connection during the read;" + WhatLibsigrokSaid(session->worker));
    if (waited == Waited::late)
        Fail("the device did not answer within " + Milliseconds(bound) + ". Until it does, for at most "
            + Milliseconds(GracePeriod()) + ", it is reported busy; then it is opened afresh");
    std::future<std::shared_ptr<ChannelReading>> done = std::move(pending);
    try {
        std::shared_ptr<ChannelReading> reading = done.get();
        openFailure.clear();
        return reading;
    } catch (const OpenFailure& failure) {
        openFailure = failure.what();
        failedAt = Clock::now();
        throw;
    }
}

// libsigrok's drivers retry a lost connection for a while before they give
// up (rigol-ds for a second), but its transport logs the loss at once on the
// worker's thread: the read fails then.
SigrokDevice::Waited SigrokDevice::WaitForWorker(Clock::time_point deadline)
{
    for (;;) {
        if (pending.wait_until(std::min(deadline, Clock::now() + connectionWatch)) == std::future_status::ready)
            return Waited::done;
        if (ConnectionLost(session->worker))
            return Waited::connectionLost;
        if (Clock::now() >= deadline)
            return Waited::late;
    }
}

void SigrokDevice::Fail(const std::string& cause) const
{
    throw std::runtime_error("QUORVAL_DEVICE=" + name + ": " + cause + ".");
}
