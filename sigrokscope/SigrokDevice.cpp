// The sigrok module's capture source, which sends each call to its helper
// process and bounds it there.
#include "SigrokDevice.h"

#include "FailureWords.h"

#include <algorithm>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

constexpr auto retryAfter = 3s; // a failed open is not retried sooner: a rescan can take long

} // namespace

SigrokDevice::SigrokDevice(std::string device, Clock::duration bound)
    : name(std::move(device))
    , bound(bound)
{
}

SigrokDevice::~SigrokDevice()
{
    helper.End(Clock::now() + std::min(bound, HelperProcess::endWait));
}

bool SigrokDevice::DataReady()
{
    try {
        Call({});
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void SigrokDevice::Read(int channel, std::int32_t* record)
{
    HelperProtocol::Request request;
    request.kind = HelperProtocol::Request::Kind::read;
    request.channel = channel;
    if (channel == 1 || channel == 2) {
        const std::optional<KeptWindow>& kept = keptWindows[std::size_t(channel - 1)];
        request.hasKeptWindow = kept.has_value();
        request.keptWindow = kept.value_or(KeptWindow{});
    }
    const HelperProtocol::Reply& reply = Call(request);
    if (channel == 1 || channel == 2)
        keptWindows[std::size_t(channel - 1)] = reply.keptWindow;
    WriteCapture({reply.sampleRate, reply.span, reply.bottom, reply.volts}, record);
}

const HelperProtocol::Reply& SigrokDevice::Call(HelperProtocol::Request request)
{
    using HelperProtocol::Outcome;
    const Clock::time_point deadline = Clock::now() + bound;
    if (!helper.Running() && !openFailure.empty() && Clock::now() - failedAt < retryAfter)
        throw std::runtime_error(openFailure);
    // A helper grown too large closes its device as at the program's end,
    // and is given no more of the call's time for it than there.
    if (helper.Running() && helper.ResidentBytes() > residentLimit)
        helper.End(std::min(deadline, Clock::now() + HelperProcess::endWait));
    if (!helper.Running())
        StartHelper();

    request.allowedMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const HelperProcess::Received received
        = helper.Send(request) ? helper.Receive(lastReply, deadline) : HelperProcess::Received::ended;
    if (received == HelperProcess::Received::late) {
        helper.Kill();
        Fail("the device did not answer within " + Milliseconds(bound));
    }
    if (received == HelperProcess::Received::ended) {
        const std::string how = helper.Reap(deadline);
        Fail("libsigrok's " + name.substr(0, name.find(':')) + " driver ended" + (how.empty() ? "" : " with " + how));
    }
    switch (lastReply.outcome) {
    case Outcome::opened:
    case Outcome::read:
        openedBefore = true;
        openFailure.clear();
        return lastReply;
    case Outcome::openFailed:
        helper.Kill();
        openFailure = lastReply.text;
        failedAt = Clock::now();
        throw std::runtime_error(lastReply.text);
    case Outcome::connectionLost:
        helper.Kill();
        Fail("the device closed the connection during the read;" + lastReply.text);
    case Outcome::deviceGone:
        helper.Kill();
        Fail("the device was disconnected; plug it in again to read it");
    case Outcome::failed:
        break;
    }
    helper.Kill();
    throw std::runtime_error(lastReply.text);
}

// The helper learns the device's name, the bound and whether to apply the
// name's settings from its arguments.
void SigrokDevice::StartHelper()
{
    try {
        helper.Start({name, std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()),
            openedBefore ? "keep-settings" : "apply-settings"});
    } catch (const std::runtime_error& failure) {
        Fail(failure.what());
    }
}

void SigrokDevice::Fail(const std::string& cause) const
{
    throw std::runtime_error(DeviceFailure(name, cause));
}
