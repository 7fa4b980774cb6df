#include "ChosenDevice.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The variable is read once, at the first call, like the device it names.
const std::string& ChosenName()
{
    static const std::string name = [] {
        const char* value = std::getenv("QUORVAL_DEVICE");
        return std::string(value ? value : "");
    }();
    return name;
}

// The folder this library was loaded from, with its trailing slash.
std::string OwnFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ChosenDevice), &info) == 0 || !info.dli_fname)
        return "";
    const std::string path = info.dli_fname;
    return path.substr(0, path.rfind('/') + 1);
}

// The module is opened only here, so that the simulated scope runs without
// libsigrok and its dependencies in the process. It is never closed:
// libsigrok leaves threads of its own running in it.
std::unique_ptr<CaptureSource> OpenSigrokSource(const std::string& device)
{
    const std::string path = OwnFolder() + sigrokModuleName;
    const std::string asked = "QUORVAL_DEVICE=" + device + " asks for a device through libsigrok, but ";
    const std::string orUnset = ", or unset QUORVAL_DEVICE for the simulated scope.";
    // The build leaves the module out where libsigrok-dev is missing.
    if (access(path.c_str(), F_OK) != 0)
        throw std::runtime_error(asked + "this build has no sigrok module (" + path
            + "). Install libsigrok-dev and build again (scripts/run does both)" + orUnset);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        throw std::runtime_error(
            asked + sigrokModuleName + " cannot be loaded: " + dlerror() + ". Install libsigrok4" + orUnset);
    auto entry = reinterpret_cast<SigrokEntry>(dlsym(module, sigrokEntryName));
    if (!entry)
        throw std::runtime_error(path + " lacks its entry " + sigrokEntryName);
    return std::unique_ptr<CaptureSource>(entry(device.c_str()));
}

} // namespace

CaptureSource* ChosenDevice()
{
    if (ChosenName().empty())
        return nullptr;
    // Destroyed when the library unloads, which closes the device.
    static std::unique_ptr<CaptureSource> source;
    if (!source)
        source = OpenSigrokSource(ChosenName());
    return source.get();
}
