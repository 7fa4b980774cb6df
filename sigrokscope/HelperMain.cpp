// quorval-sigrok-helper: the sigrok module's libsigrok work, in a process of
// its own, so that a driver's crash, leak, hang or stray close stays out of
// the program that loaded the module. The module starts it beside itself
// (HelperProcess) and sends it requests on descriptor 3 (HelperProtocol.h);
// it opens its device once, and closes it once: at a failure, or when the
// module closes its end. Not for running by hand.
// Usage: quorval-sigrok-helper DEVICE BOUND_MS apply-settings|keep-settings
#include "DeviceSession.h"
#include "HelperProtocol.h"
#include "SigrokLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using HelperProtocol::helperSocket;
using HelperProtocol::Outcome;
using Clock = std::chrono::steady_clock;

void TellTheProgramOfALoss(bool deviceGone)
{
    HelperProtocol::Reply note;
    note.outcome = deviceGone ? Outcome::deviceGone : Outcome::connectionLost;
    note.text = WhatLibsigrokSaid();
    HelperProtocol::Send(helperSocket, note);
}

void TellTheProgramOfAStuckDriver(const std::string& failure)
{
    HelperProtocol::Reply note;
    note.outcome = Outcome::failed;
    note.text = failure;
    HelperProtocol::Send(helperSocket, note);
}

#ifdef QUORVAL_SIGROK_CRASH_CUE
// The tests' build only: a read aborts the helper while the file that
// QUORVAL_SIGROK_CRASH_CUE names exists, and removes the file first, so that
// the next helper reads again.
void CrashOnCue()
{
    const char* cue = std::getenv("QUORVAL_SIGROK_CRASH_CUE");
    if (cue && unlink(cue) == 0)
        std::abort();
}
#endif

HelperProtocol::Reply Carry(DeviceSession& session, const HelperProtocol::Request& request)
{
    HelperProtocol::Reply reply;
    try {
        if (request.kind == HelperProtocol::Request::Kind::open) {
            session.Open();
            reply.outcome = Outcome::opened;
            return reply;
        }
#ifdef QUORVAL_SIGROK_CRASH_CUE
        CrashOnCue();
#endif
        const int channel = request.channel;
        if (channel == 1 || channel == 2) {
            session.keptWindows[std::size_t(channel - 1)].reset();
            if (request.hasKeptWindow)
                session.keptWindows[std::size_t(channel - 1)] = request.keptWindow;
        }
        const std::shared_ptr<ChannelReading> reading // this read's alone: its samples are moved
            = session.Read(channel, Clock::now() + std::chrono::milliseconds(request.allowedMs));
        reply.outcome = Outcome::read;
        reply.sampleRate = reading->sampleRate;
        reply.span = reading->span;
        reply.bottom = reading->bottom;
        if (channel == 1 || channel == 2)
            reply.keptWindow = session.keptWindows[std::size_t(channel - 1)];
        reply.volts = std::move(reading->volts);
    } catch (const OpenFailure& failure) {
        reply.outcome = Outcome::openFailed;
        reply.text = failure.what();
    } catch (const std::runtime_error& failure) {
        reply.outcome = Outcome::failed;
        reply.text = failure.what();
    }
    return reply;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string settings = argc == 4 ? argv[3] : "";
    if (settings != "apply-settings" && settings != "keep-settings") {
        std::fputs("usage: quorval-sigrok-helper DEVICE BOUND_MS apply-settings|keep-settings\n"
                   "The sigrok module's helper process, which the module starts itself.\n",
            stderr);
        return 2;
    }
    // A send on a connection that the device has dropped fails the read
    // instead of ending the helper.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe, nullptr);

    const auto bound = std::chrono::milliseconds(std::strtoll(argv[2], nullptr, 10));
    // The module kills a helper that takes longer than the bound; one whose
    // module is gone ends itself a little later.
    const auto backstop = unsigned(std::chrono::ceil<std::chrono::seconds>(bound).count() + 2);
    ListenToLibsigrok();
    TellOfALossAtOnce(&TellTheProgramOfALoss);
    DeviceSession::TellOfAStuckDriverAtOnce(&TellTheProgramOfAStuckDriver);
    DeviceSession session(argv[1], bound, settings == "apply-settings");
    HelperProtocol::Packet packet;
    HelperProtocol::Request request;
    while (HelperProtocol::Receive(helperSocket, packet) && HelperProtocol::Unpack(packet, request)) {
        alarm(backstop);
        if (!HelperProtocol::Send(helperSocket, Carry(session, request)))
            break;
        alarm(0);
    }
    alarm(backstop);
    session.Close();
    return 0;
}
