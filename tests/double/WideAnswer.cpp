// A link library whose DataReady leaves the register that carries its answer
// dirty above the one result byte, as a library built by another compiler
// may: its DataReady returns 32 bits where the program imports 8, through
// the same name. Only the low byte is the answer. Reads write nothing.
#include <cstdint>

namespace {
std::uint32_t answer = 0;
} // namespace

namespace WideAnswer {
// The whole register that the next DataReady leaves behind.
void SetRegister(std::uint32_t value)
{
    answer = value;
}
} // namespace WideAnswer

extern "C" {
std::uint32_t DataReady()
{
    return answer;
}
void ReadCh1(std::int32_t*)
{
}
void ReadCh2(std::int32_t*)
{
}
}
