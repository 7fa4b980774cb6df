#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A Rigol DS1000Z-series oscilloscope (a DS1054Z) on 127.0.0.1, answering
// SCPI over raw TCP as libsigrok's rigol-ds driver (0.5.2) asks it: "*IDN?",
// each channel's settings, the time base and trigger, "*OPC?" after every
// setting, and a live waveform of 1200 bytes a channel through ":WAV:DATA?".
// The bytes are the scope's own: YINC = V/div / 25, YREF = 127 and
// YOR = offset / YINC, so that volts = (byte - YREF - YOR) * YINC.
// Each connection is served on a thread of its own. Faults can be injected,
// and every command received is logged.
class Ds1000zInstrument {
public:
    static constexpr int waveformBytes = 1200;                               // the DS1000Z's live waveform
    static constexpr double samplesPerSecond = waveformBytes / (12 * 0.001); // 12 divisions of 1 ms

    struct Channel {
        bool shown = true;
        double voltsPerDivision = 1;
        double offset = 0; // V, as the scope's knob moves the trace
        // The signal in volts at sample k.
        std::function<double(int)> signal = [](int) { return 0.0; };
    };

    // Listens on `port`, or on an ephemeral port if 0.
    explicit Ds1000zInstrument(int port = 0);
    Ds1000zInstrument(const Ds1000zInstrument&) = delete;
    Ds1000zInstrument& operator=(const Ds1000zInstrument&) = delete;
    ~Ds1000zInstrument();

    int Port() const { return port; }
    // "rigol-ds:conn=tcp-raw/127.0.0.1/PORT"
    std::string DeviceName() const;

    void SetChannel(int number, Channel channel); // number 1 to 4

    // Faults. The command is matched exactly (without its line end); each
    // fault holds until it is replaced or cleared.
    // Takes the command and never answers it, nor anything after it on that
    // connection, until Answer(): then the held reply goes out.
    void SilenceAt(const std::string& command);
    void Answer();
    // Closes the connection when the command arrives, without answering.
    void CloseAt(const std::string& command);
    // Sends the waveform's block in pieces of `bytes`, 5 ms apart; at least
    // 11, its header: rigol-ds 0.5.2 asks for the block again when the
    // header comes split. Text replies go whole, as a scope sends them: the
    // driver's raw TCP reading takes a short receive for a reply's end.
    void SendDataInPieces(int bytes);
    // Identifies as another model, which the driver does not know.
    void IdentifyAs(const std::string& model);
    void ClearFaults();

    // Closes every connection and the listening socket, and listens again on
    // the same port, as a scope that was switched off and on.
    void Restart();

    std::vector<std::string> Commands() const; // in the order received
    void ClearLog();
    int Connections() const; // accepted since the start

private:
    struct Connection {
        int socket = -1;
        std::thread thread;
    };

    void Listen();
    void Accept();
    void Serve(Connection& connection);
    void StopServing();
    std::string Reply(const std::string& command); // called with the lock held
    std::string WaveformBlock();                   // called with the lock held

    int port = 0;
    int listening = -1;
    int wake[2] = {-1, -1}; // ends the accepting thread
    std::thread accepting;
    std::list<Connection> connections;

    mutable std::mutex lock;
    std::condition_variable answered;
    std::array<Channel, 4> channels;
    int source = 1;       // :WAV:SOUR
    int start = 1;        // :WAV:START
    int stop = 1200;      // :WAV:STOP
    std::string silentAt; // faults
    bool silenced = false;
    std::string closeAt;
    int pieceBytes = 0;
    std::string model = "DS1054Z";
    bool stopping = false;
    std::vector<std::string> log;
    int accepted = 0;
};
