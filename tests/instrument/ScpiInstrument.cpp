/*
 * Serves an imitated SCPI instrument on the loopback interface. Listen binds a socket and starts
 * an accepting thread, and each accepted connection gets its own thread that splits the input into
 * newline-ended commands, logs them, gets the dialect's reply through the virtual OwnReply (or a
 * chosen answer) and sends it. Channels, time base, log, connection list and the fault settings
 * (held, closing, piecewise or vanished replies) are shared under `lock`, which is held whenever
 * the dialect's hooks run. StopServing wakes the accepting thread through a pipe, shuts down and
 * joins every connection, and closes the sockets; Restart or the dialect may call Listen again
 * afterwards.
 */
#include "ScpiInstrument.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace {

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE; on an error the rest is dropped without a report.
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

// `model` copies the member defaultModel, not the parameter, which has been moved from.
ScpiInstrument::ScpiInstrument(std::string driver, int channelCount, std::string defaultModel, int port)
    : driver(std::move(driver))
    , channelCount(channelCount)
    , defaultModel(std::move(defaultModel))
    , model(this->defaultModel)
    , port(port)
{
}

ScpiInstrument::~ScpiInstrument()
{
    // A second call finds no thread to join and every descriptor at -1, so nothing is closed
    // twice.
    StopServing();
}

std::string ScpiInstrument::DeviceName() const
{
    return driver + ":conn=tcp-raw/127.0.0.1/" + std::to_string(port);
}

// ChannelAt throws out_of_range for a number outside 1..channelCount, here and in the setters
// below; scoped_lock releases the lock as the exception leaves.
void ScpiInstrument::SetChannel(int number, Channel channel)
{
    const std::scoped_lock hold(lock);
    ChannelAt(number) = std::move(channel);
}

void ScpiInstrument::SetVoltsPerDivision(int number, double voltsPerDivision)
{
    const std::scoped_lock hold(lock);
    ChannelAt(number).voltsPerDivision = voltsPerDivision;
}

void ScpiInstrument::SetOffset(int number, double volts)
{
    const std::scoped_lock hold(lock);
    ChannelAt(number).offset = volts;
}

void ScpiInstrument::Show(int number, bool shown)
{
    const std::scoped_lock hold(lock);
    ChannelAt(number).shown = shown;
}

void ScpiInstrument::SetTimebase(double secondsPerDivision)
{
    const std::scoped_lock hold(lock);
    timebase = secondsPerDivision;
    // The dialect's hook runs with the lock held; the DS1000Z restarts its sweep there.
    TimebaseTurned();
}

void ScpiInstrument::SilenceAt(const std::string& command)
{
    const std::scoped_lock hold(lock);
    // Every later receipt of exactly this command holds its reply until Answer, StopServing or
    // Vanish.
    silentAt = command;
}

void ScpiInstrument::Answer()
{
    const std::scoped_lock hold(lock);
    // Clearing silentAt lets later receipts through; clearing `silenced` and notifying releases
    // the replies already held.
    silentAt.clear();
    silenced = false;
    answered.notify_all();
}

void ScpiInstrument::CloseAt(const std::string& command)
{
    const std::scoped_lock hold(lock);
    // An exact match on a received command shuts the connection down without a reply.
    closeAt = command;
}

void ScpiInstrument::SendDataInPieces(int bytes)
{
    const std::scoped_lock hold(lock);
    // Applies only to waveform queries; 0 or less sends replies whole.
    pieceBytes = bytes;
}

void ScpiInstrument::IdentifyAs(const std::string& otherModel)
{
    const std::scoped_lock hold(lock);
    model = otherModel;
}

void ScpiInstrument::AnswerWith(const std::string& query, const std::string& words)
{
    const std::scoped_lock hold(lock);
    chosenAnswers[query] = words;
}

void ScpiInstrument::ClearFaults()
{
    // Answer takes the lock itself, so it runs before the lock is taken here. `vanished` is left
    // as it is.
    Answer();
    const std::scoped_lock hold(lock);
    chosenAnswers.clear();
    closeAt.clear();
    pieceBytes = 0;
    model = defaultModel;
}

void ScpiInstrument::Vanish()
{
    const std::scoped_lock hold(lock);
    vanished = true;
    for (Connection& connection : connections)
        connection.gone = true;
    answered.notify_all(); // a held reply is never sent
}

void ScpiInstrument::ComeBack()
{
    const std::scoped_lock hold(lock);
    // Only connections accepted from now on are answered; those marked gone stay gone.
    vanished = false;
}

void ScpiInstrument::Restart()
{
    // All connections close; Listen binds `port` again, which holds the bound number, so an
    // ephemeral port is reused as the same number.
    StopServing();
    {
        const std::scoped_lock hold(lock);
        vanished = false;
    }
    Listen();
}

std::vector<std::string> ScpiInstrument::Commands() const
{
    const std::scoped_lock hold(lock);
    // A copy, so the caller can read it while commands keep arriving.
    return log;
}

void ScpiInstrument::ClearLog()
{
    const std::scoped_lock hold(lock);
    log.clear();
}

int ScpiInstrument::Connections() const
{
    const std::scoped_lock hold(lock);
    // Counts every accept since construction; Restart and closed connections do not lower it.
    return accepted;
}

std::string ScpiInstrument::TurnKnob(const std::string& line)
{
    std::istringstream words(line);
    std::string what;
    words >> what;
    int channel = 0;
    double value = 0;
    std::string state;
    const auto channelRead = [&] { return words >> channel && channel >= 1 && channel <= channelCount; };
    // "scale 2 0.5" sets channel 2 to 0.5 V/div; a channel out of range, a missing value, or a
    // scale or time base of 0 or less gives "not understood".
    if (what == "scale" && channelRead() && words >> value && value > 0)
        SetVoltsPerDivision(channel, value);
    else if (what == "offset" && channelRead() && words >> value)
        SetOffset(channel, value);
    else if (what == "show" && channelRead() && words >> state && (state == "on" || state == "off"))
        Show(channel, state == "on");
    else if (what == "timebase" && words >> value && value > 0)
        SetTimebase(value);
    else if (what == "vanish")
        Vanish();
    else if (what == "back")
        ComeBack();
    else
        return "not understood: \"" + line + "\"";
    return "ok";
}

void ScpiInstrument::Listen()
{
    // With `port` 0 the kernel picks a port, which getsockname reads back below.
    listening = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    socklen_t length = sizeof address;
    // The wake pipe is created only once the socket listens; any failure throws, so no accepting
    // thread starts.
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listening, 8) != 0
        || getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe(wake) != 0) {
        close(listening);
        throw std::runtime_error("the simulated instrument cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    port = ntohs(address.sin_port);
    {
        const std::scoped_lock hold(lock);
        // Reset so that a Restart after StopServing serves again.
        stopping = false;
    }
    accepting = std::thread([this] { Accept(); });
}

void ScpiInstrument::Accept()
{
    for (;;) {
        pollfd waits[2] = {{listening, POLLIN, 0}, {wake[0], POLLIN, 0}};
        // A byte on the wake pipe, written by StopServing, or a poll error ends the thread.
        if (poll(waits, 2, -1) < 0 || waits[1].revents != 0)
            return;
        const int accepted_socket = accept(listening, nullptr, nullptr);
        if (accepted_socket < 0)
            continue;
        // Replies go out at once, as a scope sends them.
        const int yes = 1;
        setsockopt(accepted_socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        const std::scoped_lock hold(lock);
        // The connections served to their end go, so that a long run of
        // openings (a benchmark's) holds no more threads and sockets than
        // are open.
        for (auto served = connections.begin(); served != connections.end();) {
            if (!served->ended) {
                ++served;
                continue;
            }
            served->thread.join();
            close(served->socket);
            served = connections.erase(served);
        }
        ++accepted;
        // The thread keeps a reference to this element, so the container must keep each element in
        // place as others are added or erased.
        Connection& connection = connections.emplace_back();
        connection.socket = accepted_socket;
        connection.gone = vanished;
        connection.thread = std::thread([this, &connection] {
            Serve(connection);
            const std::scoped_lock ending(lock);
            connection.ended = true;
        });
    }
}

void ScpiInstrument::Serve(Connection& connection)
{
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t length = recv(connection.socket, buffer, sizeof buffer, 0);
        // The peer closing, StopServing's shutdown or an error ends the thread; the lambda in
        // Accept then marks the connection ended.
        if (length <= 0)
            return;
        // Drivers send a setting and "*OPC?" as two small writes; their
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
                // A gone connection's command is dropped: not logged, not answered.
                if (connection.gone)
                    continue;
                log.push_back(command);
                if (command == closeAt) {
                    shutdown(connection.socket, SHUT_RDWR);
                    return;
                }
                // The reply is built on receipt, so a held reply carries the settings of that
                // moment.
                reply = Reply(command);
                if (command == silentAt) {
                    silenced = true;
                    // The wait releases the lock, so other connections and the setters go on;
                    // Answer, StopServing and Vanish wake it.
                    answered.wait(hold, [this, &connection] { return !silenced || stopping || connection.gone; });
                    if (stopping)
                        return;
                    if (connection.gone)
                        continue;
                }
                if (IsWaveformQuery(command))
                    pieces = pieceBytes;
            }
            // Sending happens outside the lock, so a slow peer does not hold up the other
            // connections.
            if (pieces <= 0) {
                SendAll(connection.socket, reply);
                continue;
            }
            // A DS1000Z block of 1212 bytes ("#9" header 11, data 1200, line feed 1) in pieces of
            // 100 goes as 13 sends 5 ms apart, the last one 12 bytes.
            for (std::size_t from = 0; from < reply.size(); from += std::size_t(pieces)) {
                SendAll(connection.socket, reply.substr(from, std::size_t(pieces)));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
}

void ScpiInstrument::StopServing()
{
    {
        const std::scoped_lock hold(lock);
        stopping = true;
        // Held replies wake and see `stopping`, so their threads return instead of waiting
        // forever.
        answered.notify_all();
    }
    if (accepting.joinable()) {
        const char byte = 0;
        // Wakes Accept's poll; without it the join below would wait for the next connection.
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
    // Called again by the base's destructor after the dialect's: each end
    // is closed once.
    for (int& end : wake) {
        if (end >= 0)
            close(end);
        end = -1;
    }
    if (listening >= 0)
        close(listening);
    listening = -1;
}

ScpiInstrument::Channel& ScpiInstrument::ChannelAt(int number)
{
    // A bad number throws out_of_range instead of reaching the wrong channel.
    if (number < 1 || number > channelCount)
        throw std::out_of_range("no channel " + std::to_string(number));
    return channels.at(std::size_t(number - 1));
}

std::string ScpiInstrument::Number(double value)
{
    char text[32];
    // E.g. 0.001 gives "1.000000e-03".
    std::snprintf(text, sizeof text, "%e", value);
    return text;
}

std::string ScpiInstrument::Reply(const std::string& command)
{
    const std::string own = OwnReply(command);
    const auto chosen = chosenAnswers.find(command);
    // OwnReply runs even when a chosen answer replaces its text, so its effects, such as ":RUN" or
    // a setting, still happen; the chosen words get a line feed appended.
    return chosen == chosenAnswers.end() ? own : chosen->second + "\n";
}
