// Only host-visible memory can be mapped: a mapped buffer over device-local
// buffers stops the compilation instead of failing every build.
#include "engine/hla/buffer/accessor.hpp"

#ifdef KARTOVO_MISUSE
using Mapped = hla::MappedBuffer<float, hla::U, hla::Dl>;
#else
using Mapped = hla::MappedBuffer<float, hla::U, hla::HvHc>;
#endif
static_assert(sizeof(Mapped) > 0);
