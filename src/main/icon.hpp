#pragma once

#include "window/window.hpp"

namespace kartovo {

// The window icon, drawn in code: 32 × 32 RGBA, an opaque black disc on a
// transparent square with a green-to-cyan arrowhead pointing up in its middle.
windowing::Image window_icon();

}  // namespace kartovo
