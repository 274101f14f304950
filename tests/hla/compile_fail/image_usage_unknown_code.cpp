// A usage marker's flags are read from its name: a name with a code that is not
// one of the six stops the compilation.
#include "engine/hla/image/markers.hpp"

#ifdef KARTOVO_MISUSE
constexpr VkImageUsageFlags flags = hla::image_usage_flags_of("TsXa");
#else
constexpr VkImageUsageFlags flags = hla::image_usage_flags_of("TsSa");
#endif
static_assert(flags != 0);
