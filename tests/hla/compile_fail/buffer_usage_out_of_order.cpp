// A buffer usage marker's flags are read from its name: letters out of the order
// V, I, U, S (or repeated) stop the compilation, so each combination has one name.
#include "engine/hla/buffer/usage.hpp"

#ifdef KARTOVO_MISUSE
constexpr VkBufferUsageFlags flags = hla::buffer_usage_flags_of("SV");
#else
constexpr VkBufferUsageFlags flags = hla::buffer_usage_flags_of("VS");
#endif
static_assert(flags != 0);
