#pragma once

// The one way this layer includes Vulkan: declarations only, no prototypes. Every
// command is reached through the tables of engine/lla/loader.hpp, resolved from the
// loader library opened at run time, so nothing links against the loader.
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>
