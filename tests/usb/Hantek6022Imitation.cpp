#include "Hantek6022Imitation.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// The handler that umockdev calls, on its own thread, for every ioctl on the
// scope's node: a subclass of UMockdevIoctlBase.
struct _ImitationHandler {
    UMockdevIoctlBase parent;
    Hantek6022Imitation* scope;
};
struct ImitationHandlerClass {
    UMockdevIoctlBaseClass parent;
};

// Held while a handler answers and while an imitation leaves its handler:
// a client may go on calling after its scope is gone.
static std::mutex handling;

static gboolean HandleIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client)
{
    const std::lock_guard hold(handling);
    Hantek6022Imitation::Result result{-1, ENODEV};
    if (Hantek6022Imitation* scope = reinterpret_cast<ImitationHandler*>(base)->scope)
        result = scope->HandleIoctl(client);
    umockdev_ioctl_client_complete(client, result.value, result.error);
    return TRUE;
}

static GType ImitationHandlerType()
{
    static const GType type = g_type_register_static_simple(
        umockdev_ioctl_base_get_type(), "QuorvalImitationHandler", sizeof(ImitationHandlerClass),
        [](gpointer handlerClass, gpointer /*data*/) {
            static_cast<ImitationHandlerClass*>(handlerClass)->parent.handle_ioctl = &HandleIoctl;
        },
        sizeof(ImitationHandler), nullptr, GTypeFlags(0));
    return type;
}

namespace {

using namespace std::chrono_literals;

// One testbed for the process: libusb's hotplug monitor, which libsigrok
// starts once, listens to the testbed it started in.
UMockdevTestbed* testbed = nullptr;
int lastAddress = 1; // the root hub's; every plugging takes the next, as the kernel gives them

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// The device's descriptor and its one configuration: vendor-class interface 0
// with bulk IN endpoint 0x86 of 512-byte packets (without firmware, none).
std::vector<std::uint8_t> Descriptors(std::uint16_t vendor, std::uint16_t product, std::uint16_t release, bool warm)
{
    auto low = [](std::uint16_t word) { return std::uint8_t(word & 0xff); };
    auto high = [](std::uint16_t word) { return std::uint8_t(word >> 8); };
    std::vector<std::uint8_t> bytes = {18, 1, 0x00, 0x02, 0, 0, 0, 64, low(vendor), high(vendor), low(product),
        high(product), low(release), high(release), 1, 2, 0, 1};
    const std::uint8_t total = warm ? 9 + 9 + 7 : 9 + 9;
    const std::vector<std::uint8_t> configuration = {9, 2, total, 0, 1, 1, 0, 0x80, 50};
    const std::vector<std::uint8_t> interface = {9, 4, 0, 0, std::uint8_t(warm ? 1 : 0), 0xff, 0, 0, 0};
    const std::vector<std::uint8_t> endpoint = {7, 5, 0x86, 2, 0x00, 0x02, 0};
    bytes.insert(bytes.end(), configuration.begin(), configuration.end());
    bytes.insert(bytes.end(), interface.begin(), interface.end());
    if (warm)
        bytes.insert(bytes.end(), endpoint.begin(), endpoint.end());
    return bytes;
}

void AddFromString(const std::string& description)
{
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("umockdev: " + message);
    }
}

// umockdev's objects own what they hand out with a reference.
struct DataRef {
    explicit DataRef(UMockdevIoctlData* data)
        : data(data)
    {
    }
    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;
    ~DataRef()
    {
        if (data)
            g_object_unref(data);
    }
    UMockdevIoctlData* data;
};

UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length)
{
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error)
        g_error_free(error);
    return resolved;
}

} // namespace

struct Hantek6022Imitation::Urb {
    UMockdevIoctlData* data = nullptr; // the URB, with a reference; its buffer resolved
    std::uint8_t* buffer = nullptr;
    bool stalled = false; // a control request that the scope refused
    bool ended = false;   // discarded or cut off: reaped with `status`
    int status = 0;

    usbdevfs_urb& Fields() const { return *reinterpret_cast<usbdevfs_urb*>(data->data); }
};

void Hantek6022Imitation::MakeTestbed()
{
    if (testbed)
        return;
    testbed = umockdev_testbed_new();
    // Its folder goes with it.
    std::atexit([] { g_object_unref(testbed); });
    // The root hub of bus 1, the scope's parent.
    AddFromString("P: /devices/usb1\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\nE: DEVNUM=001\n"
                  "A: busnum=1\nA: devnum=1\nA: speed=480\nA: bConfigurationValue=1\n"
                  "H: descriptors="
        + Hex({18, 1, 0x00, 0x02, 9, 0, 1, 64, 0x6b, 0x1d, 0x02, 0x00, 0x05, 0x06, 3, 2, 1, 1, 9, 2, 25, 0, 1, 1, 0,
            0xe0, 0, 9, 4, 0, 0, 1, 9, 0, 0, 0, 7, 5, 0x81, 3, 4, 0, 12})
        + "\n");
}

std::string Hantek6022Imitation::TestbedFolder()
{
    MakeTestbed();
    char* folder = umockdev_testbed_get_root_dir(testbed);
    std::string path = folder;
    g_free(folder);
    return path;
}

Hantek6022Imitation::Hantek6022Imitation(Start start)
{
    MakeTestbed();
    handler = static_cast<ImitationHandler*>(g_object_new(ImitationHandlerType(), nullptr));
    handler->scope = this;
    Attach(start == Start::Warm);
}

Hantek6022Imitation::~Hantek6022Imitation()
{
    if (reEnumerating.joinable())
        reEnumerating.join();
    Detach();
    // Clients that are still connected keep the handler; it answers them
    // with ENODEV.
    {
        const std::lock_guard leaving(handling);
        const std::lock_guard hold(lock);
        for (auto& [client, submitted] : urbs) {
            g_object_weak_unref(G_OBJECT(client), &Hantek6022Imitation::ClientGone, this);
            for (Urb& urb : submitted)
                g_object_unref(urb.data);
        }
        urbs.clear();
        handler->scope = nullptr;
    }
    g_object_unref(handler);
}

void Hantek6022Imitation::Attach(bool asWarm)
{
    std::string address;
    {
        const std::lock_guard hold(lock);
        ++lastAddress;
        char text[16];
        std::snprintf(text, sizeof text, "%03d", lastAddress);
        address = text;
        node = "/dev/bus/usb/001/" + address;
        warm = asWarm;
        cpuRunning = asWarm;
        if (!asWarm)
            firmwareBytes = 0;
        unplugged = false;
        sampling = false;
        voltsPerDivision[0] = voltsPerDivision[1] = 0.5;
        sampleRate = 8e6;
    }
    // The handler first: a node opened without one goes to umockdev's
    // default handler, which ends the process.
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), UMOCKDEV_IOCTL_BASE(handler), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("umockdev: " + message);
    }
    const std::uint16_t vendor = asWarm ? 0x1d50 : 0x04b4;
    const std::uint16_t product = asWarm ? 0x608e : 0x6022;
    const std::uint16_t release = asWarm ? 0x0001 : 0x0000;
    char ids[64];
    std::snprintf(
        ids, sizeof ids, "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n", vendor, product, release);
    AddFromString("P: /devices/usb1/1-1\nN: bus/usb/001/" + address
        + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node + "\nE: BUSNUM=001\nE: DEVNUM=" + address
        + "\nA: busnum=1\nA: devnum=" + std::to_string(lastAddress) + "\nA: speed=480\nA: bConfigurationValue=1\n" + ids
        + "H: descriptors=" + Hex(Descriptors(vendor, product, release, asWarm)) + "\n");
    const std::lock_guard hold(lock);
    syspath = "/sys/devices/usb1/1-1";
}

void Hantek6022Imitation::Detach()
{
    std::string gone;
    std::string goneNode;
    {
        const std::lock_guard hold(lock);
        gone = std::move(syspath);
        goneNode = std::move(node);
        syspath.clear();
        node.clear();
        sampling = false;
        // What was under way ends as the kernel ends it at a disconnection.
        for (auto& [client, submitted] : urbs)
            for (Urb& urb : submitted)
                if (!urb.ended) {
                    urb.ended = true;
                    urb.status = -ESHUTDOWN;
                }
    }
    if (gone.empty())
        return;
    umockdev_testbed_uevent(testbed, gone.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, gone.c_str());
    umockdev_testbed_detach_ioctl(testbed, goneNode.c_str(), nullptr);
}

void Hantek6022Imitation::ReEnumerate()
{
    // The FX2 drops off the bus as its CPU leaves reset, and the firmware
    // connects it again under its own IDs.
    std::this_thread::sleep_for(30ms);
    Detach();
    Attach(true);
}

void Hantek6022Imitation::SetInput(int channel, Input volts)
{
    const std::lock_guard hold(lock);
    inputs[channel - 1] = std::move(volts);
}

void Hantek6022Imitation::Silence()
{
    const std::lock_guard hold(lock);
    silent = true;
}

void Hantek6022Imitation::Answer()
{
    const std::lock_guard hold(lock);
    silent = false;
}

void Hantek6022Imitation::Unplug()
{
    if (reEnumerating.joinable())
        reEnumerating.join();
    Detach();
    const std::lock_guard hold(lock);
    unplugged = true;
}

void Hantek6022Imitation::PlugIn(Start start)
{
    if (reEnumerating.joinable())
        reEnumerating.join();
    Detach();
    Attach(start == Start::Warm);
}

std::vector<std::string> Hantek6022Imitation::Requests() const
{
    const std::lock_guard hold(lock);
    return requests;
}

void Hantek6022Imitation::ClearRequests()
{
    const std::lock_guard hold(lock);
    requests.clear();
}

std::size_t Hantek6022Imitation::FirmwareBytes() const
{
    const std::lock_guard hold(lock);
    return firmwareBytes;
}

bool Hantek6022Imitation::Warm() const
{
    const std::lock_guard hold(lock);
    return warm;
}

int Hantek6022Imitation::Count(double volts, double perDivision)
{
    const double count = std::round((volts + 5 * perDivision) * 255 / (10 * perDivision));
    return int(std::clamp(count, 0.0, 255.0));
}

void Hantek6022Imitation::ClientGone(gpointer self, GObject* client)
{
    auto* scope = static_cast<Hantek6022Imitation*>(self);
    const std::lock_guard hold(scope->lock);
    const auto found = scope->urbs.find(reinterpret_cast<UMockdevIoctlClient*>(client));
    if (found == scope->urbs.end())
        return;
    for (Urb& urb : found->second)
        g_object_unref(urb.data);
    scope->urbs.erase(found);
}

Hantek6022Imitation::Result Hantek6022Imitation::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    const std::lock_guard hold(lock);
    const bool present = !unplugged && node == umockdev_ioctl_client_get_devnode(client);
    auto found = urbs.find(client);

    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        // A bulk read completes while the scope samples and is not silent.
        auto reapable = [this](const Urb& urb) {
            return urb.ended || urb.stalled || urb.Fields().type == USBDEVFS_URB_TYPE_CONTROL || (sampling && !silent);
        };
        if (found == urbs.end())
            return {-1, present ? EAGAIN : ENODEV};
        std::vector<Urb>& submitted = found->second;
        const auto urb = std::find_if(submitted.begin(), submitted.end(), reapable);
        if (urb == submitted.end())
            return {-1, present ? EAGAIN : ENODEV};
        usbdevfs_urb& fields = urb->Fields();
        if (urb->ended) {
            fields.status = urb->status;
            fields.actual_length = 0;
        } else if (urb->stalled) {
            fields.status = -EPIPE;
            fields.actual_length = 0;
        } else if (fields.type == USBDEVFS_URB_TYPE_CONTROL) {
            fields.status = 0;
            fields.actual_length = fields.buffer_length - 8;
        } else {
            Fill(urb->buffer, fields.buffer_length);
            fields.status = 0;
            fields.actual_length = fields.buffer_length;
        }
        const DataRef pointer(Resolve(argument, 0, sizeof(void*)));
        if (!pointer.data)
            return {-1, EFAULT};
        umockdev_ioctl_data_set_ptr(pointer.data, 0, urb->data);
        g_object_unref(urb->data);
        submitted.erase(urb);
        return {0, 0};
    }
    if (!present)
        return {-1, ENODEV};

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        const DataRef capabilities(Resolve(argument, 0, sizeof(std::uint32_t)));
        if (!capabilities.data)
            return {-1, EFAULT};
        const std::uint32_t value = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(capabilities.data->data, &value, sizeof value);
        return {0, 0};
    }
    case USBDEVFS_GETDRIVER:
        return {-1, ENODATA}; // no kernel driver holds it
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        return {0, 0};
    case USBDEVFS_SUBMITURB: {
        Urb urb;
        urb.data = Resolve(argument, 0, sizeof(usbdevfs_urb));
        if (!urb.data)
            return {-1, EFAULT};
        const usbdevfs_urb& fields = urb.Fields();
        const int length = fields.buffer_length;
        const std::size_t bufferOffset = offsetof(usbdevfs_urb, buffer);
        const DataRef buffer(length > 0 ? Resolve(urb.data, bufferOffset, std::size_t(length)) : nullptr);
        const bool control = fields.type == USBDEVFS_URB_TYPE_CONTROL && length >= 8;
        const bool bulkIn = fields.type == USBDEVFS_URB_TYPE_BULK && fields.endpoint == 0x86 && warm;
        if (!buffer.data || !(control || bulkIn)) {
            g_object_unref(urb.data);
            return {-1, EINVAL};
        }
        urb.buffer = buffer.data->data;
        if (control)
            urb.stalled = !Control(urb.buffer, urb.buffer + 8);
        else
            requests.push_back("bulk 86 " + std::to_string(length));
        if (found == urbs.end()) {
            found = urbs.emplace(client, std::vector<Urb>()).first;
            g_object_weak_ref(G_OBJECT(client), &Hantek6022Imitation::ClientGone, this);
        }
        found->second.push_back(urb);
        return {0, 0};
    }
    case USBDEVFS_DISCARDURB: {
        const gulong address = *reinterpret_cast<const gulong*>(argument->data);
        if (found == urbs.end())
            return {-1, EINVAL};
        const auto urb = std::find_if(found->second.begin(), found->second.end(),
            [address](const Urb& each) { return each.data->client_addr == address && !each.ended; });
        if (urb == found->second.end())
            return {-1, EINVAL};
        urb->ended = true;
        urb->status = -ENOENT;
        return {0, 0};
    }
    default:
        char text[48];
        std::snprintf(text, sizeof text, "ioctl %#lx", request);
        requests.emplace_back(text);
        return {-1, ENOTTY};
    }
}

bool Hantek6022Imitation::Control(const std::uint8_t* setup, const std::uint8_t* data)
{
    const std::uint8_t type = setup[0];
    const std::uint8_t request = setup[1];
    const int value = setup[2] | setup[3] << 8;
    const int length = setup[6] | setup[7] << 8;
    char text[48];
    if (type != 0x40 || length < 1)
        return false;
    if (request == 0xa0) { // the FX2's loader, which runs without firmware too
        if (value == 0xe600 && length == 1) {
            std::snprintf(text, sizeof text, "A0 E600 %d", data[0]);
            requests.emplace_back(text);
            const bool leavingReset = data[0] == 0 && !cpuRunning && firmwareBytes > 0;
            cpuRunning = data[0] == 0;
            if (leavingReset && !warm) {
                if (reEnumerating.joinable())
                    reEnumerating.join();
                reEnumerating = std::thread([this] { ReEnumerate(); });
            }
        } else {
            std::snprintf(text, sizeof text, "A0 %04X %d bytes", value, length);
            requests.emplace_back(text);
            firmwareBytes += std::size_t(length);
        }
        return true;
    }
    if (!warm)
        return false;
    std::snprintf(text, sizeof text, "%02X %d", request, data[0]);
    requests.emplace_back(text);
    switch (request) {
    case 0xe0:
    case 0xe1: {
        double perDivision = 0;
        switch (data[0]) {
        case 10:
            perDivision = 0.1;
            break;
        case 5:
            perDivision = 0.25;
            break;
        case 2:
            perDivision = 0.5;
            break;
        case 1:
            perDivision = 1;
            break;
        default:
            return false;
        }
        voltsPerDivision[request - 0xe0] = perDivision;
        return true;
    }
    case 0xe2:
        if (data[0] == 50 || data[0] == 20 || data[0] == 10)
            sampleRate = data[0] * 1e4;
        else if (data[0] == 48 || data[0] == 30 || data[0] == 24 || data[0] == 16 || data[0] == 8 || data[0] == 4
            || data[0] == 1)
            sampleRate = data[0] * 1e6;
        else
            return false;
        return true;
    case 0xe3:
        sampling = data[0] == 1;
        samplesSent = 0;
        return true;
    default:
        return false;
    }
}

void Hantek6022Imitation::Fill(std::uint8_t* buffer, int length)
{
    for (int k = 0; k + 1 < length; k += 2) {
        const double seconds = double(samplesSent) / sampleRate;
        for (int channel = 0; channel < 2; ++channel) {
            const double volts = inputs[channel] ? inputs[channel](seconds) : 0.0;
            buffer[k + channel] = std::uint8_t(Count(volts, voltsPerDivision[channel]));
        }
        if (sampling)
            ++samplesSent;
    }
}
