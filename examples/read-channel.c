/* Reads channel 1 through the scope link library and prints its settings and
 * first samples. It needs nothing but the library's three exports, which
 * return no status: where the stand-in library fails (it cannot read the
 * device that QUORVAL_DEVICE names, say), it ends this program with its
 * message on stderr and exit status 1. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

/* The 32-bit Windows library uses the standard calling convention of Windows
 * library exports, __stdcall; elsewhere there is only one. */
#if defined(_WIN32) && !defined(_WIN64)
#define QUORVAL_CALL __stdcall
#else
#define QUORVAL_CALL
#endif

uint8_t QUORVAL_CALL DataReady(void);
void QUORVAL_CALL ReadCh1(int32_t* record);
void QUORVAL_CALL ReadCh2(int32_t* record);

/* The capture record: 5001 slots, 20,004 bytes, all of which a read may
 * write. Slot 0 is the sample rate (Hz), 1 the full scale (mV), 2 the ground
 * level (counts), 3 to 5000 the samples (counts). */
static int32_t record[5001];

int main(void)
{
    /* One result byte; any value but 0 means ready. */
    printf("Data ready: %s\n", DataReady() != 0 ? "yes" : "no");

    ReadCh1(record);
    printf("Sample rate: %" PRId32 " Hz\n", record[0]);
    printf("Full scale: %" PRId32 " mV\n", record[1]);
    printf("Ground level: %" PRId32 " counts\n", record[2]);
    for (int k = 0; k < 10; ++k)
        printf("Sample %d: %" PRId32 "\n", k, record[3 + k]);
    return 0;
}
