// An attachment's format marker must show what it is attached as: a depth format
// does not make a colour attachment.
#include "engine/hla/shader/rt.hpp"

#ifdef KARTOVO_MISUSE
using Attached = hla::ColorAttachment<hla::D32Sfloat>;
#else
using Attached = hla::ColorAttachment<hla::BGRA8Srgb>;
#endif
static_assert(Attached::format() != VK_FORMAT_UNDEFINED);
