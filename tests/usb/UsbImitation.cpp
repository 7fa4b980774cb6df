/*
 * Imitates a USB device at the usbdevfs level inside one umockdev testbed per process. Each
 * imitation attaches a GObject ioctl handler to its node, and HandleIoctl answers usbdevfs
 * requests, passing control transfers and bulk transfers to the subclass's Control, TakeBulk,
 * BulkOut, BulkInReady and BulkIn. Submitted URBs are kept per client until reaped; a bulk read
 * stays pending until the device is ready and not silenced. Attach adds the device with generated
 * descriptors at the next address, Detach removes it and ends pending URBs, and Leave also cuts
 * the handler off. The global `handling` mutex is always taken before the object's own lock.
 */
#include "UsbImitation.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// The handler that umockdev calls, on its own thread, for every ioctl on the
// device's node: a subclass of UMockdevIoctlBase.
struct _ImitationHandler {
    // The parent comes first, so the instance can be cast to and from UMockdevIoctlBase.
    UMockdevIoctlBase parent;
    // Null after Leave; the handler then answers ENODEV.
    UsbImitation* device;
};
struct ImitationHandlerClass {
    UMockdevIoctlBaseClass parent;
};

// Held while a handler answers and while an imitation leaves its handler:
// a client may go on calling after its device is gone.
static std::mutex handling;

// Completes every ioctl itself and returns TRUE; holding `handling` keeps Leave from clearing
// `device` mid-call.
static gboolean HandleIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client)
{
    const std::lock_guard hold(handling);
    UsbImitation::Result result{-1, ENODEV};
    if (UsbImitation* device = reinterpret_cast<ImitationHandler*>(base)->device)
        result = device->HandleIoctl(client);
    umockdev_ioctl_client_complete(client, result.value, result.error);
    return TRUE;
}

static GType ImitationHandlerType()
{
    // A function-local static, so the type is registered once.
    static const GType type = g_type_register_static_simple(
        umockdev_ioctl_base_get_type(), "QuorvalImitationHandler", sizeof(ImitationHandlerClass),
        [](gpointer handlerClass, gpointer /*data*/) {
            static_cast<ImitationHandlerClass*>(handlerClass)->parent.handle_ioctl = &HandleIoctl;
        },
        sizeof(ImitationHandler), nullptr, GTypeFlags(0));
    return type;
}

namespace {

// One testbed for the process: libusb's hotplug monitor, which libsigrok
// starts once, listens to the testbed it started in.
UMockdevTestbed* testbed = nullptr;
// The first attach takes 2, giving the node /dev/bus/usb/001/002.
int lastAddress = 1; // the root hub's; every plugging takes the next, as the kernel gives them

// Two digits per byte without separators, as umockdev's descriptors line takes them: {18, 1} gives
// "1201".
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

// Throws std::runtime_error carrying umockdev's message.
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

// Gives null on failure, dropping the error; callers answer EFAULT or EINVAL.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length)
{
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error)
        g_error_free(error);
    return resolved;
}

} // namespace

// One per submitted URB, held until reaped or until its client goes.
struct UsbImitation::Urb {
    UMockdevIoctlData* data = nullptr; // the URB, with a reference; its buffer resolved
    std::uint8_t* buffer = nullptr;
    bool stalled = false;   // a request that the device refused
    bool completed = false; // a bulk read that the device answered, of `length` bytes
    int length = 0;
    bool ended = false; // discarded or cut off: reaped with `status`
    int status = 0;

    // The resolved data begins with the client's usbdevfs_urb; writes through it reach the client.
    usbdevfs_urb& Fields() const { return *reinterpret_cast<usbdevfs_urb*>(data->data); }
    bool BulkIn() const { return Fields().type == USBDEVFS_URB_TYPE_BULK && (Fields().endpoint & 0x80) != 0; }
};

void UsbImitation::MakeTestbed()
{
    // Every imitation shares this testbed, so later calls do nothing.
    if (testbed)
        return;
    testbed = umockdev_testbed_new();
    // Its folder goes with it.
    std::atexit([] { g_object_unref(testbed); });
    // The root hub of bus 1, the device's parent.
    AddFromString("P: /devices/usb1\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\nE: DEVNUM=001\n"
                  "A: busnum=1\nA: devnum=1\nA: speed=480\nA: bConfigurationValue=1\n"
                  "H: descriptors="
        + Hex({18, 1, 0x00, 0x02, 9, 0, 1, 64, 0x6b, 0x1d, 0x02, 0x00, 0x05, 0x06, 3, 2, 1, 1, 9, 2, 25, 0, 1, 1, 0,
            0xe0, 0, 9, 4, 0, 0, 1, 9, 0, 0, 0, 7, 5, 0x81, 3, 4, 0, 12})
        + "\n");
}

std::string UsbImitation::TestbedFolder()
{
    MakeTestbed();
    // The returned string is the caller's to free.
    char* folder = umockdev_testbed_get_root_dir(testbed);
    std::string path = folder;
    g_free(folder);
    return path;
}

UsbImitation::UsbImitation()
{
    MakeTestbed();
    // The subclass attaches the device; until then the handler answers ENODEV for a missing node.
    handler = static_cast<ImitationHandler*>(g_object_new(ImitationHandlerType(), nullptr));
    handler->device = this;
}

UsbImitation::~UsbImitation()
{
    Leave();
    g_object_unref(handler);
}

void UsbImitation::Leave()
{
    // Ends pending URBs and removes the device first. Then `handling` is taken before the lock, as
    // in HandleIoctl, so no handler is running while the weak references and URB references are
    // dropped and `device` is cleared.
    Detach();
    // Clients that are still connected keep the handler; it answers them
    // with ENODEV.
    const std::lock_guard leaving(handling);
    const std::lock_guard hold(lock);
    for (auto& [client, submitted] : urbs) {
        g_object_weak_unref(G_OBJECT(client), &UsbImitation::ClientGone, this);
        for (Urb& urb : submitted)
            g_object_unref(urb.data);
    }
    urbs.clear();
    handler->device = nullptr;
}

void UsbImitation::Attach(const Identity& identity)
{
    std::string address;
    {
        const std::lock_guard hold(lock);
        // Each plugging gets a new three-digit address, as after a real reconnect.
        ++lastAddress;
        char text[16];
        std::snprintf(text, sizeof text, "%03d", lastAddress);
        address = text;
        node = "/dev/bus/usb/001/" + address;
        unplugged = false;
    }
    // The handler first: a node opened without one goes to umockdev's
    // default handler, which ends the process.
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), UMOCKDEV_IOCTL_BASE(handler), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("umockdev: " + message);
    }
    auto low = [](std::uint16_t word) { return std::uint8_t(word & 0xff); };
    auto high = [](std::uint16_t word) { return std::uint8_t(word >> 8); };
    std::vector<std::uint8_t> descriptors
        = {18, 1, 0x00, 0x02, 0, 0, 0, 64, low(identity.vendor), high(identity.vendor), low(identity.product),
            high(identity.product), low(identity.release), high(identity.release), 1, 2, 0, 1};
    const std::size_t endpoints = identity.endpoints.size();
    // The total length covers configuration, interface and 7 bytes per endpoint: 25 for one
    // endpoint, 32 for two.
    const std::vector<std::uint8_t> configuration = {9, 2, std::uint8_t(9 + 9 + 7 * endpoints), 0, 1, 1, 0, 0x80, 50};
    const std::vector<std::uint8_t> interface = {9, 4, 0, 0, std::uint8_t(endpoints), 0xff, 0, 0, 0};
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
    descriptors.insert(descriptors.end(), interface.begin(), interface.end());
    for (const auto& [endpoint, packetSize] : identity.endpoints) {
        // Attribute 2 makes every endpoint a bulk endpoint.
        const std::vector<std::uint8_t> bytes = {7, 5, endpoint, 2, low(packetSize), high(packetSize), 0};
        descriptors.insert(descriptors.end(), bytes.begin(), bytes.end());
    }
    char ids[64];
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n", identity.vendor,
        identity.product, identity.release);
    AddFromString("P: /devices/usb1/1-1\nN: bus/usb/001/" + address
        + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node + "\nE: BUSNUM=001\nE: DEVNUM=" + address
        + "\nA: busnum=1\nA: devnum=" + std::to_string(lastAddress) + "\nA: speed=480\nA: bConfigurationValue=1\n" + ids
        + "H: descriptors=" + Hex(descriptors) + "\n");
    const std::lock_guard hold(lock);
    // Set only once the device is added; Detach takes an empty syspath to mean nothing is
    // attached.
    syspath = "/sys/devices/usb1/1-1";
}

// Moves the paths out and ends every URB neither reaped nor answered with -ESHUTDOWN, under the
// lock; then sends the remove uevent, removes the device and detaches the handler. A second call
// finds the paths empty and returns.
void UsbImitation::Detach()
{
    std::string gone;
    std::string goneNode;
    {
        const std::lock_guard hold(lock);
        gone = std::move(syspath);
        goneNode = std::move(node);
        syspath.clear();
        node.clear();
        for (auto& [client, submitted] : urbs)
            for (Urb& urb : submitted)
                if (!urb.ended && !urb.completed) {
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

// While silent, bulk reads stay pending even when the device has bytes.
void UsbImitation::Silence()
{
    const std::lock_guard hold(lock);
    silent = true;
}

void UsbImitation::Answer()
{
    const std::lock_guard hold(lock);
    silent = false;
}

void UsbImitation::Unplug()
{
    Detach();
    const std::lock_guard hold(lock);
    // Marks the device absent, so reaps answer ENODEV, not EAGAIN.
    unplugged = true;
}

std::vector<std::string> UsbImitation::Requests() const
{
    const std::lock_guard hold(lock);
    return requests;
}

void UsbImitation::ClearRequests()
{
    const std::lock_guard hold(lock);
    requests.clear();
}

bool UsbImitation::BulkOut(std::uint8_t /*endpoint*/, const std::uint8_t* /*data*/, int /*length*/)
{
    return false;
}

// Weak-reference callback when a client object is finalized: drops the references of its URBs.
void UsbImitation::ClientGone(gpointer self, GObject* client)
{
    auto* device = static_cast<UsbImitation*>(self);
    const std::lock_guard hold(device->lock);
    const auto found = device->urbs.find(reinterpret_cast<UMockdevIoctlClient*>(client));
    if (found == device->urbs.end())
        return;
    for (Urb& urb : found->second)
        g_object_unref(urb.data);
    device->urbs.erase(found);
}

UsbImitation::Result UsbImitation::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    const std::lock_guard hold(lock);
    // A client of an earlier address still has the old node and is answered as if the device were
    // gone.
    const bool present = !unplugged && node == umockdev_ioctl_client_get_devnode(client);
    auto found = urbs.find(client);

    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        // A control request or a bulk write completes at once; a bulk read
        // when the device has its bytes and is not silent.
        auto reapable = [this](const Urb& urb) {
            return urb.ended || urb.stalled || urb.completed || !urb.BulkIn()
                || (!silent && BulkInReady(urb.Fields().endpoint));
        };
        // EAGAIN while present tells the caller to wait; ENODEV after unplugging shows a
        // disconnect.
        if (found == urbs.end())
            return {-1, present ? EAGAIN : ENODEV};
        std::vector<Urb>& submitted = found->second;
        // The first reapable URB in submission order.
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
            // The buffer begins with the 8 setup bytes, which do not count.
            fields.actual_length = fields.buffer_length - 8;
        } else if (urb->BulkIn()) {
            fields.status = 0;
            fields.actual_length
                = urb->completed ? urb->length : BulkIn(fields.endpoint, urb->buffer, fields.buffer_length);
        } else {
            fields.status = 0;
            fields.actual_length = fields.buffer_length;
        }
        // The argument holds a pointer that receives the URB's address in the client.
        const DataRef pointer(Resolve(argument, 0, sizeof(void*)));
        if (!pointer.data)
            return {-1, EFAULT};
        umockdev_ioctl_data_set_ptr(pointer.data, 0, urb->data);
        // The reference taken at submission ends here.
        g_object_unref(urb->data);
        submitted.erase(urb);
        return {0, 0};
    }
    // Every request other than reaping needs the device present.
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
        // A control URB needs its 8-byte setup packet and a bulk URB an endpoint the device takes;
        // anything else is refused with EINVAL.
        const DataRef buffer(length > 0 ? Resolve(urb.data, bufferOffset, std::size_t(length)) : nullptr);
        const bool control = fields.type == USBDEVFS_URB_TYPE_CONTROL && length >= 8;
        const bool bulk = fields.type == USBDEVFS_URB_TYPE_BULK && TakeBulk(fields.endpoint, length);
        if (!buffer.data || !(control || bulk)) {
            g_object_unref(urb.data);
            return {-1, EINVAL};
        }
        urb.buffer = buffer.data->data;
        if (control)
            urb.stalled = !Control(urb.buffer, urb.buffer + 8);
        else if (!urb.BulkIn())
            urb.stalled = !BulkOut(fields.endpoint, urb.buffer, length);
        else if (!silent && BulkInReady(fields.endpoint)) {
            // Answered at once, as the device answers on the bus whenever
            // the process comes to reap it: a timeout that libusb ends it at
            // meanwhile finds it done.
            urb.completed = true;
            urb.length = BulkIn(fields.endpoint, urb.buffer, length);
        }
        if (found == urbs.end()) {
            found = urbs.emplace(client, std::vector<Urb>()).first;
            // The weak reference is taken once per client, with its first URB.
            g_object_weak_ref(G_OBJECT(client), &UsbImitation::ClientGone, this);
        }
        found->second.push_back(urb);
        return {0, 0};
    }
    case USBDEVFS_DISCARDURB: {
        // The argument is the client's own URB address, which each URB's client_addr is compared
        // with.
        const gulong address = *reinterpret_cast<const gulong*>(argument->data);
        if (found == urbs.end())
            return {-1, EINVAL};
        const auto urb = std::find_if(found->second.begin(), found->second.end(),
            [address](const Urb& each) { return each.data->client_addr == address && !each.ended && !each.completed; });
        if (urb == found->second.end())
            return {-1, EINVAL};
        // Ended, not removed: a later reap returns it with -ENOENT.
        urb->ended = true;
        urb->status = -ENOENT;
        return {0, 0};
    }
    default:
        char text[48];
        // Requests not handled are logged in Requests() and refused with ENOTTY.
        std::snprintf(text, sizeof text, "ioctl %#lx", request);
        requests.emplace_back(text);
        return {-1, ENOTTY};
    }
}
