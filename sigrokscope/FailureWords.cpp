// How the sigrok module words a failure.
#include "FailureWords.h"

std::string NamedDevice(const std::string& name)
{
    return "QUORVAL_DEVICE=" + name;
}

std::string DeviceFailure(const std::string& name, const std::string& cause)
{
    // The cause is given without a closing period, since one is added here.
    return NamedDevice(name) + ": " + cause + ".";
}

std::string Milliseconds(std::chrono::steady_clock::duration duration)
{
    // duration_cast truncates, so 1999.9 ms reads "1999 ms".
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}
