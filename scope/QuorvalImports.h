#pragma once

#include <cstdint>

// The three exports of the scope link library, imported by their plain names.
// The real library is a 32-bit Windows library whose exports use the standard
// Windows calling convention: the callee removes its argument from the stack.
#if defined(_WIN32) && !defined(_WIN64)
#define QUORVAL_CALL __stdcall
#else
#define QUORVAL_CALL
#endif

extern "C" {

// One result byte: non-zero means that a capture is ready. It is declared as
// an 8-bit integer, not bool, because the library may answer any byte value.
std::uint8_t QUORVAL_CALL DataReady();

// Fill the capture record at `record` (slot 0) with the channel's settings
// and samples.
void QUORVAL_CALL ReadCh1(std::int32_t* record);
void QUORVAL_CALL ReadCh2(std::int32_t* record);
}
