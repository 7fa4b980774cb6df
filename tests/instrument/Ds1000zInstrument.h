#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A Rigol oscilloscope on 127.0.0.1, answering SCPI over raw TCP as
// libsigrok's rigol-ds driver (0.5.2) asks it, in one of two series:
// - the DS1000Z (a DS1054Z; the driver's protocol V4): "*OPC?" after every
//   setting, and a live waveform of 1200 bytes a channel through
//   ":WAV:SOUR CHANn" and ":WAV:DATA?", an "#9" block and a line feed. The
//   bytes are the scope's own: YINC = V/div / 25, YREF = 127 and
//   YOR = offset / YINC, so that volts = (byte - YREF - YOR) * YINC; the
//   driver reads YINC, YOR and YREF at every capture.
// - the DS1000 (a DS1102E; protocol V2): no "*OPC?" (the driver waits
//   100 ms after each setting instead), and a live waveform of 600 bytes
//   through ":WAV:DATA? CHANn", an "#8" block with no line feed after it.
//   libsigrok turns the bytes into volts itself, with the V/div and offset
//   it read as it opened: volts = (128 - byte) * V/div / 25.6 - offset.
// The settings are the scope's knobs: they change at any time, also while a
// connection is open, and count from the next query or waveform on.
// The scope runs, stops, or waits for one trigger, as its RUN/STOP and
// SINGLE keys or ":RUN", ":STOP" and ":SING" set it. While it runs, each
// sweep waits for its trigger as long as 12 divisions of the time base take
// (":TRIG:STAT?" answers WAIT), then shows the trace for one division (TD;
// T'D on the DS1000), and starts the next; at 50 ms/div and slower the driver
// polls for that change before each waveform.
// Each connection is served on a thread of its own. Faults can be injected,
// and every command received is logged.
class Ds1000zInstrument {
public:
    enum class Series { ds1000z, ds1000 };

    static constexpr int waveformBytes = 1200;      // the DS1000Z's live waveform
    static constexpr int ds1000WaveformBytes = 600; // the DS1000's
    static constexpr int divisions = 12;            // across the screen, in both series

    struct Channel {
        bool shown = true;
        double voltsPerDivision = 1;
        double offset = 0; // V, as the scope's knob moves the trace
        // The signal in volts at sample k.
        std::function<double(int)> signal = [](int) { return 0.0; };
    };

    // Listens on `port`, or on an ephemeral port if 0.
    explicit Ds1000zInstrument(Series series = Series::ds1000z, int port = 0);
    Ds1000zInstrument(const Ds1000zInstrument&) = delete;
    Ds1000zInstrument& operator=(const Ds1000zInstrument&) = delete;
    ~Ds1000zInstrument();

    int Port() const { return port; }
    // "rigol-ds:conn=tcp-raw/127.0.0.1/PORT"
    std::string DeviceName() const;
    int WaveformBytes() const; // a channel's live waveform in this series
    // The samples a second that the driver derives: WaveformBytes() over
    // the 12 divisions of the time base.
    double SampleRate() const;

    // The knobs, at any time. Channels are numbered 1 to 4 (1 and 2 on the
    // DS1000).
    void SetChannel(int number, Channel channel);
    void SetVoltsPerDivision(int number, double voltsPerDivision);
    void SetOffset(int number, double volts);
    void Show(int number, bool shown);
    // Seconds a division, 1 ms at the start. A change starts a new sweep.
    void SetTimebase(double secondsPerDivision);
    // A sweep of `seconds` in all, waiting for its trigger for 12/13 of it,
    // whatever the time base that the scope tells; 0, as at the start, for
    // the time base's 13 divisions. For soaks at a slow time base, which the
    // driver polls as slow, without its wait.
    void SetSweepTime(double seconds);

    // The keys. RUN restarts a stopped scope with a new sweep and leaves a
    // running one as it is; SINGLE waits for one sweep and then stops.
    void PressRun();
    void PressStop();
    void PressSingle();
    std::string TriggerStatus() const; // as ":TRIG:STAT?" answers now, without its line end

    // Faults. The command is matched exactly (without its line end); each
    // fault holds until it is replaced or cleared.
    // Takes the command and never answers it, nor anything after it on that
    // connection, until Answer(): then the held reply goes out.
    void SilenceAt(const std::string& command);
    void Answer();
    // Closes the connection when the command arrives, without answering.
    void CloseAt(const std::string& command);
    // Sends the waveform's block in pieces of `bytes`, 5 ms apart; at least
    // its header (11 bytes; 10 on the DS1000): rigol-ds 0.5.2 asks for the
    // block again when the header comes split. Text replies go whole, as a scope sends them: the
    // driver's raw TCP reading takes a short receive for a reply's end.
    void SendDataInPieces(int bytes);
    // Identifies as another model, which the driver does not know.
    void IdentifyAs(const std::string& model);
    // Answers the query with these words (and a line end) in place of its
    // own: AnswerWith(":CHAN1:SCAL?", "0"). The waveform's bytes stay the
    // scope's own.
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

private:
    enum class Acquisition { running, single, stopped };

    struct Connection {
        int socket = -1;
        std::thread thread;
        bool gone = false; // accepted by a scope that vanished since
    };

    void Listen();
    void Accept();
    void Serve(Connection& connection);
    void StopServing();
    // Called with the lock held:
    std::string Reply(const std::string& command);
    std::string OwnReply(const std::string& command);
    std::string ChannelReply(Channel& channel, const std::string& what);
    std::string Ds1000zBlock();
    std::string Ds1000Block(int number);
    void Run();                         // the RUN key
    void Single();                      // the SINGLE key
    Acquisition AcquisitionNow() const; // a single sweep that is over has stopped
    double SweepSeconds() const;        // waiting for the trigger, then showing the trace
    std::string Status() const;
    Channel& ChannelAt(int number);
    std::string DefaultModel() const;

    const Series series;
    int port = 0;
    int listening = -1;
    int wake[2] = {-1, -1}; // ends the accepting thread
    std::thread accepting;

    mutable std::mutex lock;
    std::list<Connection> connections;
    std::condition_variable answered;
    std::array<Channel, 4> channels;
    double timebase = 0.001; // s/div
    double sweepTime = 0;    // s, if set
    Acquisition acquisition = Acquisition::running;
    std::chrono::steady_clock::time_point sweepStart = std::chrono::steady_clock::now();
    int source = 1;       // :WAV:SOUR
    int start = 1;        // :WAV:START
    int stop = 1200;      // :WAV:STOP
    std::string silentAt; // faults
    bool silenced = false;
    std::string closeAt;
    int pieceBytes = 0;
    std::string model;
    std::map<std::string, std::string> chosenAnswers; // query, words
    bool vanished = false;
    bool stopping = false;
    std::vector<std::string> log;
    int accepted = 0;
};
