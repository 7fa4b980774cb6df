#include "FaultGuard.h"

#include <charconv>
#include <utility>

ScopeLink::LibraryFault::LibraryFault(std::string message)
    : message(std::move(message))
{
}

const char* ScopeLink::LibraryFault::what() const noexcept
{
    return message.c_str();
}

namespace {

using ScopeLink::FaultReport;

std::string hex(std::uintptr_t value)
{
    char digits[2 * sizeof value];
    char* const end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
    return "0x" + std::string(std::begin(digits), end);
}

const char* nameOf(FaultReport::Kind kind)
{
    switch (kind) {
    case FaultReport::Kind::AccessViolation:
        return "Access violation";
    case FaultReport::Kind::BusError:
        return "Bus error";
    case FaultReport::Kind::DivisionByZero:
        return "Division by zero";
    case FaultReport::Kind::IntegerOverflow:
        return "Integer overflow";
    case FaultReport::Kind::FloatingPointError:
        return "Floating-point error";
    case FaultReport::Kind::SseFloatingPointFault:
        return "SSE floating-point fault";
    case FaultReport::Kind::SseFloatingPointTrap:
        return "SSE floating-point trap";
    case FaultReport::Kind::IllegalInstruction:
        return "Illegal instruction";
    case FaultReport::Kind::StackOverflow:
        return "Stack overflow";
    }
    return "Fault";
}

const char* nameOf(FaultReport::Access access)
{
    switch (access) {
    case FaultReport::Access::Read:
        return "read";
    case FaultReport::Access::Write:
        return "write";
    case FaultReport::Access::Execute:
        return "execution";
    case FaultReport::Access::Unknown:
        break;
    }
    return "access";
}

} // namespace

std::string ScopeLink::DescribeFault(const FaultReport& fault)
{
    std::string text
        = std::string(nameOf(fault.kind)) + " in the scope link library at address " + hex(fault.instruction);
    if (!fault.module.empty())
        text += " in module " + fault.module;
    if (fault.kind == FaultReport::Kind::AccessViolation || fault.kind == FaultReport::Kind::BusError)
        text += std::string(": ") + nameOf(fault.access) + " of address " + hex(fault.address);
    return text;
}
