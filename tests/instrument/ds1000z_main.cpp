// The simulated scope as a program of its own: for the tests that drive the
// built program from outside, for the benchmarks, and to try the LAN path by
// hand. Prints its port, then serves until SIGTERM or SIGINT. After SIGUSR1
// it takes CH1's waveform query and never answers it. Each line on its
// standard input turns a knob or presses a key, and is answered with a line
// on its standard output, "ok" or what was wrong.
// CH1: a 0 V / 2 V square wave of 100 samples a period at 1 V/div;
// CH2: a 1 V sine of 200 samples a period at 0.5 V/div, offset +0.5 V.
#include "Ds1000zInstrument.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>

namespace {

const char usage[] = "usage: ds1000z-instrument [--series ds1000z|ds1000] [--port N]\n"
                     "Lines on its input, each answered with a line \"ok\":\n"
                     "  scale CHANNEL VOLTS_PER_DIVISION | offset CHANNEL VOLTS | show CHANNEL on|off\n"
                     "  timebase SECONDS_PER_DIVISION | sweep SECONDS | run | stop | single | vanish | back\n";

// Carries out one line of input; gives the answer, without its line end.
std::string Carry(Ds1000zInstrument& instrument, const std::string& line)
{
    std::istringstream words(line);
    std::string what;
    words >> what;
    int channel = 0;
    double value = 0;
    std::string state;
    const auto channelRead = [&] { return words >> channel && channel >= 1 && channel <= 4; };
    if (what == "scale" && channelRead() && words >> value && value > 0)
        instrument.SetVoltsPerDivision(channel, value);
    else if (what == "offset" && channelRead() && words >> value)
        instrument.SetOffset(channel, value);
    else if (what == "show" && channelRead() && words >> state && (state == "on" || state == "off"))
        instrument.Show(channel, state == "on");
    else if (what == "timebase" && words >> value && value > 0)
        instrument.SetTimebase(value);
    else if (what == "sweep" && words >> value && value >= 0)
        instrument.SetSweepTime(value);
    else if (what == "run")
        instrument.PressRun();
    else if (what == "stop")
        instrument.PressStop();
    else if (what == "single")
        instrument.PressSingle();
    else if (what == "vanish")
        instrument.Vanish();
    else if (what == "back")
        instrument.ComeBack();
    else
        return "not understood: \"" + line + "\"";
    return "ok";
}

} // namespace

int main(int argc, char* argv[])
{
    auto series = Ds1000zInstrument::Series::ds1000z;
    int port = 0;
    for (int k = 1; k < argc; k += 2) { // options and their values
        const std::string option = argv[k];
        const std::string value = k + 1 < argc ? argv[k + 1] : "";
        if (option == "--series" && (value == "ds1000z" || value == "ds1000"))
            series = value == "ds1000" ? Ds1000zInstrument::Series::ds1000 : Ds1000zInstrument::Series::ds1000z;
        else if (option == "--port" && !value.empty() && value.size() <= 5
            && value.find_first_not_of("0123456789") == std::string::npos && std::stoi(value) <= 65535)
            port = std::stoi(value);
        else {
            std::fputs(usage, option == "--help" ? stdout : stderr);
            return option == "--help" ? 0 : 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the instrument's threads start
    const int signalled = signalfd(-1, &signals, 0);

    Ds1000zInstrument instrument(series, port);
    instrument.SetChannel(1, {true, 1, 0, [](int k) { return k % 100 < 50 ? 0.0 : 2.0; }});
    instrument.SetChannel(2, {true, 0.5, 0.5, [](int k) { return std::sin(2 * std::numbers::pi * k / 200); }});
    std::printf("%d\n", instrument.Port());
    std::fflush(stdout);

    pollfd waits[2] = {{signalled, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    std::string input;
    while (poll(waits, 2, -1) > 0) {
        if (waits[0].revents != 0) {
            signalfd_siginfo received{};
            if (read(signalled, &received, sizeof received) != sizeof received || received.ssi_signo != SIGUSR1)
                return 0;
            instrument.SilenceAt(series == Ds1000zInstrument::Series::ds1000 ? ":WAV:DATA? CHAN1" : ":WAV:DATA?");
        }
        if (waits[1].revents == 0)
            continue;
        char buffer[256];
        const ssize_t length = read(STDIN_FILENO, buffer, sizeof buffer);
        if (length <= 0) {
            waits[1].fd = -1; // the end of the input: serve on, unattended
            continue;
        }
        input.append(buffer, std::size_t(length));
        for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
            std::printf("%s\n", Carry(instrument, input.substr(0, end)).c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
