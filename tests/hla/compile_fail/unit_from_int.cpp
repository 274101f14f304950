// A length from a plain int could be a negative pixel count or a fraction
// written without its point: it does not compile, the caller says which.
#include "engine/hla/graphics/pipeline.hpp"

#ifdef KARTOVO_MISUSE
const hla::Unit width = 1;
#else
const hla::Unit width = 1u;
#endif
static_assert(sizeof(width) > 0);
