#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _ImitationHandler ImitationHandler;
typedef struct _GObject GObject;

// A USB device on bus 1, port 1, in umockdev's testbed, as a libsigrok
// driver reads it through the real libusb: umockdev's preload library
// (umockdev-wrapper) serves the testbed's /sys and /dev/bus/usb to the
// process, and this object answers the usbfs ioctls sent to the device's
// node (submit, reap and discard of control and bulk URBs, claiming its
// interface). What the device answers is its subclass's: each request is
// handed to it with `lock` held.
//
// The testbed is one for the process, made at the first imitation and removed
// at the process's end; it must exist before libsigrok starts (before a
// SigrokDevice's first call).
class UsbImitation {
public:
    UsbImitation(const UsbImitation&) = delete;
    UsbImitation& operator=(const UsbImitation&) = delete;
    virtual ~UsbImitation();

    // Makes the testbed, without a device, if there is none yet.
    static void MakeTestbed();
    // The testbed's folder, UMOCKDEV_DIR for a process under the preload.
    static std::string TestbedFolder();

    // Bulk reads are taken and never completed, until Answer().
    void Silence();
    void Answer();
    // Gone from the bus: every request on the node fails with ENODEV, pending
    // ones end so, and the node and the sysfs entry go.
    virtual void Unplug();

    // The requests received, in order, as the subclass writes them.
    std::vector<std::string> Requests() const;
    void ClearRequests();

    // What an ioctl returns: its value, and errno when that is -1.
    struct Result {
        long value;
        int error;
    };
    // Called by the ioctl handler, on umockdev's thread.
    Result HandleIoctl(UMockdevIoctlClient* client);

protected:
    // The device's identity and its one configuration: vendor-class
    // interface 0 with the bulk endpoints given (address, then packet size).
    struct Identity {
        std::uint16_t vendor;
        std::uint16_t product;
        std::uint16_t release;
        std::vector<std::pair<std::uint8_t, std::uint16_t>> endpoints;
    };

    UsbImitation();
    // Every subclass's destructor calls it first: no request reaches the
    // subclass after it.
    void Leave();
    // On the bus at the next address, as `identity`.
    void Attach(const Identity& identity);
    // Off the bus; what was under way ends as the kernel ends it at a
    // disconnection.
    void Detach();

    // With `lock` held. A control request, its 8 setup bytes and then its
    // data, which the device fills for a request that reads: false, and the
    // device stalls it.
    virtual bool Control(const std::uint8_t* setup, std::uint8_t* data) = 0;
    // A bulk transfer to `endpoint` (0x80 set: a read) of `length` bytes is
    // submitted: false, and the submission fails (EINVAL).
    virtual bool TakeBulk(std::uint8_t endpoint, int length) = 0;
    // A bulk write's bytes: false, and the device stalls it.
    virtual bool BulkOut(std::uint8_t endpoint, const std::uint8_t* data, int length);
    // Whether a pending bulk read completes now (unless the device is silent).
    virtual bool BulkInReady(std::uint8_t endpoint) const = 0;
    // A bulk read's bytes: how many it gives, at most `length`.
    virtual int BulkIn(std::uint8_t endpoint, std::uint8_t* buffer, int length) = 0;

    mutable std::mutex lock;
    std::vector<std::string> requests;

private:
    struct Urb;

    static void ClientGone(void* self, GObject* client);

    ImitationHandler* handler = nullptr;
    std::string syspath; // while plugged in
    std::string node;    // while plugged in
    bool silent = false;
    bool unplugged = false;
    std::map<UMockdevIoctlClient*, std::vector<Urb>> urbs; // submitted, by the node's client that sent them
};
