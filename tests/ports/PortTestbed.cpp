// The port scopes' umockdev testbed.
#include "PortTestbed.h"

#include <umockdev.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

UMockdevTestbed* testbed = nullptr;

// The handlers by node, replaced while umockdev's thread may call them.
std::mutex handling;
std::map<std::string, std::shared_ptr<PortTestbed::IoctlHandler>> handlers;

UMockdevTestbed* Testbed()
{
    if (!testbed) {
        testbed = umockdev_testbed_new();
        // Its folder goes with it.
        std::atexit([] { g_object_unref(testbed); });
    }
    return testbed;
}

gboolean HandleIoctl(UMockdevIoctlBase* /*base*/, UMockdevIoctlClient* client, gpointer node)
{
    std::shared_ptr<PortTestbed::IoctlHandler> handler;
    {
        const std::lock_guard hold(handling);
        handler = handlers[static_cast<const char*>(node)];
    }
    const std::optional<PortTestbed::IoctlResult> result = handler ? (*handler)(client) : std::nullopt;
    if (!result)
        return FALSE; // umockdev does it on the node
    umockdev_ioctl_client_complete(client, result->value, result->error);
    return TRUE;
}

void Check(gboolean done, GError* error)
{
    if (done)
        return;
    const std::string message = error ? error->message : "failed";
    if (error)
        g_error_free(error);
    throw std::runtime_error("umockdev: " + message);
}

} // namespace

std::string PortTestbed::Folder()
{
    char* folder = umockdev_testbed_get_root_dir(Testbed());
    std::string path = folder;
    g_free(folder);
    return path;
}

void PortTestbed::Add(const std::string& description)
{
    GError* error = nullptr;
    Check(umockdev_testbed_add_from_string(Testbed(), description.c_str(), &error), error);
}

void PortTestbed::Remove(const std::string& syspath, const std::string& node)
{
    umockdev_testbed_detach_ioctl(Testbed(), node.c_str(), nullptr);
    umockdev_testbed_remove_device(Testbed(), syspath.c_str());
    // umockdev leaves a pseudo-terminal's node, its link to the terminal.
    std::filesystem::remove(Folder() + node);
    const std::lock_guard hold(handling);
    if (const auto found = handlers.find(node); found != handlers.end())
        found->second.reset();
}

void PortTestbed::HandleIoctls(const std::string& node, IoctlHandler handler)
{
    const std::lock_guard hold(handling);
    handlers[node] = std::make_shared<IoctlHandler>(std::move(handler));
    // The map's key, kept for the process, names the node to the handler.
    const char* name = handlers.find(node)->first.c_str();
    UMockdevIoctlBase* base = umockdev_ioctl_base_new();
    g_signal_connect(base, "handle-ioctl", G_CALLBACK(&HandleIoctl), const_cast<char*>(name));
    GError* error = nullptr;
    Check(umockdev_testbed_attach_ioctl(Testbed(), node.c_str(), base, &error), error);
    g_object_unref(base); // the testbed keeps a reference of its own
}

int PortTestbed::TerminalOf(const std::string& node)
{
    return umockdev_testbed_get_dev_fd(Testbed(), node.c_str());
}

unsigned char* PortTestbed::Argument(UMockdevIoctlClient* client, std::size_t offset, std::size_t length)
{
    GError* error = nullptr;
    UMockdevIoctlData* data
        = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), offset, length, &error);
    if (error)
        g_error_free(error);
    if (!data)
        return nullptr;
    // The argument keeps what it resolved until the ioctl completes.
    unsigned char* bytes = data->data;
    g_object_unref(data);
    return bytes;
}
