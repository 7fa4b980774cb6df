#include "Ds1000zInstrument.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr int yReference = 127; // YREF: the DS1000Z's byte of the screen's centre

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%e", value);
    return text;
}

// The channel number of ":CHANn:...", or 0.
int ChannelOf(const std::string& command)
{
    if (command.rfind(":CHAN", 0) != 0 || command.size() < 6 || command[5] < '1' || command[5] > '4')
        return 0;
    return command[5] - '0';
}

void SendAll(int socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t now = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (now <= 0)
            return;
        sent += std::size_t(now);
    }
}

} // namespace

Ds1000zInstrument::Ds1000zInstrument(Series series, int port)
    : series(series)
    , port(port)
    , model(DefaultModel())
{
    channels[2].shown = channels[3].shown = false; // CH1 and CH2 on the screen
    Listen();
}

Ds1000zInstrument::~Ds1000zInstrument()
{
    StopServing();
}

std::string Ds1000zInstrument::DeviceName() const
{
    return "rigol-ds:conn=tcp-raw/127.0.0.1/" + std::to_string(port);
}

int Ds1000zInstrument::WaveformBytes() const
{
    return series == Series::ds1000 ? ds1000WaveformBytes : waveformBytes;
}

double Ds1000zInstrument::SampleRate() const
{
    const std::scoped_lock hold(lock);
    return WaveformBytes() / (divisions * timebase);
}

void Ds1000zInstrument::SetChannel(int number, Channel channel)
{
    const std::scoped_lock hold(lock);
    ChannelAt(number) = std::move(channel);
}

void Ds1000zInstrument::SetVoltsPerDivision(int number, double voltsPerDivision)
{
    const std::scoped_lock hold(lock);
    ChannelAt(number).voltsPerDivision = voltsPerDivision;
}

void Ds1000zInstrument::SetOffset(int number, double volts)
{
    const std::scoped_lock hold(lock);
    ChannelAt(number).offset = volts;
}

void Ds1000zInstrument::Show(int number, bool shown)
{
    const std::scoped_lock hold(lock);
    ChannelAt(number).shown = shown;
}

void Ds1000zInstrument::SetTimebase(double secondsPerDivision)
{
    const std::scoped_lock hold(lock);
    timebase = secondsPerDivision;
    sweepStart = std::chrono::steady_clock::now();
}

void Ds1000zInstrument::PressRun()
{
    const std::scoped_lock hold(lock);
    Run();
}

void Ds1000zInstrument::PressStop()
{
    const std::scoped_lock hold(lock);
    acquisition = Acquisition::stopped;
}

void Ds1000zInstrument::PressSingle()
{
    const std::scoped_lock hold(lock);
    Single();
}

std::string Ds1000zInstrument::TriggerStatus() const
{
    const std::scoped_lock hold(lock);
    return Status();
}

void Ds1000zInstrument::SilenceAt(const std::string& command)
{
    const std::scoped_lock hold(lock);
    silentAt = command;
}

void Ds1000zInstrument::Answer()
{
    const std::scoped_lock hold(lock);
    silentAt.clear();
    silenced = false;
    answered.notify_all();
}

void Ds1000zInstrument::CloseAt(const std::string& command)
{
    const std::scoped_lock hold(lock);
    closeAt = command;
}

void Ds1000zInstrument::SendDataInPieces(int bytes)
{
    const std::scoped_lock hold(lock);
    pieceBytes = bytes;
}

void Ds1000zInstrument::IdentifyAs(const std::string& otherModel)
{
    const std::scoped_lock hold(lock);
    model = otherModel;
}

void Ds1000zInstrument::AnswerWith(const std::string& query, const std::string& words)
{
    const std::scoped_lock hold(lock);
    chosenAnswers[query] = words;
}

void Ds1000zInstrument::ClearFaults()
{
    Answer();
    const std::scoped_lock hold(lock);
    chosenAnswers.clear();
    closeAt.clear();
    pieceBytes = 0;
    model = DefaultModel();
}

void Ds1000zInstrument::Vanish()
{
    const std::scoped_lock hold(lock);
    vanished = true;
    for (Connection& connection : connections)
        connection.gone = true;
    answered.notify_all(); // a held reply is never sent
}

void Ds1000zInstrument::ComeBack()
{
    const std::scoped_lock hold(lock);
    vanished = false;
}

void Ds1000zInstrument::Restart()
{
    StopServing();
    {
        const std::scoped_lock hold(lock);
        vanished = false;
    }
    Listen();
}

std::vector<std::string> Ds1000zInstrument::Commands() const
{
    const std::scoped_lock hold(lock);
    return log;
}

void Ds1000zInstrument::ClearLog()
{
    const std::scoped_lock hold(lock);
    log.clear();
}

int Ds1000zInstrument::Connections() const
{
    const std::scoped_lock hold(lock);
    return accepted;
}

void Ds1000zInstrument::Listen()
{
    listening = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    socklen_t length = sizeof address;
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listening, 8) != 0
        || getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe(wake) != 0) {
        close(listening);
        throw std::runtime_error("the simulated instrument cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    port = ntohs(address.sin_port);
    {
        const std::scoped_lock hold(lock);
        stopping = false;
    }
    accepting = std::thread([this] { Accept(); });
}

void Ds1000zInstrument::Accept()
{
    for (;;) {
        pollfd waits[2] = {{listening, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 || waits[1].revents != 0)
            return;
        const int accepted_socket = accept(listening, nullptr, nullptr);
        if (accepted_socket < 0)
            continue;
        // Replies go out at once, as a scope sends them.
        const int yes = 1;
        setsockopt(accepted_socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        const std::scoped_lock hold(lock);
        ++accepted;
        Connection& connection = connections.emplace_back();
        connection.socket = accepted_socket;
        connection.gone = vanished;
        connection.thread = std::thread([this, &connection] { Serve(connection); });
    }
}

void Ds1000zInstrument::Serve(Connection& connection)
{
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t length = recv(connection.socket, buffer, sizeof buffer, 0);
        if (length <= 0)
            return;
        // The driver sends a setting and "*OPC?" as two small writes; its
        // socket holds the second until the first is acknowledged, and a
        // delayed acknowledgement would add 40 ms to each. Linux clears the
        // option after a while, so it is set again after every read.
        const int yes = 1;
        setsockopt(connection.socket, IPPROTO_TCP, TCP_QUICKACK, &yes, sizeof yes);
        received.append(buffer, std::size_t(length));
        for (std::size_t end; (end = received.find('\n')) != std::string::npos;) {
            const std::string command = received.substr(0, end);
            received.erase(0, end + 1);
            std::string reply;
            int pieces = 0;
            {
                std::unique_lock hold(lock);
                if (connection.gone)
                    continue;
                log.push_back(command);
                if (command == closeAt) {
                    shutdown(connection.socket, SHUT_RDWR);
                    return;
                }
                reply = Reply(command);
                if (command == silentAt) {
                    silenced = true;
                    answered.wait(hold, [this, &connection] { return !silenced || stopping || connection.gone; });
                    if (stopping)
                        return;
                    if (connection.gone)
                        continue;
                }
                if (command.rfind(":WAV:DATA?", 0) == 0)
                    pieces = pieceBytes;
            }
            if (pieces <= 0) {
                SendAll(connection.socket, reply);
                continue;
            }
            for (std::size_t from = 0; from < reply.size(); from += std::size_t(pieces)) {
                SendAll(connection.socket, reply.substr(from, std::size_t(pieces)));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
}

void Ds1000zInstrument::StopServing()
{
    {
        const std::scoped_lock hold(lock);
        stopping = true;
        answered.notify_all();
    }
    if (accepting.joinable()) {
        const char byte = 0;
        if (write(wake[1], &byte, 1) != 1)
            std::perror("simulated instrument");
        accepting.join();
    }
    // The accepting thread has ended: nothing else changes the list now.
    for (Connection& connection : connections)
        shutdown(connection.socket, SHUT_RDWR);
    for (Connection& connection : connections) {
        connection.thread.join();
        close(connection.socket);
    }
    connections.clear();
    for (int& end : wake) {
        close(end);
        end = -1;
    }
    close(listening);
    listening = -1;
}

Ds1000zInstrument::Channel& Ds1000zInstrument::ChannelAt(int number)
{
    return channels.at(std::size_t(number - 1));
}

std::string Ds1000zInstrument::DefaultModel() const
{
    return series == Series::ds1000 ? "DS1102E" : "DS1054Z";
}

void Ds1000zInstrument::Run()
{
    if (AcquisitionNow() == Acquisition::running)
        return;
    acquisition = Acquisition::running;
    sweepStart = std::chrono::steady_clock::now();
}

void Ds1000zInstrument::Single()
{
    acquisition = Acquisition::single;
    sweepStart = std::chrono::steady_clock::now();
}

Ds1000zInstrument::Acquisition Ds1000zInstrument::AcquisitionNow() const
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - sweepStart;
    if (acquisition == Acquisition::single && elapsed.count() >= SweepSeconds())
        return Acquisition::stopped;
    return acquisition;
}

void Ds1000zInstrument::SetSweepTime(double seconds)
{
    const std::scoped_lock hold(lock);
    sweepTime = seconds;
    sweepStart = std::chrono::steady_clock::now();
}

double Ds1000zInstrument::SweepSeconds() const
{
    return sweepTime > 0 ? sweepTime : (divisions + 1) * timebase;
}

std::string Ds1000zInstrument::Status() const
{
    if (AcquisitionNow() == Acquisition::stopped)
        return "STOP";
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - sweepStart;
    const double intoSweep = std::fmod(elapsed.count(), SweepSeconds());
    if (intoSweep < SweepSeconds() * divisions / (divisions + 1))
        return "WAIT";
    return series == Series::ds1000 ? "T'D" : "TD";
}

std::string Ds1000zInstrument::Reply(const std::string& command)
{
    const std::string own = OwnReply(command);
    const auto chosen = chosenAnswers.find(command);
    return chosen == chosenAnswers.end() ? own : chosen->second + "\n";
}

std::string Ds1000zInstrument::OwnReply(const std::string& command)
{
    if (command == "*IDN?") {
        const char* serialAndFirmware
            = series == Series::ds1000 ? ",DS1EB000000001,00.04.02.01.00\n" : ",DS1ZA000000001,00.04.04.SP3\n";
        return "RIGOL TECHNOLOGIES," + model + serialAndFirmware;
    }
    if (command == "*OPC?")
        return series == Series::ds1000z ? "1\n" : ""; // the DS1000 has none
    const int channelCount = series == Series::ds1000 ? 2 : 4;
    if (const int number = ChannelOf(command); number >= 1 && number <= channelCount)
        return ChannelReply(ChannelAt(number), command.substr(6));
    if (command == ":TIM:SCAL?")
        return Number(timebase) + "\n";
    if (command == ":TIM:OFFS?" || command == ":TRIG:EDGE:LEV?")
        return Number(0) + "\n";
    if (command == ":TRIG:EDGE:SOUR?")
        return "CHAN1\n";
    if (command == ":TRIG:EDGE:SLOP?")
        return "POS\n";
    if (command == ":TRIG:STAT?")
        return Status() + "\n";
    if (command == ":RUN")
        Run();
    if (command == ":STOP")
        acquisition = Acquisition::stopped;
    if (command == ":SING" || command == ":SINGLE")
        Single();
    if (series == Series::ds1000) {
        if (command.rfind(":WAV:DATA? CHAN", 0) == 0)
            return Ds1000Block(std::clamp(std::atoi(command.c_str() + 15), 1, channelCount));
        return ""; // :ACQ:MEMD LONG, :WAV:POIN:MODE NORMAL, :KEY:LOCK DISABLE
    }
    const Channel& shown = ChannelAt(source);
    const double yIncrement = shown.voltsPerDivision / 25;
    if (command.rfind(":WAV:SOUR CHAN", 0) == 0)
        source = std::clamp(std::atoi(command.c_str() + 14), 1, channelCount);
    if (command.rfind(":WAV:START ", 0) == 0)
        start = std::atoi(command.c_str() + 11);
    if (command.rfind(":WAV:STOP ", 0) == 0)
        stop = std::atoi(command.c_str() + 10);
    if (command == ":WAV:YINC?")
        return Number(yIncrement) + "\n";
    if (command == ":WAV:YOR?")
        return Number(std::round(shown.offset / yIncrement)) + "\n";
    if (command == ":WAV:YREF?")
        return std::to_string(yReference) + "\n";
    if (command == ":WAV:DATA?")
        return Ds1000zBlock();
    return "";
}

std::string Ds1000zInstrument::ChannelReply(Channel& channel, const std::string& what)
{
    if (what == ":DISP?")
        return channel.shown ? "1\n" : "0\n";
    if (what == ":DISP ON" || what == ":DISP 1")
        channel.shown = true;
    if (what == ":DISP OFF" || what == ":DISP 0")
        channel.shown = false;
    if (what == ":PROB?")
        return Number(1) + "\n";
    if (what == ":SCAL?")
        return Number(channel.voltsPerDivision) + "\n";
    if (what.rfind(":SCAL ", 0) == 0) // as libsigrok sets it: ":CHAN1:SCAL 2.000"
        channel.voltsPerDivision = std::atof(what.c_str() + 6);
    if (what == ":OFFS?")
        return Number(channel.offset) + "\n";
    if (what == ":COUP?")
        return "DC\n";
    return "";
}

std::string Ds1000zInstrument::Ds1000zBlock()
{
    const Channel& shown = ChannelAt(source);
    const double yIncrement = shown.voltsPerDivision / 25;
    const double yOrigin = std::round(shown.offset / yIncrement);
    const int first = std::clamp(start, 1, waveformBytes);
    const int last = std::clamp(stop, first, waveformBytes);
    std::string bytes;
    for (int k = first - 1; k < last; ++k) {
        const double byte = std::round(shown.signal(k) / yIncrement) + yReference + yOrigin;
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(std::clamp(byte, 0.0, 255.0))));
    }
    char header[16];
    std::snprintf(header, sizeof header, "#9%09zu", bytes.size());
    return header + bytes + "\n";
}

std::string Ds1000zInstrument::Ds1000Block(int number)
{
    // The byte of the screen's centre is 128, and 25.6 bytes make a
    // division, higher volts lower bytes: as libsigrok reads them.
    const Channel& channel = ChannelAt(number);
    const double step = channel.voltsPerDivision / 25.6;
    std::string bytes;
    for (int k = 0; k < ds1000WaveformBytes; ++k) {
        const double byte = 128 - std::round((channel.signal(k) + channel.offset) / step);
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(std::clamp(byte, 0.0, 255.0))));
    }
    char header[16];
    std::snprintf(header, sizeof header, "#8%08zu", bytes.size());
    return header + bytes;
}
