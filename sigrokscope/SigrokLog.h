#pragma once

#include <string>
#include <vector>

// libsigrok's log, which is one for the process. Nothing of it goes to
// stderr; its last warning or error is kept for the thread that logged it,
// for the failure messages, and so is what it tells of the device's end.

// Takes libsigrok's log from here on. Idempotent.
void ListenToLibsigrok();

// Calls tell(deviceGone) on the thread that logs it, as soon as libsigrok
// tells of a lost connection (ConnectionLost) or libusb of a gone device
// (DeviceGone) since the thread last called ForgetWarning: the helper process
// tells the program at once.
void TellOfALossAtOnce(void (*tell)(bool deviceGone));

// Forgets what libsigrok said on this thread.
void ForgetWarning();

// " libsigrok says: ..." if it said anything on the thread since it last
// called ForgetWarning, else "".
std::string WhatLibsigrokSaid();

// Whether libsigrok, on the thread since it last called ForgetWarning, told
// of a send or receive on the device's connection that failed, or the device
// has closed a TCP connection that is open now: the device dropped it.
bool ConnectionLost();

// Whether the process's device is reached over TCP, so that ConnectionLost
// looks at its TCP sockets too; not at first. A USB or serial device's reads
// are spared the look.
void LookAtTcpConnections(bool look);

// Whether libusb said on this thread, since ForgetWarning, that the USB
// device is gone: a request failed with LIBUSB_ERROR_NO_DEVICE, or a transfer
// came back empty with LIBUSB_TRANSFER_NO_DEVICE.
bool DeviceGone();

// The file, such as a firmware image, that libsigrok did not find on this
// thread since ForgetWarning, or "".
std::string MissingFile();

// A SCPI command that libsigrok sent to the device, and the device's answer
// as libsigrok received it ("" for a command that has none, or whose answer
// is a block of data).
struct ScpiExchange {
    std::string command;
    std::string answer;
};

// The SCPI commands sent on this thread since ForgetWarning, in order, as
// libsigrok's raw TCP and VXI transports log them: the words the device gave
// before a driver turned them into numbers. A command repeated at once (a
// poll of the trigger's status) is kept once, with its last answer.
std::vector<ScpiExchange> ScpiExchanges();
