#pragma once

// The one way this layer and its users include GLFW: without any client API
// header. A translation unit that wants GLFW's Vulkan functions includes the
// Vulkan header before this one.
#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GLFW/glfw3.h>
