// Linked into every program of the sanitizer build, and only there.
//
// The Vulkan loader closes a driver when the last instance goes, and the
// software driver leaves behind a little memory that only its own globals
// point to. The leak checker runs at exit, after the driver is unmapped: it
// then reports that memory with stacks in "<unknown module>", which nothing can
// name, so nothing can suppress exactly it. With every library kept loaded
// until the process ends, the checker still sees the driver's globals, and any
// real leak of a library is reported with a stack that names it.
#include <dlfcn.h>

extern "C" int dlclose(void*) noexcept { return 0; }
