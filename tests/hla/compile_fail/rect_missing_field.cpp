// A rectangle needs all four sides: one left out stops the compilation instead of
// silently drawing into a rectangle of zero height.
#include "engine/hla/graphics/pipeline.hpp"

#ifdef KARTOVO_MISUSE
const auto rect = hla::Rect<hla::Unit>::builder().x(0u).y(0u).width(0.5f).build();
#else
const auto rect = hla::Rect<hla::Unit>::builder().x(0u).y(0u).width(0.5f).height(1.0f).build();
#endif
static_assert(sizeof(rect) > 0);
