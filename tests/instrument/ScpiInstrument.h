#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An oscilloscope on 127.0.0.1 that answers SCPI over raw TCP, one command a
// line: what every imitated LAN scope shares. A dialect (one class a driver)
// answers the commands as its libsigrok driver sends them; this base serves
// the connections, keeps the knobs a user turns, logs every command and
// injects the faults of a scope on the LAN.
// The knobs change at any time, also while a connection is open, and count
// from the next query or waveform on. Each connection is served on a thread
// of its own.
class ScpiInstrument {
public:
    struct Channel {
        bool shown = true;
        double voltsPerDivision = 1;
        double offset = 0; // V, as the scope's knob moves the trace
        // The signal in volts at sample k.
        std::function<double(int)> signal = [](int) { return 0.0; };
    };
    static constexpr int maxChannels = 4;

    ScpiInstrument(const ScpiInstrument&) = delete;
    ScpiInstrument& operator=(const ScpiInstrument&) = delete;
    virtual ~ScpiInstrument();

    int Port() const { return port; }
    // What QUORVAL_DEVICE names it by: "DRIVER:conn=tcp-raw/127.0.0.1/PORT".
    std::string DeviceName() const;

    // The knobs. Channels are numbered from 1.
    void SetChannel(int number, Channel channel);
    void SetVoltsPerDivision(int number, double voltsPerDivision);
    void SetOffset(int number, double volts);
    void Show(int number, bool shown);
    void SetTimebase(double secondsPerDivision); // 1 ms a division at the start

    // Faults. The command is matched exactly (without its line end); each
    // fault holds until it is replaced or cleared.
    // Takes the command and never answers it, nor anything after it on that
    // connection, until Answer(): then the held reply goes out.
    void SilenceAt(const std::string& command);
    void Answer();
    // Closes the connection when the command arrives, without answering.
    void CloseAt(const std::string& command);
    // Sends a waveform's reply in pieces of `bytes`, 5 ms apart.
    void SendDataInPieces(int bytes);
    // Identifies as another model, which the driver may not know.
    void IdentifyAs(const std::string& model);
    // Answers the query with these words (and a line end) in place of its own.
    void AnswerWith(const std::string& query, const std::string& words);
    void ClearFaults();

    // A scope pulled off the network: every connection open now, and every
    // one accepted until ComeBack(), takes commands and never answers nor
    // closes (no FIN, no RST); they are neither logged nor answered ever
    // after. ComeBack() answers new connections on the same port again.
    void Vanish();
    void ComeBack();

    // Closes every connection and the listening socket, and listens again on
    // the same port, as a scope that was switched off and on. A vanished
    // scope is back after it.
    void Restart();

    std::vector<std::string> Commands() const; // in the order received
    void ClearLog();
    int Connections() const; // accepted since the start, a vanished scope's included

    // Carries out one line of the imitation programs' input ("scale 1 0.5",
    // "offset 2 -0.1", "show 2 off", "timebase 0.002", "vanish", "back");
    // gives "ok" or what was wrong. A dialect takes more words by overriding it.
    virtual std::string TurnKnob(const std::string& line);

protected:
    // `driver` is libsigrok's name for the driver that reads this scope;
    // `channelCount` how many channels it has (at most maxChannels);
    // `defaultModel` the model it identifies as. The dialect's constructor
    // calls Listen(), and its destructor calls StopServing() before its own
    // members go.
    ScpiInstrument(std::string driver, int channelCount, std::string defaultModel, int port);
    void Listen();
    void StopServing();

    // Called with the lock held, on a connection's thread:
    // the reply to a command, with its line end; empty for none.
    virtual std::string OwnReply(const std::string& command) = 0;
    // Whether the command asks for a waveform (sent in pieces if asked).
    virtual bool IsWaveformQuery(const std::string& command) const = 0;
    // After the time base changed.
    virtual void TimebaseTurned() { }

    Channel& ChannelAt(int number); // throws past channelCount
    // "%e", as scopes answer numbers in SCPI.
    static std::string Number(double value);

    const std::string driver;
    const int channelCount;
    const std::string defaultModel;
    mutable std::mutex lock;
    std::array<Channel, maxChannels> channels;
    double timebase = 0.001; // s/div
    std::string model;

private:
    struct Connection {
        int socket = -1;
        std::thread thread;
        bool gone = false;  // accepted by a scope that vanished since
        bool ended = false; // served to its end
    };

    void Accept();
    void Serve(Connection& connection);
    std::string Reply(const std::string& command); // with the lock held

    int port = 0;
    int listening = -1;
    int wake[2] = {-1, -1}; // ends the accepting thread
    std::thread accepting;
    std::list<Connection> connections;
    std::condition_variable answered;
    std::string silentAt; // faults
    bool silenced = false;
    std::string closeAt;
    int pieceBytes = 0;
    std::map<std::string, std::string> chosenAnswers; // query, words
    bool vanished = false;
    bool stopping = false;
    std::vector<std::string> log;
    int accepted = 0;
};
