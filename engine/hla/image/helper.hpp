#pragma once

// One-time commands: small transfers recorded, submitted and waited for on the
// spot, for uploads at build time (staging copies, the layout changes around
// them). Each helper allocates a fresh primary command buffer from the given pool,
// records one command with ONE_TIME_SUBMIT, submits it alone (no semaphores, no
// fence) and blocks until the queue is idle; the command buffer is freed before it
// returns. A fresh command buffer per call is what lets the pool go without the
// reset flag: a command buffer of such a pool cannot be begun twice unless the
// pool is reset in between.
//
// Waiting for the queue does not make the written data visible to later commands:
// whoever reads it on the device records its own barrier (the layout transition to
// SHADER_READ_ONLY_OPTIMAL is that barrier for sampled images).

#include "engine/hla/image/error.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>

namespace hla {

// A pool for one-time commands on the queues of family `queue_family_index`, with
// no flags.
std::expected<std::shared_ptr<lla::CommandPool>, lla::CreateCommandPoolError> create_command_pool(
    std::shared_ptr<lla::Device> device, std::uint32_t queue_family_index);

// Copies `size` bytes from the start of `src` to the start of `dst`.
std::expected<void, OneTimeCommandsError> copy_buffer(const std::shared_ptr<lla::CommandPool>& command_pool,
                                                      const lla::Queue& queue, std::shared_ptr<lla::Buffer> src,
                                                      std::shared_ptr<lla::Buffer> dst, VkDeviceSize size);

// `copy_buffer`, followed in the same command buffer by a barrier that makes the
// copied bytes visible to vertex attribute and index reads: what a staged upload
// of a mesh needs, since waiting for the queue makes nothing visible.
std::expected<void, OneTimeCommandsError> copy_buffer_for_vertex_input(
    const std::shared_ptr<lla::CommandPool>& command_pool, const lla::Queue& queue, std::shared_ptr<lla::Buffer> src,
    std::shared_ptr<lla::Buffer> dst, VkDeviceSize size);

// Moves mip level 0, layer 0 of an image from `old_layout` to `new_layout`. Two
// transitions exist, the two of an upload: UNDEFINED to TRANSFER_DST_OPTIMAL
// (before the copy; the old contents are dropped) and TRANSFER_DST_OPTIMAL to
// SHADER_READ_ONLY_OPTIMAL (after it, for fragment shaders to sample). Any other
// pair stops the program with "Unsupported layout transition". The barrier names
// every aspect of the image's format (`aspect_flags_of`): colour, or depth and
// stencil as the format has them.
std::expected<void, OneTimeCommandsError> transition_image_layout(
    const std::shared_ptr<lla::CommandPool>& command_pool, const lla::Queue& queue, std::shared_ptr<lla::Image> image,
    VkImageLayout old_layout, VkImageLayout new_layout);

// Copies tightly packed texels from the start of `src` into mip level 0, layer 0 of
// colour image `dst`, over its whole extent. `dst` is in TRANSFER_DST_OPTIMAL.
std::expected<void, OneTimeCommandsError> copy_buffer_to_image(const std::shared_ptr<lla::CommandPool>& command_pool,
                                                               const lla::Queue& queue,
                                                               std::shared_ptr<lla::Buffer> src,
                                                               std::shared_ptr<lla::Image> dst);

}  // namespace hla
