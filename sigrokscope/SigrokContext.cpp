// libsigrok's context and drivers in the helper process.
#include "SigrokContext.h"

#include <set>
#include <stdexcept>

namespace {

sr_context* context = nullptr;

} // namespace

sr_context* SigrokContext::Get()
{
    if (!context && sr_init(&context) != SR_OK) {
        context = nullptr;
        throw std::runtime_error("libsigrok could not start");
    }
    return context;
}

sr_dev_driver* SigrokContext::Driver(const std::string& name)
{
    static std::set<sr_dev_driver*> started;
    sr_context* const made = Get();
    for (sr_dev_driver** each = sr_driver_list(made); each && *each; ++each) {
        if (name != (*each)->name)
            continue;
        if (!started.count(*each)) {
            if (sr_driver_init(made, *each) != SR_OK)
                throw std::runtime_error("libsigrok could not start its driver " + name);
            started.insert(*each);
        }
        return *each;
    }
    return nullptr;
}
