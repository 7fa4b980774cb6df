// The fault guard in a Windows build, run under Wine: each export of the test
// double faults in each way inside ScopeLink. Each fault must come out as
// ScopeLink::LibraryFault with its message, the slots written before it must
// stay, and the next call must work. Prints one line a case; exit code 0 when
// all pass.
#include "FaultGuard.h"
#include "ScopeDouble.h"
#include "ScopeLink.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

int main()
{
    const struct {
        const char* name;
        ScopeDouble::Fault fault;
        const char* message;
    } faults[] = {
        {"null write", ScopeDouble::Fault::NullWrite,
            "Access violation in the scope link library at address 0x[0-9a-f]+ in module Quorval\\.dll: write of "
            "address 0x0"},
        {"division by zero", ScopeDouble::Fault::DivisionByZero,
            "Division by zero in the scope link library at address 0x[0-9a-f]+ in module Quorval\\.dll"},
        {"stack overflow", ScopeDouble::Fault::StackOverflow,
            "Stack overflow in the scope link library at address 0x[0-9a-f]+ in module Quorval\\.dll"},
    };
    const struct {
        const char* name;
        std::function<void()> call;
        std::int32_t written; // what a read writes first; 0 for DataReady
    } operations[] = {
        {"ReadCh1", ScopeLink::ReadCh1, 1111},
        {"ReadCh2", ScopeLink::ReadCh2, -2222},
        {"DataReady", [] { ScopeLink::DataReady(); }, 0},
    };

    int failures = 0;
    for (int round = 0; round < 2; ++round) // a second overflow needs the guard page back
        for (const auto& operation : operations)
            for (const auto& fault : faults) {
                ScopeDouble::Reset();
                ScopeDouble::SetCapture(1, std::vector<std::int32_t>(30, 11));
                ScopeLink::ReadCh1();
                ScopeDouble::SetCapture(1, std::vector<std::int32_t>(30, 1111));
                ScopeDouble::SetCapture(2, std::vector<std::int32_t>(30, -2222));
                ScopeDouble::FaultNextCall(fault.fault, 7);

                std::string problem;
                try {
                    operation.call();
                    problem = "no exception";
                } catch (const ScopeLink::LibraryFault& failure) {
                    std::printf("%s, %s: %s\n", operation.name, fault.name, failure.what());
                    if (!std::regex_match(failure.what(), std::regex(fault.message)))
                        problem = "unexpected message";
                }
                const std::int32_t* slots = &ScopeLink::CaptureRecord.SampleRate;
                const std::int32_t first = operation.written != 0 ? operation.written : 11;
                if (slots[6] != first || slots[7] != 11)
                    problem += " slots written before the fault were not kept";
                ScopeLink::ReadCh2();
                ScopeDouble::SetReadyByte(1);
                if (ScopeLink::CaptureRecord.Samples[26] != -2222 || !ScopeLink::DataReady())
                    problem += " the next call failed";
                if (!problem.empty()) {
                    std::printf("FAIL: %s, %s:%s\n", operation.name, fault.name, problem.c_str());
                    ++failures;
                }
            }
    std::printf(failures == 0 ? "every fault was caught\n" : "%d cases failed\n", failures);
    return failures == 0 ? 0 : 1;
}
