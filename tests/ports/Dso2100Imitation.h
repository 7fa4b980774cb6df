#pragma once

// A Hung-Chang DSO-2100 on a parallel port, as libsigrok 0.5.2's
// hung-chang-dso-2100 driver reads it through the real libieee1284: the
// testbed's /proc/sys/dev/parport lists parport0, whose node /dev/parport0
// is served by this object at the ppdev boundary (claim, modes, data
// direction, control lines, data lines). It answers as the driver's source
// describes the scope (src/hardware/hung-chang-dso-2100/protocol.c): the
// lines that the control lines select (channel A's readout, channel B's, the
// mailbox, or 0x55), the microcontroller's states and the settings that each
// takes through the mailbox, an armed trigger that fires at the next 0x99,
// and the readout of 1000 samples and the signature 01 FE 80 on a strobe's
// each pulse.
//
// Samples are the 8-bit converter's, 0x80 at 0 V and 32 to a division of
// the volts per division that the settings chose, at the scope's input.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

class Dso2100Imitation {
public:
    // A channel's input, at the scope's input: volts at a time in seconds
    // from the frame's start.
    using Input = std::function<double(double seconds)>;

    // On the testbed's parport0, idle.
    Dso2100Imitation();
    Dso2100Imitation(const Dso2100Imitation&) = delete;
    Dso2100Imitation& operator=(const Dso2100Imitation&) = delete;
    ~Dso2100Imitation();

    static constexpr const char* port = "parport0";
    static constexpr int samples = 1000;

    void SetInput(int channel, Input volts);

    // Switched off: its lines read 0, and the mailbox never answers.
    void Silence();
    void Answer();

    // The bytes written into the mailbox, in order.
    std::vector<int> Mailbox() const;

private:
    struct Result {
        long value;
        int error;
    };
    Result HandleIoctl(UMockdevIoctlClient* client);
    void WriteControl(int bits); // the driver's control bits, as it writes them
    int ReadData() const;
    void Take(int byte); // a byte that the driver wrote into the mailbox
    void Capture();      // the inputs into each channel's readout
    void Extract();      // the readout from its start (state 0x03)

    mutable std::mutex lock;
    Input inputs[2];
    bool silent = false;
    int control = 0;                // the driver's control bits
    bool reverse = false;           // the data lines driven by the scope
    int data = 0;                   // what the driver drives on the data lines
    int state = 0x01;               // the microcontroller's
    std::size_t settingIndex = 0;   // in the states that take a setting
    int settings[2] = {0x31, 0x31}; // volts per division and coupling, as the driver sends them
    int rateIndex = 0;
    std::vector<int> written;
    std::vector<unsigned char> readout[2]; // each channel's samples and the signature
    std::size_t next = 0;                  // the readout's place
};
