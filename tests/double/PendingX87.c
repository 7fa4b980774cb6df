/* A library that returns with an x87 exception pending: the one call that
   FaultGuardTest makes of it unmasks division by zero and divides 1 by 0,
   which leaves the exception for the next waiting x87 instruction, and the
   dividend on the x87 stack. */
void LeaveX87DivisionByZeroPending(void);

void LeaveX87DivisionByZeroPending(void)
{
    unsigned short control = 0;
    const float zero = 0.0f;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    control &= (unsigned short)~0x4u; /* division by zero unmasked */
    __asm__ volatile("fldcw %0\n\tfld1\n\tfdivs %1" : : "m"(control), "m"(zero) : "memory");
}
