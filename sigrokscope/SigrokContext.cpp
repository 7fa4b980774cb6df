#include "SigrokContext.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace {

struct Process {
    std::mutex lock;
    sr_context* context = nullptr;
    std::set<sr_dev_driver*> started;
    std::map<sr_dev_driver*, int> holders;
};

// Never destroyed, like the context: a worker may use it at the process's end.
Process& TheProcess()
{
    static auto* const process = new Process; // NOLINT(cppcoreguidelines-owning-memory)
    return *process;
}

sr_context* ContextLocked(Process& process)
{
    if (!process.context && sr_init(&process.context) != SR_OK) {
        process.context = nullptr;
        throw std::runtime_error("libsigrok could not start");
    }
    return process.context;
}

} // namespace

sr_context* SigrokContext::Get()
{
    Process& process = TheProcess();
    const std::lock_guard hold(process.lock);
    return ContextLocked(process);
}

sr_dev_driver* SigrokContext::Driver(const std::string& name)
{
    Process& process = TheProcess();
    const std::lock_guard hold(process.lock);
    sr_context* context = ContextLocked(process);
    for (sr_dev_driver** each = sr_driver_list(context); each && *each; ++each) {
        if (name != (*each)->name)
            continue;
        if (!process.started.count(*each)) {
            if (sr_driver_init(context, *each) != SR_OK)
                throw std::runtime_error("libsigrok could not start its driver " + name);
            process.started.insert(*each);
        }
        return *each;
    }
    return nullptr;
}

void SigrokContext::Hold(sr_dev_driver* driver)
{
    Process& process = TheProcess();
    const std::lock_guard hold(process.lock);
    ++process.holders[driver];
}

void SigrokContext::Release(sr_dev_driver* driver)
{
    Process& process = TheProcess();
    const std::lock_guard hold(process.lock);
    if (--process.holders[driver] == 0)
        sr_dev_clear(driver);
}
