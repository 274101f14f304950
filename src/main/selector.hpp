#pragma once

// The game's choice of GPU: it lists the capable devices and takes the next one
// in turn at every build of the GPU, so that each "Change GPU" moves on to
// another device.

#include "engine/hla/gpu/select.hpp"
#include "engine/lla/vulkan.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kartovo {

// The Vulkan name of a device type without its prefix ("DISCRETE_GPU", "CPU");
// the number of a type Vulkan 1.0 does not name.
std::string device_type_name(VkPhysicalDeviceType type);

// The name a device reports: its bytes up to the terminating zero (all of them
// when there is none), each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string device_name(const VkPhysicalDeviceProperties& properties);

// Lists `candidates` on `out` and picks the one at the next `turn` (a fetch-and-add
// of 1) modulo their number, which it names on `out`. With no candidates it writes
// an error line to `err` and picks none, without taking a turn.
std::optional<std::size_t> select_gpu(std::span<const VkPhysicalDeviceProperties> candidates,
                                      std::atomic<std::uint64_t>& turn, std::ostream& out, std::ostream& err);

// The game's `pd_selector`: `select_gpu` over the candidates' properties with the
// process-wide turn counter, which starts at 0. The streams must outlive every
// GPU build that asks it.
hla::PhysicalDeviceSelector selector(std::ostream& out, std::ostream& err);

}  // namespace kartovo
