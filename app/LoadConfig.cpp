// The program's PE load configuration, for one setting, DependentLoadFlags:
// it keeps the search for the libraries the program imports away from the
// working folder and PATH, where any Quorval.dll could pass for the scope
// software's (docs/windows.md says where Windows looks). GNU ld does not
// point the image's load configuration directory at this structure;
// cmake/write-load-config.py does after linking.
#include <windows.h>

#include <cstddef>

namespace {

// On 32-bit, the structure ends before the SafeSEH handler table. With a
// table present, even an empty one, Windows would check every exception
// handler on this image's frames against it, and GCC writes no table that
// such a check could pass: the fault guard's own handler, which it puts on
// the frame chain around each library call, would be refused and the fault
// would end the program. Leaving the table out keeps the check off, as it is
// for a program without a load configuration. 64 bytes is also the size
// Windows has known for 32-bit programs since Windows XP. SecurityCookie
// stays 0: no stack cookie to set up. On 64-bit Windows ignores
// SEHandlerTable; the whole structure is the size it has known since its
// first 64-bit release.
#ifdef _WIN64
constexpr DWORD size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY);
#else
constexpr DWORD size = offsetof(IMAGE_LOAD_CONFIG_DIRECTORY, SEHandlerTable);
static_assert(size == 64);
#endif

constexpr IMAGE_LOAD_CONFIG_DIRECTORY loadConfig()
{
    IMAGE_LOAD_CONFIG_DIRECTORY config{};
    config.Size = size;
    config.Reserved1 = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32; // DependentLoadFlags
    return config;
}

} // namespace

// The name by which Windows' linkers find the structure.
extern "C" const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used = loadConfig();
