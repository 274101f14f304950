/*
 * Holds plain value types that describe Vulkan calls, most of them filled through a
 * macro-generated builder. The pattern repeats: LLA_BUILDER_DECLARE comes first so that the struct
 * can name the builder as the return type of builder(), and LLA_BUILDER_BEGIN follows once the
 * struct is complete. LLA_BUILDER_FIELD gives each field an index, and builder_required lists the
 * indices of the fields without a default, so the two must change together. Values nest: a device
 * value holds its queue values, a pipeline value its stages, a descriptor write its typed payload.
 * Nothing here calls Vulkan.
 */
#pragma once

// The create-info, begin-info, submit-info and barrier values of the Vulkan object
// layer, each made through its typed builder:
//
//   auto info = BufferCreateInfo::builder().size(1024).usage(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT).build();
//
// Fields carry the names of the Vulkan members. Every field is required unless its
// comment gives a default. Lists are owned by the value; objects are held shared.

#include "engine/lla/builder.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lla {

// ---------------------------------------------------------------------------
// Devices and queues

LLA_BUILDER_DECLARE(QueueCreateInfoBuilder);
// Asks for queues from one family. There is no count field, so the number of priorities alone says
// how many queues are wanted: {1.0f, 0.5f} describes two.
struct QueueCreateInfo {
    VkDeviceQueueCreateFlags flags = 0;  // Defaults to no flags.
    // 0 is a real family index, not a marker for "unset", so the initialiser must not be taken for
    // a default.
    std::uint32_t queue_family_index = 0;
    // Vulkan demands at least one entry, each from 0.0 to 1.0.
    std::vector<float> queue_priorities;
    static QueueCreateInfoBuilder<0> builder();
};
// The numbers are the field indices given below: 1 and 2 must be set, while 0 (flags) is left out
// because it has a default.
LLA_BUILDER_BEGIN(QueueCreateInfoBuilder, QueueCreateInfo, builder_required(1, 2))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(queue_family_index, 1)
LLA_BUILDER_FIELD(queue_priorities, 2)
LLA_BUILDER_END(QueueCreateInfoBuilder, QueueCreateInfo)

LLA_BUILDER_DECLARE(DeviceCreateInfoBuilder);
struct DeviceCreateInfo {
    // Several queues of one family belong in one entry with several priorities, because Vulkan
    // does not let a family repeat with the same flags.
    std::vector<QueueCreateInfo> queue_create_infos;
    // Vulkan has deprecated device layers; the layers enabled on the instance are the ones that
    // count.
    std::vector<std::string> enabled_layer_names;      // Defaults to none.
    // These are device extensions, enabled apart from those of the instance. Swapchains, for
    // example, need VK_KHR_swapchain here.
    std::vector<std::string> enabled_extension_names;  // Defaults to none.
    // Defaults to none, which enables every feature the physical device supports.
    std::optional<VkPhysicalDeviceFeatures> enabled_features;
    static DeviceCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DeviceCreateInfoBuilder, DeviceCreateInfo, builder_required(0))
LLA_BUILDER_FIELD(queue_create_infos, 0)
LLA_BUILDER_FIELD(enabled_layer_names, 1)
LLA_BUILDER_FIELD(enabled_extension_names, 2)
LLA_BUILDER_FIELD(enabled_features, 3)
LLA_BUILDER_END(DeviceCreateInfoBuilder, DeviceCreateInfo)

LLA_BUILDER_DECLARE(WaitSemaphoreInfoBuilder);
// Pairs a semaphore with the stages that wait for it. Vulkan takes these as two parallel arrays;
// one value per pair means that they cannot differ in length.
struct WaitSemaphoreInfo {
    std::shared_ptr<Semaphore> semaphore;
    // Only these stages block until the semaphore signals, and earlier ones may already run. With
    // colour attachment output here, vertex work can start before the swapchain image is ready.
    VkPipelineStageFlags stages = 0;
    static WaitSemaphoreInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(WaitSemaphoreInfoBuilder, WaitSemaphoreInfo, builder_required(0, 1))
LLA_BUILDER_FIELD(semaphore, 0)
LLA_BUILDER_FIELD(stages, 1)
LLA_BUILDER_END(WaitSemaphoreInfoBuilder, WaitSemaphoreInfo)

LLA_BUILDER_DECLARE(SubmitInfoBuilder);
// One batch of queue work: wait, run the command buffers, then signal. All three lists are
// required, so a batch that waits for nothing says so with an empty list.
struct SubmitInfo {
    std::vector<WaitSemaphoreInfo> wait_semaphore_infos;
    // These signal only after every command buffer of the batch has completed.
    std::vector<std::shared_ptr<Semaphore>> signal_semaphores;
    std::vector<std::shared_ptr<CommandBuffer>> command_buffers;
    static SubmitInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SubmitInfoBuilder, SubmitInfo, builder_required(0, 1, 2))
LLA_BUILDER_FIELD(wait_semaphore_infos, 0)
LLA_BUILDER_FIELD(signal_semaphores, 1)
LLA_BUILDER_FIELD(command_buffers, 2)
LLA_BUILDER_END(SubmitInfoBuilder, SubmitInfo)

LLA_BUILDER_DECLARE(SwapchainInfoBuilder);
// Names one image to present, pairing what Vulkan takes as separate swapchain and index arrays.
struct SwapchainInfo {
    std::shared_ptr<Swapchain> swapchain;
    // Position in the swapchain's own image list. The image must have been acquired from that
    // swapchain before it is presented.
    std::uint32_t image_index = 0;
    static SwapchainInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SwapchainInfoBuilder, SwapchainInfo, builder_required(0, 1))
LLA_BUILDER_FIELD(swapchain, 0)
LLA_BUILDER_FIELD(image_index, 1)
LLA_BUILDER_END(SwapchainInfoBuilder, SwapchainInfo)

LLA_BUILDER_DECLARE(PresentInfoBuilder);
struct PresentInfo {
    // Presentation waits for these, typically the semaphores that the drawing SubmitInfo signals.
    // Without such a wait an image could be shown before its rendering is finished.
    std::vector<std::shared_ptr<Semaphore>> wait_semaphores;
    std::vector<SwapchainInfo> swapchain_infos;
    static PresentInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(PresentInfoBuilder, PresentInfo, builder_required(0, 1))
LLA_BUILDER_FIELD(wait_semaphores, 0)
LLA_BUILDER_FIELD(swapchain_infos, 1)
LLA_BUILDER_END(PresentInfoBuilder, PresentInfo)

// ---------------------------------------------------------------------------
// Buffers, images, samplers and memory

LLA_BUILDER_DECLARE(BufferCreateInfoBuilder);
struct BufferCreateInfo {
    VkBufferCreateFlags flags = 0;  // Defaults to no flags.
    // In bytes. Vulkan rejects 0, so this start value is not usable as it stands.
    VkDeviceSize size = 0;
    // Must name every way the buffer will be used, since usage cannot be added after creation. A
    // buffer filled by a copy needs the transfer destination bit too.
    VkBufferUsageFlags usage = 0;
    // Has no initialiser here: the default comes from SharingMode's own default constructor.
    SharingMode sharing_mode;  // Defaults to SharingMode::Exclusive.
    static BufferCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(BufferCreateInfoBuilder, BufferCreateInfo, builder_required(1, 2))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(size, 1)
LLA_BUILDER_FIELD(usage, 2)
LLA_BUILDER_FIELD(sharing_mode, 3)
LLA_BUILDER_END(BufferCreateInfoBuilder, BufferCreateInfo)

LLA_BUILDER_DECLARE(BufferViewCreateInfoBuilder);
// Describes a formatted view of a buffer, for use as a texel buffer.
struct BufferViewCreateInfo {
    std::shared_ptr<Buffer> buffer;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkDeviceSize offset = 0;
    // In bytes, and a whole number of texels, or VK_WHOLE_SIZE for the rest of the buffer. With a
    // 4-byte format, a range of 1024 covers 256 texels.
    VkDeviceSize range = 0;
    static BufferViewCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(BufferViewCreateInfoBuilder, BufferViewCreateInfo, builder_required(0, 1, 2, 3))
LLA_BUILDER_FIELD(buffer, 0)
LLA_BUILDER_FIELD(format, 1)
LLA_BUILDER_FIELD(offset, 2)
LLA_BUILDER_FIELD(range, 3)
LLA_BUILDER_END(BufferViewCreateInfoBuilder, BufferViewCreateInfo)

LLA_BUILDER_DECLARE(ImageCreateInfoBuilder);
struct ImageCreateInfo {
    VkImageCreateFlags flags = 0;  // Defaults to no flags.
    VkFormat format = VK_FORMAT_UNDEFINED;
    // The extent is built through a named case such as Type2D, so there is no separate field for
    // the image type. Vulkan needs at least 1 in each dimension, which is why index 2 is required
    // despite this initialiser.
    Extent extent = Extent::Type2D{0, 0};
    // Vulkan allows at most floor(log2(largest dimension)) + 1 levels: a 1024 by 512 image can
    // have 11.
    std::uint32_t mip_levels = 1;                              // Defaults to 1.
    std::uint32_t array_layers = 1;                            // Defaults to 1.
    // More than one sample rules out mipmaps, so mip_levels must then stay 1.
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;     // Defaults to one sample.
    VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;            // Defaults to optimal tiling.
    VkImageUsageFlags usage = 0;
    SharingMode sharing_mode;                                  // Defaults to SharingMode::Exclusive.
    // Core Vulkan accepts only undefined or preinitialized here. Any other layout is reached later
    // through an ImageMemoryBarrier or a render pass.
    VkImageLayout initial_layout = VK_IMAGE_LAYOUT_UNDEFINED;  // Defaults to undefined.
    static ImageCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ImageCreateInfoBuilder, ImageCreateInfo, builder_required(1, 2, 7))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(format, 1)
LLA_BUILDER_FIELD(extent, 2)
LLA_BUILDER_FIELD(mip_levels, 3)
LLA_BUILDER_FIELD(array_layers, 4)
LLA_BUILDER_FIELD(samples, 5)
LLA_BUILDER_FIELD(tiling, 6)
LLA_BUILDER_FIELD(usage, 7)
LLA_BUILDER_FIELD(sharing_mode, 8)
LLA_BUILDER_FIELD(initial_layout, 9)
LLA_BUILDER_END(ImageCreateInfoBuilder, ImageCreateInfo)

// The identity mapping of every component.
inline constexpr VkComponentMapping identity_components = {
    VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
    VK_COMPONENT_SWIZZLE_IDENTITY};

LLA_BUILDER_DECLARE(ImageViewCreateInfoBuilder);
struct ImageViewCreateInfo {
    VkImageViewCreateFlags flags = 0;  // Defaults to no flags.
    std::shared_ptr<Image> image;
    // Set this when the view differs in kind from the image, such as a cube view over six layers
    // of a 2D image.
    std::optional<VkImageViewType> view_type;  // Defaults to the image's dimensionality.
    // A format other than the image's own generally needs the mutable format flag in
    // ImageCreateInfo.
    std::optional<VkFormat> format;            // Defaults to the image's format.
    VkComponentMapping components = identity_components;  // Defaults to identity.
    // Starts zeroed, with no aspect and no levels, which Vulkan does not accept. A plain colour
    // texture with one level uses {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}.
    VkImageSubresourceRange subresource_range{};
    static ImageViewCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ImageViewCreateInfoBuilder, ImageViewCreateInfo, builder_required(1, 5))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(image, 1)
LLA_BUILDER_FIELD(view_type, 2)
LLA_BUILDER_FIELD(format, 3)
LLA_BUILDER_FIELD(components, 4)
LLA_BUILDER_FIELD(subresource_range, 5)
LLA_BUILDER_END(ImageViewCreateInfoBuilder, ImageViewCreateInfo)

LLA_BUILDER_DECLARE(SamplerCreateInfoBuilder);
// No field has a default here, not even flags or the two optionals. A caller must state anisotropy
// and comparison even to turn them off, and the initialisers only keep the members defined.
struct SamplerCreateInfo {
    VkSamplerCreateFlags flags = 0;
    VkFilter mag_filter = VK_FILTER_NEAREST;
    VkFilter min_filter = VK_FILTER_NEAREST;
    VkSamplerMipmapMode mipmap_mode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    VkSamplerAddressMode address_mode_u = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    VkSamplerAddressMode address_mode_v = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    VkSamplerAddressMode address_mode_w = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    float mip_lod_bias = 0.0f;
    // A value enables anisotropic filtering up to it; none disables it.
    std::optional<float> max_anisotropy;
    // A value enables depth comparison with it; none disables it.
    std::optional<VkCompareOp> compare_op;
    // Must not exceed max_lod.
    float min_lod = 0.0f;
    // With both limits at 0 only the base level is sampled, however many levels the view has.
    // VK_LOD_CLAMP_NONE leaves the upper end open.
    float max_lod = 0.0f;
    // Has an effect only where an address mode clamps to the border.
    VkBorderColor border_color = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    // When true, Vulkan also demands equal filters, nearest mipmap mode, both LOD limits at 0,
    // clamping on u and v, and neither anisotropy nor comparison.
    bool unnormalized_coordinates = false;
    static SamplerCreateInfoBuilder<0> builder();
};
// All fourteen indices, 0 to 13, are listed. A new field at index 14 would be optional until it is
// added here.
LLA_BUILDER_BEGIN(SamplerCreateInfoBuilder, SamplerCreateInfo,
                  builder_required(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(mag_filter, 1)
LLA_BUILDER_FIELD(min_filter, 2)
LLA_BUILDER_FIELD(mipmap_mode, 3)
LLA_BUILDER_FIELD(address_mode_u, 4)
LLA_BUILDER_FIELD(address_mode_v, 5)
LLA_BUILDER_FIELD(address_mode_w, 6)
LLA_BUILDER_FIELD(mip_lod_bias, 7)
LLA_BUILDER_FIELD(max_anisotropy, 8)
LLA_BUILDER_FIELD(compare_op, 9)
LLA_BUILDER_FIELD(min_lod, 10)
LLA_BUILDER_FIELD(max_lod, 11)
LLA_BUILDER_FIELD(border_color, 12)
LLA_BUILDER_FIELD(unnormalized_coordinates, 13)
LLA_BUILDER_END(SamplerCreateInfoBuilder, SamplerCreateInfo)

LLA_BUILDER_DECLARE(MemoryAllocateInfoBuilder);
struct MemoryAllocateInfo {
    // In bytes, and at least the size given by the memory requirements of the resource to be
    // bound.
    VkDeviceSize allocation_size = 0;
    // Must be a type the resource accepts. Bit i of its memoryTypeBits stands for type i, so with
    // 0b0110 types 1 and 2 fit and type 0 does not.
    std::uint32_t memory_type_index = 0;
    static MemoryAllocateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(MemoryAllocateInfoBuilder, MemoryAllocateInfo, builder_required(0, 1))
LLA_BUILDER_FIELD(allocation_size, 0)
LLA_BUILDER_FIELD(memory_type_index, 1)
LLA_BUILDER_END(MemoryAllocateInfoBuilder, MemoryAllocateInfo)

// ---------------------------------------------------------------------------
// Swapchains

LLA_BUILDER_DECLARE(SwapchainCreateInfoBuilder);
struct SwapchainCreateInfo {
    VkSwapchainCreateFlagsKHR flags = 0;  // Defaults to no flags.
    std::shared_ptr<Surface> surface;
    // Must be no less than the surface's minimum and, unless its maximum is 0 (no limit), no more
    // than that. With limits 2 and 0, asking for 3 is valid. The swapchain may end up with more
    // images than asked for.
    std::uint32_t min_image_count = 0;
    // Format and colour space must be a pair that the surface reports together, not two values
    // picked independently.
    VkFormat image_format = VK_FORMAT_UNDEFINED;
    VkColorSpaceKHR image_color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    // Must lie within the bounds the surface reports. A minimised window can report 0 by 0, for
    // which no swapchain can be made.
    VkExtent2D image_extent{};
    std::uint32_t image_array_layers = 1;  // Defaults to 1.
    VkImageUsageFlags image_usage = 0;
    SharingMode image_sharing_mode;  // Defaults to SharingMode::Exclusive.
    // The values on this field and the next two are not defaults: indices 9, 10 and 11 are
    // required, as support for them depends on the surface.
    VkSurfaceTransformFlagBitsKHR pre_transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    VkCompositeAlphaFlagBitsKHR composite_alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // FIFO is the one mode Vulkan guarantees; others must be looked up on the surface first.
    VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
    // True lets the implementation skip pixels hidden behind other windows, so their contents must
    // not be relied on.
    bool clipped = true;                      // Defaults to true.
    // Passing the swapchain being replaced retires it, even if creating the new one fails: no
    // further images can be acquired from it.
    std::shared_ptr<Swapchain> old_swapchain;  // Defaults to none.
    static SwapchainCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SwapchainCreateInfoBuilder, SwapchainCreateInfo, builder_required(1, 2, 3, 4, 5, 7, 9, 10, 11))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(surface, 1)
LLA_BUILDER_FIELD(min_image_count, 2)
LLA_BUILDER_FIELD(image_format, 3)
LLA_BUILDER_FIELD(image_color_space, 4)
LLA_BUILDER_FIELD(image_extent, 5)
LLA_BUILDER_FIELD(image_array_layers, 6)
LLA_BUILDER_FIELD(image_usage, 7)
LLA_BUILDER_FIELD(image_sharing_mode, 8)
LLA_BUILDER_FIELD(pre_transform, 9)
LLA_BUILDER_FIELD(composite_alpha, 10)
LLA_BUILDER_FIELD(present_mode, 11)
LLA_BUILDER_FIELD(clipped, 12)
LLA_BUILDER_FIELD(old_swapchain, 13)
LLA_BUILDER_END(SwapchainCreateInfoBuilder, SwapchainCreateInfo)

// ---------------------------------------------------------------------------
// Synchronisation

LLA_BUILDER_DECLARE(FenceCreateInfoBuilder);
struct FenceCreateInfo {
    // A frame loop that waits before its first submit needs the signalled flag, or that first wait
    // never ends.
    VkFenceCreateFlags flags = 0;  // Defaults to no flags (unsignalled).
    static FenceCreateInfoBuilder<0> builder();
};
// The required list is empty, so a builder with nothing set already describes a valid fence.
LLA_BUILDER_BEGIN(FenceCreateInfoBuilder, FenceCreateInfo, builder_required())
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_END(FenceCreateInfoBuilder, FenceCreateInfo)

LLA_BUILDER_DECLARE(BufferMemoryBarrierBuilder);
// Orders access to a range of one buffer and can hand that range from one queue family to another.
struct BufferMemoryBarrier {
    // The earlier writes to make available; dst_access_mask then names the later accesses that
    // must see them.
    VkAccessFlags src_access_mask = 0;
    VkAccessFlags dst_access_mask = 0;
    // Vulkan transfers ownership only when the two families differ. For a plain barrier set both
    // to VK_QUEUE_FAMILY_IGNORED; leaving one at 0 would name family 0.
    std::uint32_t src_queue_family_index = 0;
    std::uint32_t dst_queue_family_index = 0;
    std::shared_ptr<Buffer> buffer;
    VkDeviceSize offset = 0;
    // In bytes from offset, or VK_WHOLE_SIZE for the rest. Offset 256 with size 256 covers bytes
    // 256 to 511.
    VkDeviceSize size = 0;
    static BufferMemoryBarrierBuilder<0> builder();
};
LLA_BUILDER_BEGIN(BufferMemoryBarrierBuilder, BufferMemoryBarrier, builder_required(0, 1, 2, 3, 4, 5, 6))
LLA_BUILDER_FIELD(src_access_mask, 0)
LLA_BUILDER_FIELD(dst_access_mask, 1)
LLA_BUILDER_FIELD(src_queue_family_index, 2)
LLA_BUILDER_FIELD(dst_queue_family_index, 3)
LLA_BUILDER_FIELD(buffer, 4)
LLA_BUILDER_FIELD(offset, 5)
LLA_BUILDER_FIELD(size, 6)
LLA_BUILDER_END(BufferMemoryBarrierBuilder, BufferMemoryBarrier)

LLA_BUILDER_DECLARE(ImageMemoryBarrierBuilder);
// Does for an image what BufferMemoryBarrier does for a buffer, and changes its layout as well.
struct ImageMemoryBarrier {
    VkAccessFlags src_access_mask = 0;
    VkAccessFlags dst_access_mask = 0;
    // Undefined is valid whatever the real layout is, but lets the contents be discarded. To keep
    // them, name the layout the image is actually in.
    VkImageLayout old_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Undefined is not allowed as a target, so this start value must be replaced.
    VkImageLayout new_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    std::uint32_t src_queue_family_index = 0;
    std::uint32_t dst_queue_family_index = 0;
    std::shared_ptr<Image> image;
    // Only these levels and layers change layout; the rest of the image stays as it was.
    VkImageSubresourceRange subresource_range{};
    static ImageMemoryBarrierBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ImageMemoryBarrierBuilder, ImageMemoryBarrier, builder_required(0, 1, 2, 3, 4, 5, 6, 7))
LLA_BUILDER_FIELD(src_access_mask, 0)
LLA_BUILDER_FIELD(dst_access_mask, 1)
LLA_BUILDER_FIELD(old_layout, 2)
LLA_BUILDER_FIELD(new_layout, 3)
LLA_BUILDER_FIELD(src_queue_family_index, 4)
LLA_BUILDER_FIELD(dst_queue_family_index, 5)
LLA_BUILDER_FIELD(image, 6)
LLA_BUILDER_FIELD(subresource_range, 7)
LLA_BUILDER_END(ImageMemoryBarrierBuilder, ImageMemoryBarrier)

// ---------------------------------------------------------------------------
// Command pools and command buffers

LLA_BUILDER_DECLARE(CommandPoolCreateInfoBuilder);
struct CommandPoolCreateInfo {
    // Resetting command buffers one by one needs the reset flag here; without it only the whole
    // pool can be reset.
    VkCommandPoolCreateFlags flags = 0;  // Defaults to no flags.
    // Command buffers from this pool can be submitted only to queues of this family.
    std::uint32_t queue_family_index = 0;
    static CommandPoolCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(CommandPoolCreateInfoBuilder, CommandPoolCreateInfo, builder_required(1))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(queue_family_index, 1)
LLA_BUILDER_END(CommandPoolCreateInfoBuilder, CommandPoolCreateInfo)

LLA_BUILDER_DECLARE(CommandBufferAllocateInfoBuilder);
// There is no count field: one value describes one command buffer.
struct CommandBufferAllocateInfo {
    // A secondary buffer cannot be submitted directly. It runs from a primary one and needs
    // inheritance_info when it begins.
    VkCommandBufferLevel level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;  // Defaults to primary.
    std::shared_ptr<CommandPool> command_pool;
    static CommandBufferAllocateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(CommandBufferAllocateInfoBuilder, CommandBufferAllocateInfo, builder_required(1))
LLA_BUILDER_FIELD(level, 0)
LLA_BUILDER_FIELD(command_pool, 1)
LLA_BUILDER_END(CommandBufferAllocateInfoBuilder, CommandBufferAllocateInfo)

// What a secondary command buffer continues: the render pass of `framebuffer`.
struct CommandBufferInheritanceInfo {
    // This struct has no builder, so its initialisers are what a caller gets for anything left
    // unset. The render pass is reached through the framebuffer and has no field of its own.
    std::shared_ptr<Framebuffer> framebuffer;
    // Counts from 0 within that render pass.
    std::uint32_t subpass = 0;
    // Must be true if the buffer may run while the primary one has an occlusion query active;
    // query_flags matters only then.
    bool occlusion_query_enable = false;
    VkQueryControlFlags query_flags = 0;
    VkQueryPipelineStatisticFlags pipeline_statistics = 0;
};

LLA_BUILDER_DECLARE(CommandBufferBeginInfoBuilder);
struct CommandBufferBeginInfo {
    VkCommandBufferUsageFlags flags = 0;                          // Defaults to no flags.
    // Vulkan needs this for secondary buffers and ignores it for primary ones.
    std::optional<CommandBufferInheritanceInfo> inheritance_info;  // Defaults to none.
    static CommandBufferBeginInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(CommandBufferBeginInfoBuilder, CommandBufferBeginInfo, builder_required())
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(inheritance_info, 1)
LLA_BUILDER_END(CommandBufferBeginInfoBuilder, CommandBufferBeginInfo)

LLA_BUILDER_DECLARE(RenderPassBeginInfoBuilder);
struct RenderPassBeginInfo {
    std::shared_ptr<Framebuffer> framebuffer;
    std::optional<VkRect2D> render_area;  // Defaults to none: the whole framebuffer.
    // Indexed by attachment number, not by the count of cleared attachments. If attachment 0 is
    // loaded and 1 is cleared, two entries are needed and the first is ignored.
    std::vector<VkClearValue> clear_values;
    // Inline means that the commands are recorded in the primary buffer itself; a subpass filled
    // from secondary buffers needs the other value.
    VkSubpassContents subpass_contents = VK_SUBPASS_CONTENTS_INLINE;  // Defaults to inline.
    static RenderPassBeginInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(RenderPassBeginInfoBuilder, RenderPassBeginInfo, builder_required(0, 2))
LLA_BUILDER_FIELD(framebuffer, 0)
LLA_BUILDER_FIELD(render_area, 1)
LLA_BUILDER_FIELD(clear_values, 2)
LLA_BUILDER_FIELD(subpass_contents, 3)
LLA_BUILDER_END(RenderPassBeginInfoBuilder, RenderPassBeginInfo)

// ---------------------------------------------------------------------------
// Render passes, framebuffers, shaders and pipelines

LLA_BUILDER_DECLARE(SubpassDescriptionBuilder);
// Describes one subpass. Its references are indices into the attachments of the enclosing
// RenderPassCreateInfo.
struct SubpassDescription {
    VkSubpassDescriptionFlags flags = 0;  // Defaults to no flags.
    VkPipelineBindPoint pipeline_bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
    std::vector<VkAttachmentReference> input_attachments;    // Defaults to none.
    // The position in this list is the output location in the fragment shader: entry 1 receives
    // location 1.
    std::vector<VkAttachmentReference> color_attachments;    // Defaults to none.
    // Either empty or as long as color_attachments, since entries are matched by position.
    std::vector<VkAttachmentReference> resolve_attachments;  // Defaults to none.
    std::optional<VkAttachmentReference> depth_stencil_attachment;  // Defaults to none.
    // Attachments that this subpass does not use but whose contents a later one still needs; they
    // may be lost if not listed.
    std::vector<std::uint32_t> preserve_attachments;          // Defaults to none.
    static SubpassDescriptionBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SubpassDescriptionBuilder, SubpassDescription, builder_required(1))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(pipeline_bind_point, 1)
LLA_BUILDER_FIELD(input_attachments, 2)
LLA_BUILDER_FIELD(color_attachments, 3)
LLA_BUILDER_FIELD(resolve_attachments, 4)
LLA_BUILDER_FIELD(depth_stencil_attachment, 5)
LLA_BUILDER_FIELD(preserve_attachments, 6)
LLA_BUILDER_END(SubpassDescriptionBuilder, SubpassDescription)

LLA_BUILDER_DECLARE(RenderPassCreateInfoBuilder);
struct RenderPassCreateInfo {
    // The order fixes the attachment numbers used by the subpass references, by
    // FramebufferCreateInfo::attachments and by RenderPassBeginInfo::clear_values. Reordering it
    // means changing all three.
    std::vector<VkAttachmentDescription> attachments;
    std::vector<SubpassDescription> subpasses;
    std::vector<VkSubpassDependency> dependencies;
    static RenderPassCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(RenderPassCreateInfoBuilder, RenderPassCreateInfo, builder_required(0, 1, 2))
LLA_BUILDER_FIELD(attachments, 0)
LLA_BUILDER_FIELD(subpasses, 1)
LLA_BUILDER_FIELD(dependencies, 2)
LLA_BUILDER_END(RenderPassCreateInfoBuilder, RenderPassCreateInfo)

LLA_BUILDER_DECLARE(FramebufferCreateInfoBuilder);
struct FramebufferCreateInfo {
    VkFramebufferCreateFlags flags = 0;  // Defaults to no flags.
    // Each attachment must be at least this large, and likewise for height.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t layers = 1;  // Defaults to 1.
    std::shared_ptr<RenderPass> render_pass;
    // One view per render pass attachment, in the same order, with matching format and sample
    // count.
    std::vector<std::shared_ptr<ImageView>> attachments;
    static FramebufferCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(FramebufferCreateInfoBuilder, FramebufferCreateInfo, builder_required(1, 2, 4, 5))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(width, 1)
LLA_BUILDER_FIELD(height, 2)
LLA_BUILDER_FIELD(layers, 3)
LLA_BUILDER_FIELD(render_pass, 4)
LLA_BUILDER_FIELD(attachments, 5)
LLA_BUILDER_END(FramebufferCreateInfoBuilder, FramebufferCreateInfo)

LLA_BUILDER_DECLARE(ShaderModuleCreateInfoBuilder);
struct ShaderModuleCreateInfo {
    // Counted in 4-byte words, while Vulkan's codeSize is in bytes: 256 entries are 1024 bytes.
    std::vector<std::uint32_t> code;  // SPIR-V words
    static ShaderModuleCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ShaderModuleCreateInfoBuilder, ShaderModuleCreateInfo, builder_required(0))
LLA_BUILDER_FIELD(code, 0)
LLA_BUILDER_END(ShaderModuleCreateInfoBuilder, ShaderModuleCreateInfo)

LLA_BUILDER_DECLARE(PipelineShaderStageCreateInfoBuilder);
struct PipelineShaderStageCreateInfo {
    VkPipelineShaderStageCreateFlags flags = 0;  // Defaults to no flags.
    // Exactly one stage. The initialiser is no default; index 1 is required.
    VkShaderStageFlagBits stage = VK_SHADER_STAGE_VERTEX_BIT;
    std::shared_ptr<ShaderModule> module;
    // The entry point to run, which must exist in the module for this stage.
    std::string name = "main";  // Defaults to "main".
    static PipelineShaderStageCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(PipelineShaderStageCreateInfoBuilder, PipelineShaderStageCreateInfo, builder_required(1, 2))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(stage, 1)
LLA_BUILDER_FIELD(module, 2)
LLA_BUILDER_FIELD(name, 3)
LLA_BUILDER_END(PipelineShaderStageCreateInfoBuilder, PipelineShaderStageCreateInfo)

LLA_BUILDER_DECLARE(PipelineLayoutCreateInfoBuilder);
struct PipelineLayoutCreateInfo {
    // The position is the set number in the shader: entry 1 serves "set = 1".
    std::vector<std::shared_ptr<DescriptorSetLayout>> set_layouts;
    std::vector<VkPushConstantRange> push_constant_ranges;  // Defaults to none.
    static PipelineLayoutCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(PipelineLayoutCreateInfoBuilder, PipelineLayoutCreateInfo, builder_required(0))
LLA_BUILDER_FIELD(set_layouts, 0)
LLA_BUILDER_FIELD(push_constant_ranges, 1)
LLA_BUILDER_END(PipelineLayoutCreateInfoBuilder, PipelineLayoutCreateInfo)

// The pipeline states that point at arrays, owning them. The states without arrays
// are the Vulkan structures themselves (their sType and pNext are set on use).
struct PipelineVertexInputState {
    // Each attribute refers to one of these by binding number, not by its position in the list.
    std::vector<VkVertexInputBindingDescription> vertex_binding_descriptions;
    std::vector<VkVertexInputAttributeDescription> vertex_attribute_descriptions;
};
struct PipelineViewportState {
    // Viewports and scissors are matched by position, so Vulkan wants equal counts.
    std::vector<VkViewport> viewports;
    std::vector<VkRect2D> scissors;
};
struct PipelineColorBlendState {
    // When true, the logic operation replaces blending for all attachments; when false, logic_op
    // is ignored.
    bool logic_op_enable = false;
    VkLogicOp logic_op = VK_LOGIC_OP_CLEAR;
    // One entry per colour attachment of the subpass, in the same order.
    std::vector<VkPipelineColorBlendAttachmentState> attachments;
    std::array<float, 4> blend_constants{};
};

LLA_BUILDER_DECLARE(GraphicsPipelineCreateInfoBuilder);
// Gathers the whole fixed state of a graphics pipeline. The parts must agree: the stages with the
// layout's sets, the blend attachments and sample count with the chosen subpass.
struct GraphicsPipelineCreateInfo {
    VkPipelineCreateFlags flags = 0;  // Defaults to no flags.
    std::vector<PipelineShaderStageCreateInfo> stages;
    PipelineVertexInputState vertex_input_state;
    VkPipelineInputAssemblyStateCreateInfo input_assembly_state{};
    // Needed only when the stages include tessellation shaders.
    std::optional<VkPipelineTessellationStateCreateInfo> tessellation_state;  // Defaults to none.
    PipelineViewportState viewport_state;
    VkPipelineRasterizationStateCreateInfo rasterization_state{};
    VkPipelineMultisampleStateCreateInfo multisample_state{};
    // Needed when the subpass has a depth or stencil attachment.
    std::optional<VkPipelineDepthStencilStateCreateInfo> depth_stencil_state;  // Defaults to none.
    PipelineColorBlendState color_blend_state;
    // State listed here is ignored in this value and must be set on the command buffer before
    // drawing.
    std::vector<VkDynamicState> dynamic_state;  // Defaults to none.
    std::shared_ptr<PipelineLayout> layout;
    std::shared_ptr<RenderPass> render_pass;
    // Index into the subpasses of render_pass. The pipeline can be used only in that subpass of a
    // compatible render pass.
    std::uint32_t subpass = 0;
    // Used only when flags mark this pipeline as a derivative; the base must have been created to
    // allow derivatives.
    std::shared_ptr<Pipeline> base_pipeline;  // Defaults to none.
    static GraphicsPipelineCreateInfoBuilder<0> builder();
};
// Ten of the fifteen fields are required; 0, 4, 8, 10 and 14 have defaults.
LLA_BUILDER_BEGIN(GraphicsPipelineCreateInfoBuilder, GraphicsPipelineCreateInfo,
                  builder_required(1, 2, 3, 5, 6, 7, 9, 11, 12, 13))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(stages, 1)
LLA_BUILDER_FIELD(vertex_input_state, 2)
LLA_BUILDER_FIELD(input_assembly_state, 3)
LLA_BUILDER_FIELD(tessellation_state, 4)
LLA_BUILDER_FIELD(viewport_state, 5)
LLA_BUILDER_FIELD(rasterization_state, 6)
LLA_BUILDER_FIELD(multisample_state, 7)
LLA_BUILDER_FIELD(depth_stencil_state, 8)
LLA_BUILDER_FIELD(color_blend_state, 9)
LLA_BUILDER_FIELD(dynamic_state, 10)
LLA_BUILDER_FIELD(layout, 11)
LLA_BUILDER_FIELD(render_pass, 12)
LLA_BUILDER_FIELD(subpass, 13)
LLA_BUILDER_FIELD(base_pipeline, 14)
LLA_BUILDER_END(GraphicsPipelineCreateInfoBuilder, GraphicsPipelineCreateInfo)

// ---------------------------------------------------------------------------
// Descriptors

LLA_BUILDER_DECLARE(DescriptorSetLayoutCreateInfoBuilder);
struct DescriptorSetLayoutCreateInfo {
    VkDescriptorSetLayoutCreateFlags flags = 0;  // Defaults to no flags.
    // Binding numbers come from the entries themselves and may have gaps, so list order carries no
    // meaning.
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    static DescriptorSetLayoutCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorSetLayoutCreateInfoBuilder, DescriptorSetLayoutCreateInfo, builder_required(1))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(bindings, 1)
LLA_BUILDER_END(DescriptorSetLayoutCreateInfoBuilder, DescriptorSetLayoutCreateInfo)

LLA_BUILDER_DECLARE(DescriptorPoolCreateInfoBuilder);
struct DescriptorPoolCreateInfo {
    // Freeing sets one by one needs the free flag; otherwise they are released only with a reset
    // or destruction of the pool.
    VkDescriptorPoolCreateFlags flags = 0;  // Defaults to no flags.
    std::uint32_t max_sets = 0;
    // Counts are totals over the whole pool, not per set: 10 sets with 2 uniform buffers each need
    // 20.
    std::vector<VkDescriptorPoolSize> pool_sizes;
    static DescriptorPoolCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorPoolCreateInfoBuilder, DescriptorPoolCreateInfo, builder_required(1, 2))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(max_sets, 1)
LLA_BUILDER_FIELD(pool_sizes, 2)
LLA_BUILDER_END(DescriptorPoolCreateInfoBuilder, DescriptorPoolCreateInfo)

LLA_BUILDER_DECLARE(DescriptorSetAllocateInfoBuilder);
struct DescriptorSetAllocateInfo {
    std::shared_ptr<DescriptorPool> descriptor_pool;
    std::shared_ptr<DescriptorSetLayout> set_layout;
    static DescriptorSetAllocateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorSetAllocateInfoBuilder, DescriptorSetAllocateInfo, builder_required(0, 1))
LLA_BUILDER_FIELD(descriptor_pool, 0)
LLA_BUILDER_FIELD(set_layout, 1)
LLA_BUILDER_END(DescriptorSetAllocateInfoBuilder, DescriptorSetAllocateInfo)

LLA_BUILDER_DECLARE(DescriptorBufferInfoBuilder);
struct DescriptorBufferInfo {
    std::shared_ptr<Buffer> buffer;
    VkDeviceSize offset = 0;
    // In bytes from offset, or VK_WHOLE_SIZE. For dynamic buffers the offset given at bind time is
    // added while this range stays the same.
    VkDeviceSize range = 0;
    static DescriptorBufferInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorBufferInfoBuilder, DescriptorBufferInfo, builder_required(0, 1, 2))
LLA_BUILDER_FIELD(buffer, 0)
LLA_BUILDER_FIELD(offset, 1)
LLA_BUILDER_FIELD(range, 2)
LLA_BUILDER_END(DescriptorBufferInfoBuilder, DescriptorBufferInfo)

LLA_BUILDER_DECLARE(DescriptorImageInfoBuilder);
// All three fields are required, though some descriptor types use only part: a sampled image has
// no use for the sampler.
struct DescriptorImageInfo {
    std::shared_ptr<Sampler> sampler;
    std::shared_ptr<ImageView> image_view;
    // The layout the image will be in when shaders read it, not the one it has when the set is
    // written.
    VkImageLayout image_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    static DescriptorImageInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorImageInfoBuilder, DescriptorImageInfo, builder_required(0, 1, 2))
LLA_BUILDER_FIELD(sampler, 0)
LLA_BUILDER_FIELD(image_view, 1)
LLA_BUILDER_FIELD(image_layout, 2)
LLA_BUILDER_END(DescriptorImageInfoBuilder, DescriptorImageInfo)

// The payload of one descriptor write; its case decides the descriptor type.
class WriteDescriptors {
public:
    // Raw bytes instead of resources. Vulkan counts this type in bytes, so size and
    // dst_array_element must be multiples of 4.
    struct InlineUniformBlock {
        std::vector<std::uint8_t> data;
    };
    // Inside this class the name hides lla::Sampler. DescriptorImageInfo is declared outside, so
    // its sampler field still means the outer type.
    struct Sampler {
        std::vector<DescriptorImageInfo> infos;
    };
    struct CombinedImageSampler {
        std::vector<DescriptorImageInfo> infos;
    };
    // Has the same contents as the other image cases; only the struct type tells the variant which
    // descriptor is meant.
    struct SampledImage {
        std::vector<DescriptorImageInfo> infos;
    };
    struct StorageImage {
        std::vector<DescriptorImageInfo> infos;
    };
    struct InputAttachment {
        std::vector<DescriptorImageInfo> infos;
    };
    struct UniformTexelBuffer {
        std::vector<std::shared_ptr<BufferView>> views;
    };
    struct StorageTexelBuffer {
        std::vector<std::shared_ptr<BufferView>> views;
    };
    struct UniformBuffer {
        std::vector<DescriptorBufferInfo> infos;
    };
    struct StorageBuffer {
        std::vector<DescriptorBufferInfo> infos;
    };
    // The dynamic cases take a further offset at bind time, so one descriptor can serve many
    // slices of a buffer.
    struct UniformBufferDynamic {
        std::vector<DescriptorBufferInfo> infos;
    };
    struct StorageBufferDynamic {
        std::vector<DescriptorBufferInfo> infos;
    };
    using Variant = std::variant<InlineUniformBlock, Sampler, CombinedImageSampler, SampledImage, StorageImage,
                                 InputAttachment, UniformTexelBuffer, StorageTexelBuffer, UniformBuffer, StorageBuffer,
                                 UniformBufferDynamic, StorageBufferDynamic>;

    // Holds the first alternative, an empty InlineUniformBlock, which lets WriteDescriptorSet be
    // default-constructed before its builder fills it.
    WriteDescriptors() = default;
    // Not explicit, so a case such as UniformBuffer converts straight to WriteDescriptors. The
    // constraint removes this constructor for types the variant cannot hold.
    template <class Case>
        requires std::constructible_from<Variant, Case>
    WriteDescriptors(Case payload) : value_(std::move(payload)) {}

    const Variant& value() const { return value_; }

private:
    // The alternative held carries meaning, so a new case must also be handled in
    // vulkan_descriptor_type.
    Variant value_;
};

// The Vulkan descriptor type of the payload's case.
VkDescriptorType vulkan_descriptor_type(const WriteDescriptors& descriptors);

LLA_BUILDER_DECLARE(WriteDescriptorSetBuilder);
// Names no destination set: the value covers only the place within a set and what goes there.
struct WriteDescriptorSet {
    std::uint32_t dst_binding = 0;
    // The first array slot to write; further entries of the payload fill the following slots.
    // Starting at 2 with three entries writes slots 2, 3 and 4.
    std::uint32_t dst_array_element = 0;
    WriteDescriptors descriptors;
    static WriteDescriptorSetBuilder<0> builder();
};
LLA_BUILDER_BEGIN(WriteDescriptorSetBuilder, WriteDescriptorSet, builder_required(0, 1, 2))
LLA_BUILDER_FIELD(dst_binding, 0)
LLA_BUILDER_FIELD(dst_array_element, 1)
LLA_BUILDER_FIELD(descriptors, 2)
LLA_BUILDER_END(WriteDescriptorSetBuilder, WriteDescriptorSet)

LLA_BUILDER_DECLARE(CopyDescriptorSetBuilder);
// Copies descriptors between sets, or within one set if the ranges do not overlap.
struct CopyDescriptorSet {
    std::shared_ptr<DescriptorSet> src_set;
    std::uint32_t src_binding = 0;
    std::uint32_t src_array_element = 0;
    std::shared_ptr<DescriptorSet> dst_set;
    std::uint32_t dst_binding = 0;
    std::uint32_t dst_array_element = 0;
    // The number of consecutive descriptors, counted from both array elements.
    std::uint32_t descriptor_count = 0;
    static CopyDescriptorSetBuilder<0> builder();
};
LLA_BUILDER_BEGIN(CopyDescriptorSetBuilder, CopyDescriptorSet, builder_required(0, 1, 2, 3, 4, 5, 6))
LLA_BUILDER_FIELD(src_set, 0)
LLA_BUILDER_FIELD(src_binding, 1)
LLA_BUILDER_FIELD(src_array_element, 2)
LLA_BUILDER_FIELD(dst_set, 3)
LLA_BUILDER_FIELD(dst_binding, 4)
LLA_BUILDER_FIELD(dst_array_element, 5)
LLA_BUILDER_FIELD(descriptor_count, 6)
LLA_BUILDER_END(CopyDescriptorSetBuilder, CopyDescriptorSet)

}  // namespace lla
