/*
 * Creates, adopts and destroys Vulkan images, image views and samplers. A new image starts without
 * memory: the caller asks for its requirements, binds suitable memory, and then makes views of it.
 * Each wrapper holds what its handle depends on, a view its image, an image its device and any
 * swapchain, a sampler its device, so handles are destroyed in a valid order. Driver failures come
 * back as error values, while misuse such as binding memory twice stops the program.
 */
#include "engine/lla/image.hpp"

#include "base/stop.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/memory.hpp"
#include "engine/lla/surface.hpp"

namespace lla {

std::expected<std::shared_ptr<Image>, CreateImageError> Image::create(std::shared_ptr<Device> device,
                                                                       const ImageCreateInfo& info) {
    // Kept under a name because `create_info` points into this list until the driver call returns.
    // Vulkan reads it only in concurrent sharing mode.
    const auto& families = info.sharing_mode.queue_family_indices();
    VkImageCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    create_info.flags = info.flags;
    // Image type and 3D extent both come from the same `Extent`, so the two cannot disagree.
    create_info.imageType = info.extent.vulkan_image_type();
    create_info.format = info.format;
    create_info.extent = info.extent.vulkan_extent_3d();
    create_info.mipLevels = info.mip_levels;
    create_info.arrayLayers = info.array_layers;
    create_info.samples = info.samples;
    create_info.tiling = info.tiling;
    create_info.usage = info.usage;
    create_info.sharingMode = info.sharing_mode.vulkan_sharing_mode();
    create_info.queueFamilyIndexCount = static_cast<std::uint32_t>(families.size());
    create_info.pQueueFamilyIndices = families.data();
    create_info.initialLayout = info.initial_layout;
    VkImage handle = VK_NULL_HANDLE;
    const VkResult result = device->commands().vkCreateImage(device->vulkan_device(), &create_info, nullptr, &handle);
    if (result != VK_SUCCESS) {
        return std::unexpected(CreateImageError::from_result(result));
    }
    // The null swapchain marks the image as owned by this wrapper, which makes the destructor
    // destroy it.
    return std::shared_ptr<Image>(new Image(handle, std::move(device), nullptr, info.format, info.extent));
}

std::shared_ptr<Image> Image::from_raw_parts(VkImage raw, std::shared_ptr<Device> device, Extent extent,
                                             VkFormat format) {
    // Note the swapped order: this function takes extent before format, the constructor format
    // before extent. Both must describe `raw` truthfully, because views take their defaults from
    // them.
    return std::shared_ptr<Image>(new Image(raw, std::move(device), nullptr, format, extent));
}

std::shared_ptr<Image> Image::from_raw_parts_with_swapchain(VkImage raw, std::shared_ptr<Swapchain> swapchain) {
    if (!swapchain) {
        kartovo::stop("A swapchain image needs its swapchain");
    }
    // Everything needed from the swapchain is read into locals first. Inside the constructor call
    // below, the move of `swapchain` could happen before other arguments are evaluated, and
    // reading through it there might meet an empty pointer.
    std::shared_ptr<Device> device = swapchain->device();
    const VkFormat format = swapchain->image_format();
    const VkExtent2D extent = swapchain->image_extent();
    return std::shared_ptr<Image>(
        new Image(raw, std::move(device), std::move(swapchain), format, Extent(extent.width, extent.height)));
}

Image::~Image() {
    // Swapchain images are destroyed together with their swapchain, so destroying one here would
    // free it twice.
    if (!swapchain_) {
        device_->commands().vkDestroyImage(device_->vulkan_device(), handle_, nullptr);
    }
    // Comes after the destroy call so that the image never outlives its hold on the memory. For a
    // swapchain image the pointer is already empty and this does nothing.
    bound_memory_.reset();
}

// To be called before `bind_memory`: the result gives the size, the alignment and the usable
// memory types. With an alignment of 4096, an offset of 8192 is acceptable and 5000 is not.
VkMemoryRequirements Image::get_memory_requirements() const {
    VkMemoryRequirements requirements{};
    device_->commands().vkGetImageMemoryRequirements(device_->vulkan_device(), handle_, &requirements);
    return requirements;
}

std::expected<void, BindImageMemoryError> Image::bind_memory(std::shared_ptr<DeviceMemory> memory,
                                                             VkDeviceSize offset) {
    if (swapchain_) {
        kartovo::stop("A swapchain image has no memory of its own to bind");
    }
    if (bound_memory_) {
        kartovo::stop("Image already has memory bound");
    }
    // `memory` must not be null, since its handle is read here. Vulkan also expects the offset to
    // be a multiple of the required alignment.
    const VkResult result = device_->commands().vkBindImageMemory(device_->vulkan_device(), handle_,
                                                                  memory->vulkan_device_memory(), offset);
    if (result != VK_SUCCESS) {
        return std::unexpected(BindImageMemoryError::from_result(result));
    }
    // Set only after success, so a failed bind leaves the pointer empty and a later attempt gets
    // past the check above.
    bound_memory_ = std::move(memory);
    return {};
}

// Swapchain and memory print as "Some(handle)" or "None". The format appears as its enum number,
// so `VK_FORMAT_R8G8B8A8_UNORM` shows as 37.
std::string debug_string(const Image& image) {
    return "Image { vulkan_image: " + debug_handle(image.vulkan_image()) + ", device: " +
           debug_handle(image.device()->vulkan_device()) + ", swapchain: " +
           (image.swapchain() ? "Some(" + debug_handle(image.swapchain()->vulkan_swapchain()) + ")" : std::string("None")) +
           ", bound_memory: " +
           (image.bound_memory() ? "Some(" + debug_handle(image.bound_memory()->vulkan_device_memory()) + ")" : std::string("None")) +
           ", format: " + std::to_string(static_cast<int>(image.format())) + ", extent: " +
           debug_string(image.extent()) + " }";
}

// An extent says nothing about layers, so this never picks an array or cube type: a 2D image with
// six layers still yields a plain 2D view. Callers who want another type must set `view_type`
// themselves.
VkImageViewType default_view_type(const Extent& extent) {
    switch (extent.vulkan_image_type()) {
    case VK_IMAGE_TYPE_1D: return VK_IMAGE_VIEW_TYPE_1D;
    case VK_IMAGE_TYPE_3D: return VK_IMAGE_VIEW_TYPE_3D;
    default: return VK_IMAGE_VIEW_TYPE_2D;
    }
}

std::expected<std::shared_ptr<ImageView>, CreateImageViewError> ImageView::create(const ImageViewCreateInfo& info) {
    const Image& image = *info.image;
    const Device& device = *image.device();
    // Both defaults are resolved into locals because the Vulkan struct and the wrapper need the
    // same final values. For a 3D image with no view type given, both receive
    // `VK_IMAGE_VIEW_TYPE_3D`.
    const VkImageViewType view_type = info.view_type.value_or(default_view_type(image.extent()));
    const VkFormat format = info.format.value_or(image.format());
    VkImageViewCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    create_info.flags = info.flags;
    create_info.image = image.vulkan_image();
    create_info.viewType = view_type;
    create_info.format = format;
    create_info.components = info.components;
    // Passed through as given: aspect, mip levels and layers are not derived from the image, so
    // the caller has to fill them in.
    create_info.subresourceRange = info.subresource_range;
    VkImageView handle = VK_NULL_HANDLE;
    const VkResult result = device.commands().vkCreateImageView(device.vulkan_device(), &create_info, nullptr, &handle);
    if (result != VK_SUCCESS) {
        return std::unexpected(CreateImageViewError::from_result(result));
    }
    return std::shared_ptr<ImageView>(new ImageView(handle, info.image, view_type, format));
}

std::shared_ptr<ImageView> ImageView::from_raw_parts(VkImageView raw, std::shared_ptr<Image> image,
                                                     VkImageViewType view_type, VkFormat format) {
    // The wrapper takes over `raw` and destroys it later; view type and format are recorded
    // without being compared with the image.
    return std::shared_ptr<ImageView>(new ImageView(raw, std::move(image), view_type, format));
}

ImageView::~ImageView() {
    // The device is reached through the image, which `image_` still holds during this body, so the
    // view is destroyed before its image can be.
    const Device& device = *image_->device();
    device.commands().vkDestroyImageView(device.vulkan_device(), handle_, nullptr);
}

std::string debug_string(const ImageView& view) {
    return "ImageView { vulkan_image_view: " + debug_handle(view.vulkan_image_view()) +
           ", image: " + debug_handle(view.image()->vulkan_image()) + " }";
}

// Makes no Vulkan call and needs no device, so the translation can be used apart from
// `Sampler::create`.
VkSamplerCreateInfo vulkan_sampler_create_info(const SamplerCreateInfo& info) {
    VkSamplerCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    create_info.flags = info.flags;
    create_info.magFilter = info.mag_filter;
    create_info.minFilter = info.min_filter;
    create_info.mipmapMode = info.mipmap_mode;
    create_info.addressModeU = info.address_mode_u;
    create_info.addressModeV = info.address_mode_v;
    create_info.addressModeW = info.address_mode_w;
    create_info.mipLodBias = info.mip_lod_bias;
    // Whether a value is present decides the switch, not its size: 8.0 gives enabled with 8.0, 1.0
    // still enables, and none gives disabled with 1.0 as a filler that Vulkan ignores. Enabling it
    // requires the device's anisotropy feature.
    create_info.anisotropyEnable = info.max_anisotropy.has_value() ? VK_TRUE : VK_FALSE;
    create_info.maxAnisotropy = info.max_anisotropy.value_or(1.0f);
    create_info.compareEnable = info.compare_op.has_value() ? VK_TRUE : VK_FALSE;
    // The fallback is never consulted, since comparison is disabled whenever it applies.
    create_info.compareOp = info.compare_op.value_or(VK_COMPARE_OP_NEVER);
    create_info.minLod = info.min_lod;
    create_info.maxLod = info.max_lod;
    create_info.borderColor = info.border_color;
    // When this is true, Vulkan also demands equal filters, both lod limits at zero, and neither
    // anisotropy nor comparison; the caller must set those fields to match.
    create_info.unnormalizedCoordinates = info.unnormalized_coordinates ? VK_TRUE : VK_FALSE;
    return create_info;
}

std::expected<std::shared_ptr<Sampler>, CreateSamplerError> Sampler::create(std::shared_ptr<Device> device,
                                                                             const SamplerCreateInfo& info) {
    const VkSamplerCreateInfo create_info = vulkan_sampler_create_info(info);
    VkSampler handle = VK_NULL_HANDLE;
    const VkResult result = device->commands().vkCreateSampler(device->vulkan_device(), &create_info, nullptr, &handle);
    if (result != VK_SUCCESS) {
        return std::unexpected(CreateSamplerError::from_result(result));
    }
    // `device` is moved only after its last use in the driver call, and the sampler then keeps the
    // device alive.
    return std::shared_ptr<Sampler>(new Sampler(handle, std::move(device)));
}

// Hands ownership of `raw` to the wrapper, so the caller must not destroy it as well; `raw` has to
// come from `device`.
std::shared_ptr<Sampler> Sampler::from_raw_parts(VkSampler raw, std::shared_ptr<Device> device) {
    return std::shared_ptr<Sampler>(new Sampler(raw, std::move(device)));
}

Sampler::~Sampler() {
    // `device_` is released only after this body, so the device still exists for the call. Vulkan
    // expects submitted work using the sampler to be finished.
    device_->commands().vkDestroySampler(device_->vulkan_device(), handle_, nullptr);
}

std::string debug_string(const Sampler& sampler) {
    return "Sampler { vulkan_sampler: " + debug_handle(sampler.vulkan_sampler()) +
           ", device: " + debug_handle(sampler.device()->vulkan_device()) + " }";
}

}  // namespace lla
