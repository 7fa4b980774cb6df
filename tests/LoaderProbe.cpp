// Linked exactly as the program is: it shows what the loader does when the
// link library or one of its exports is missing.
#include "ScopeLink.h"

#include <cstdio>

int main()
{
    std::puts("started");
    ScopeLink::ReadCh1();
    ScopeLink::ReadCh2();
    std::printf("ready %d\n", ScopeLink::DataReady() ? 1 : 0);
    return 0;
}
